/*
 * Takes the middle of a sorted copy; there must be at least one sample.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The median of the benchmark's samples.
inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  // With 4 samples, middle is 2 and indexes 1 and 2 are averaged.
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}
