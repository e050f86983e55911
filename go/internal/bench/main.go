// Command bench measures the Go package for bench/startup: the median time of one Send to a
// live target, from the start of a Send to the request's arrival on the target's Requests
// channel, and of one Send that pins the target's owner (dedive.Owner, by user name), each
// against a Go target in this process.
//
//	bench RUNS
//
// Prints the three medians in microseconds.
package main

import (
	"fmt"
	"os"
	"os/user"
	"sort"
	"strconv"
	"time"

	"dedive"
)

func median(samples []time.Duration) float64 {
	sort.Slice(samples, func(i, j int) bool { return samples[i] < samples[j] })
	middle := len(samples) / 2
	if len(samples)%2 == 1 {
		return float64(samples[middle].Nanoseconds()) / 1000
	}
	return float64((samples[middle-1] + samples[middle]).Nanoseconds()) / 2000
}

func main() {
	runs, err := strconv.Atoi(os.Args[1])
	if len(os.Args) != 2 || err != nil || runs < 1 {
		fmt.Fprintln(os.Stderr, "usage: bench RUNS")
		os.Exit(2)
	}
	instance := fmt.Sprintf("go-send-%d", os.Getpid())
	target, err := dedive.Listen(instance)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer target.Close()
	send := make([]time.Duration, runs)
	latency := make([]time.Duration, runs)
	for i := 0; i < runs; i++ {
		start := time.Now()
		if err := dedive.Send(dedive.Interrupt, instance); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		sent := time.Now()
		<-target.Requests()
		send[i], latency[i] = sent.Sub(start), time.Since(start)
	}
	self, err := user.Current()
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	pinned := make([]time.Duration, runs)
	for i := 0; i < runs; i++ {
		start := time.Now()
		if err := dedive.Send(dedive.Interrupt, instance, dedive.Owner(self.Username)); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		pinned[i] = time.Since(start)
		<-target.Requests()
	}
	fmt.Printf("%.1f %.1f %.1f\n", median(send), median(latency), median(pinned))
}
