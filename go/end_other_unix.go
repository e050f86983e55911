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

func (w *endWatch) wait(ctx context.Context) *Error {
	if w.fd < 0 {
		return nil
	}
	var first syscall.Stat_t
	if err := syscall.Fstat(w.fd, &first); err != nil {
		return systemError(ErrSystem, errnoOf(err))
	}
	for {
		select {
		case <-ctx.Done():
			return &Error{Kind: ErrTimedOut, Sys: ctx.Err()}
		case <-time.After(5 * time.Millisecond):
		}
		var named syscall.Stat_t
		if syscall.Lstat(w.path, &named) != nil || named.Ino != first.Ino || named.Dev != first.Dev {
			return nil
		}
		// A probe for a reader, as a creator's: nothing written.
		probe, err := syscall.Open(w.path, syscall.O_WRONLY|syscall.O_NONBLOCK|syscall.O_NOFOLLOW|
			syscall.O_NOCTTY|syscall.O_CLOEXEC, 0)
		if err == syscall.ENXIO || err == syscall.ENOENT {
			return nil
		}
		if err == nil {
			syscall.Close(probe)
		}
	}
}
