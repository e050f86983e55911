//go:build unix

package dedive

import "syscall"

// lookupFailure: the look at the name, which comes before the open: the open of another
// user's object would fail for want of the right before it showed what the object is.
func lookupFailure(errno syscall.Errno) *Error {
	switch errno {
	case syscall.ENOENT, syscall.ENOTDIR, syscall.ENAMETOOLONG:
		return systemError(ErrNoTarget, errno)
	case syscall.EACCES:
		return systemError(ErrAccessDenied, errno)
	}
	return systemError(ErrSystem, errno)
}

// openFailure: the open of what was a FIFO a moment ago.
func openFailure(errno syscall.Errno) *Error {
	switch errno {
	case syscall.ENXIO, syscall.ENOENT, syscall.ENAMETOOLONG: // ENXIO: a FIFO nobody reads
		return systemError(ErrNoTarget, errno)
	case syscall.EACCES, syscall.EPERM, syscall.EROFS:
		return systemError(ErrAccessDenied, errno)
	case syscall.ELOOP, syscall.EISDIR, syscall.EOPNOTSUPP, syscall.ETXTBSY:
		return systemError(ErrNotAnEvent, errno)
	}
	return systemError(ErrSystem, errno)
}

// openEventFIFO opens the named event's FIFO for writing, as every sender does: never
// creates it, through no link, only a FIFO that someone reads (ErrNoTarget otherwise).
func openEventFIFO(name string) (int, *Error) {
	path, ok := eventPath(name)
	if !ok {
		return -1, &Error{Kind: ErrNoTarget} // a "/", or too long: no FIFO can have that name
	}
	// Anyone may leave a file or anything else under the name; only a FIFO is an event, and
	// nothing is written to what is not one.
	var named syscall.Stat_t
	if err := syscall.Lstat(path, &named); err != nil {
		return -1, lookupFailure(errnoOf(err))
	}
	if uint32(named.Mode)&syscall.S_IFMT != syscall.S_IFIFO {
		return -1, &Error{Kind: ErrNotAnEvent}
	}
	// Never creates anything, follows no link, and does not wait: a FIFO that nobody reads
	// (its target has died, or never was) fails here with ENXIO.
	fd, err := syscall.Open(path, syscall.O_WRONLY|syscall.O_NONBLOCK|syscall.O_NOFOLLOW|
		syscall.O_NOCTTY|syscall.O_CLOEXEC, 0)
	if err != nil {
		return -1, openFailure(errnoOf(err))
	}
	// What stands there may have changed since the look.
	var opened syscall.Stat_t
	if err := syscall.Fstat(fd, &opened); err != nil {
		syscall.Close(fd)
		return -1, systemError(ErrSystem, errnoOf(err))
	}
	if uint32(opened.Mode)&syscall.S_IFMT != syscall.S_IFIFO {
		syscall.Close(fd)
		return -1, &Error{Kind: ErrNotAnEvent}
	}
	return fd, nil
}

// openForEnd opens the kill event's FIFO for a wait for its target's end: ended when there is
// no event, or none that a target reads (it has ended, or never was).
func openForEnd(name string) (fd int, ended bool, failure *Error) {
	fd, failure = openEventFIFO(name)
	if failure != nil && failure.Kind == ErrNoTarget {
		return -1, true, nil
	}
	return fd, false, failure
}

// setEvent writes one byte into the named event's FIFO. A write to a FIFO whose reader went
// away gives EPIPE here: the Go runtime ends a program for SIGPIPE only on its standard
// output and error.
func setEvent(name string) *Error {
	fd, failure := openEventFIFO(name)
	if failure != nil {
		return failure
	}
	defer syscall.Close(fd)
	// EAGAIN: a FIFO too full to take the byte holds pending sets already, and so is set.
	if _, err := syscall.Write(fd, []byte{'x'}); err != nil && err != syscall.EAGAIN {
		return systemError(ErrNotSet, errnoOf(err))
	}
	return nil
}
