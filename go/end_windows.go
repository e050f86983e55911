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
func look(name *uint16, pipe string) (bool, *Error) {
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
	return isMarked(event) && !pipeHeld(pipe), nil
}

func waitForEnd(ctx context.Context, eventName string) *Error {
	if !utf8.ValidString(eventName) {
		return systemError(ErrInvalidInstance, errorNoUnicodeTranslation)
	}
	name, err := syscall.UTF16PtrFromString(eventName)
	if err != nil {
		return &Error{Kind: ErrInvalidInstance}
	}
	pipe := livenessPipe(eventName)
	for {
		ended, failure := look(name, pipe)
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
