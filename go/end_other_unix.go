//go:build unix && !linux

package dedive

// Waiting for a target's end on POSIX systems other than Linux: the kill event's FIFO is
// looked at every 5 ms. It has ended once its name is gone or names another FIFO (a new
// target's), or once the FIFO it named has no reader.

import (
	"context"
	"syscall"
	"time"
)

func waitForEnd(ctx context.Context, name string) *Error {
	fd, ended, failure := openForEnd(name)
	if ended || failure != nil {
		return failure
	}
	var first syscall.Stat_t
	err := syscall.Fstat(fd, &first)
	syscall.Close(fd)
	if err != nil {
		return systemError(ErrSystem, errnoOf(err))
	}
	path, _ := eventPath(name)
	for {
		select {
		case <-ctx.Done():
			return &Error{Kind: ErrTimedOut, Sys: ctx.Err()}
		case <-time.After(5 * time.Millisecond):
		}
		var named syscall.Stat_t
		if syscall.Lstat(path, &named) != nil || named.Ino != first.Ino || named.Dev != first.Dev {
			return nil
		}
		fd, ended, failure := openForEnd(name)
		if ended || failure != nil {
			return failure
		}
		syscall.Close(fd)
	}
}
