//go:build linux

package dedive

// Waiting for a target's end on Linux: the kill event's FIFO held open for writing, nothing
// written, and epoll, which reports EPOLLERR on that end once the FIFO has no reader left.
// The wait follows the FIFO it opened: a new target of the text makes a FIFO of its own.

import (
	"context"
	"syscall"
)

func (w *endWatch) wait(ctx context.Context) *Error {
	fd := w.fd
	if fd < 0 {
		return nil
	}
	poller, err := syscall.EpollCreate1(syscall.EPOLL_CLOEXEC)
	if err != nil {
		return systemError(ErrSystem, errnoOf(err))
	}
	defer syscall.Close(poller)
	// A pipe that the context's end writes to, to wake the wait.
	var wake [2]int
	if err := syscall.Pipe2(wake[:], syscall.O_CLOEXEC|syscall.O_NONBLOCK); err != nil {
		return systemError(ErrSystem, errnoOf(err))
	}
	defer syscall.Close(wake[0])
	// No event asked for on the FIFO: only EPOLLERR (no reader left) and EPOLLHUP.
	for _, watched := range []syscall.EpollEvent{{Events: 0, Fd: int32(fd)},
		{Events: syscall.EPOLLIN, Fd: int32(wake[0])}} {
		watched := watched
		if err := syscall.EpollCtl(poller, syscall.EPOLL_CTL_ADD, int(watched.Fd), &watched); err != nil {
			syscall.Close(wake[1])
			return systemError(ErrSystem, errnoOf(err))
		}
	}
	done := make(chan struct{})
	defer close(done)
	go func() {
		defer syscall.Close(wake[1])
		select {
		case <-ctx.Done():
			syscall.Write(wake[1], []byte{0})
		case <-done:
		}
	}()
	var ready [2]syscall.EpollEvent
	for {
		n, err := syscall.EpollWait(poller, ready[:], -1)
		if err == syscall.EINTR {
			continue
		}
		if err != nil {
			return systemError(ErrSystem, errnoOf(err))
		}
		for _, event := range ready[:n] {
			if int(event.Fd) == fd {
				return nil
			}
		}
		if n > 0 {
			return &Error{Kind: ErrTimedOut, Sys: ctx.Err()}
		}
	}
}
