//go:build unix

package dedive

import (
	"errors"
	"os/user"
	"strconv"
	"syscall"
)

// owner is the user whom an Owner option names.
type owner struct{ uid uint32 }

// resolveOwner reads a user name, or failing that a decimal uid, as chown does: without cgo
// os/user reads /etc/passwd.
func resolveOwner(name string) (*owner, *Error) {
	found, err := user.Lookup(name)
	if err == nil {
		if uid, err := strconv.ParseUint(found.Uid, 10, 32); err == nil {
			return &owner{uid: uint32(uid)}, nil
		}
		return nil, &Error{Kind: ErrSystem}
	}
	// (uid_t)-1 is no user: chown reads it as "leave unchanged".
	if uid, err := strconv.ParseUint(name, 10, 32); err == nil && uid != 1<<32-1 {
		return &owner{uid: uint32(uid)}, nil
	}
	var unknown user.UnknownUserError
	if errors.As(err, &unknown) {
		return nil, &Error{Kind: ErrInvalidOption}
	}
	return nil, &Error{Kind: ErrSystem}
}

// ownedBy reports whether the pinned owner, if there is one, owns what stat describes.
func ownedBy(pinned *owner, stat *syscall.Stat_t) bool {
	return pinned == nil || stat.Uid == pinned.uid
}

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
// creates it, through no link, only a FIFO that someone reads (ErrNoTarget otherwise), and
// only one of the pinned owner's (ErrOtherOwner otherwise).
func openEventFIFO(name string, pinned *owner) (int, *Error) {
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
	// A target's FIFO has one name: a second one is a hard link that someone made to another
	// target's FIFO, which would take a request for this text to that target. (After the
	// open it may have none: its closing target has just removed it.)
	if uint32(named.Mode)&syscall.S_IFMT != syscall.S_IFIFO || named.Nlink > 1 {
		return -1, &Error{Kind: ErrNotAnEvent}
	}
	// Looked at before the open: the open of another user's FIFO that it reads would reach
	// that user.
	if !ownedBy(pinned, &named) {
		return -1, &Error{Kind: ErrOtherOwner}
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
	if uint32(opened.Mode)&syscall.S_IFMT != syscall.S_IFIFO || opened.Nlink > 1 {
		syscall.Close(fd)
		return -1, &Error{Kind: ErrNotAnEvent}
	}
	if !ownedBy(pinned, &opened) {
		syscall.Close(fd)
		return -1, &Error{Kind: ErrOtherOwner}
	}
	return fd, nil
}

// writeByte sets the event of the open FIFO. A write to a FIFO whose reader went away gives
// EPIPE here: the Go runtime ends a program for SIGPIPE only on its standard output and
// error.
func writeByte(fd int) *Error {
	// EAGAIN: a FIFO too full to take the byte holds pending sets already, and so is set.
	if _, err := syscall.Write(fd, []byte{'x'}); err != nil && err != syscall.EAGAIN {
		return systemError(ErrNotSet, errnoOf(err))
	}
	return nil
}

// setEvent writes one byte into the named event's FIFO.
func setEvent(name string, pinned *owner) *Error {
	fd, failure := openEventFIFO(name, pinned)
	if failure != nil {
		return failure
	}
	defer syscall.Close(fd)
	return writeByte(fd)
}

// endWatch is the kill FIFO's write end, held with nothing written, while a wait follows the
// FIFO it opened; fd -1: the target has ended, or never was.
type endWatch struct {
	fd   int
	path string
}

// openEndWatch opens the kill event's FIFO for a wait for its target's end: ended when there
// is no event, or none that a target reads (it has ended, or never was).
func openEndWatch(name string, pinned *owner) (*endWatch, *Error) {
	fd, failure := openEventFIFO(name, pinned)
	if failure != nil && failure.Kind == ErrNoTarget {
		return &endWatch{fd: -1}, nil
	}
	if failure != nil {
		return nil, failure
	}
	path, _ := eventPath(name)
	return &endWatch{fd: fd, path: path}, nil
}

// setAndWatch sets the kill event and watches the end of the target that reads it, by the
// one descriptor that set it: a target started after this one, which makes a FIFO of its
// own, is not the one waited for.
func setAndWatch(name string, pinned *owner) (*endWatch, *Error) {
	fd, failure := openEventFIFO(name, pinned)
	if failure == nil {
		failure = writeByte(fd)
		if failure != nil {
			syscall.Close(fd)
		}
	}
	if failure != nil {
		return nil, failure
	}
	path, _ := eventPath(name)
	return &endWatch{fd: fd, path: path}, nil
}

func (w *endWatch) close() {
	if w.fd >= 0 {
		syscall.Close(w.fd)
		w.fd = -1
	}
}
