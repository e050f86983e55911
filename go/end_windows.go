//go:build windows

package dedive

// Waiting for a target's end on Windows, where no call reports it: the kill event is looked
// at every 5 ms. A target of protocol 1.1 (its DACL marked) has ended once its liveness pipe
// is gone, whoever still holds its events; one of version 1, once its kill event is gone.
// The event is opened with READ_CONTROL, which the mark grants everyone, and closed again at
// once, so that the wait keeps nothing alive.

import (
	"context"
	"syscall"
	"time"
	"unicode/utf8"
)

// look says whether the kill event's target has ended.
func look(name *uint16, pipe string, pinned *owner) (bool, *Error) {
	event, errno := openEvent(name, readControl)
	switch errno {
	case 0:
	case errorFileNotFound, errorPathNotFound, errorInvalidName, errorBadPathname,
		errorFilenameExcedRange:
		return true, nil
	case errorAccessDenied:
		return false, systemError(ErrAccessDenied, errno)
	case errorInvalidHandle:
		return false, systemError(ErrNotAnEvent, errno)
	default:
		return false, systemError(ErrSystem, errno)
	}
	defer syscall.CloseHandle(event)
	if pinned != nil {
		if sid, errno := eventOwner(event); errno != 0 || sid != pinned.sid {
			return false, systemError(ErrOtherOwner, errno)
		}
	}
	return isMarked(event) && !pipeHeld(pipe), nil
}

// endWatch is what a wait for a target's end looks at: the kill event's name and its pipe.
type endWatch struct {
	name   *uint16
	pipe   string
	pinned *owner
}

func openEndWatch(eventName string, pinned *owner) (*endWatch, *Error) {
	if !utf8.ValidString(eventName) {
		return nil, systemError(ErrInvalidInstance, errorNoUnicodeTranslation)
	}
	name, err := syscall.UTF16PtrFromString(eventName)
	if err != nil {
		return nil, &Error{Kind: ErrInvalidInstance}
	}
	return &endWatch{name: name, pipe: livenessPipe(eventName), pinned: pinned}, nil
}

// setAndWatch sets the kill event, then watches its name as a wait does.
func setAndWatch(eventName string, pinned *owner) (*endWatch, *Error) {
	if failure := setEvent(eventName, pinned); failure != nil {
		return nil, failure
	}
	return openEndWatch(eventName, pinned)
}

func (w *endWatch) wait(ctx context.Context) *Error {
	for {
		ended, failure := look(w.name, w.pipe, w.pinned)
		if failure != nil || ended {
			return failure
		}
		select {
		case <-ctx.Done():
			return &Error{Kind: ErrTimedOut, Sys: ctx.Err()}
		case <-time.After(5 * time.Millisecond):
		}
	}
}

func (w *endWatch) close() {}
