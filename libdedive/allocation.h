#pragma once

// The library's objects, with no C++ runtime behind the C API: memory from calloc, for
// types that need no destructor.

#include <cstdlib>
#include <new>
#include <type_traits>

namespace dedive {

// A new T, value-initialised; nullptr when memory runs out.
template <class T>
T* allocate() {
  static_assert(std::is_trivially_destructible_v<T>, "freed without a destructor");
  void* memory = std::calloc(1, sizeof(T));
  return memory == nullptr ? nullptr : new (memory) T;
}

template <class T>
void release(T* object) {
  std::free(object);
}

}  // namespace dedive
