//go:build windows

package dedive

import (
	"syscall"
	"unicode/utf8"
	"unsafe"
)

func openFailure(errno syscall.Errno) *Error {
	switch errno {
	case errorFileNotFound, errorPathNotFound, errorInvalidName, errorBadPathname,
		errorFilenameExcedRange:
		return systemError(ErrNoTarget, errno)
	case errorAccessDenied:
		return systemError(ErrAccessDenied, errno)
	case errorInvalidHandle: // an object of another type: a mutex, a semaphore
		return systemError(ErrNotAnEvent, errno)
	case errorNotEnoughMemory:
		return systemError(ErrSystem, errno)
	}
	return systemError(ErrSystem, errno)
}

func openEvent(name *uint16, access uintptr) (syscall.Handle, syscall.Errno) {
	event, _, errno := procOpenEventW.Call(access, 0, uintptr(unsafe.Pointer(name)))
	if event == 0 {
		return 0, errnoOf(errno)
	}
	return syscall.Handle(event), 0
}

// leftByADeadTarget: an event that a target of protocol 1.1 made (its DACL marked) while
// that target's liveness pipe is gone: it died, and another process holds the event. A
// target without the mark, or whose mark cannot be read, follows the plain protocol, and is
// set as it always was.
func leftByADeadTarget(eventName string, name *uint16) bool {
	if pipeHeld(livenessPipe(eventName)) {
		return false
	}
	readable, errno := openEvent(name, readControl)
	if errno != 0 {
		return false
	}
	defer syscall.CloseHandle(readable)
	return isMarked(readable)
}

// setEvent opens the event by the exact UTF-16 form of its name with the right to set it and
// no other, and sets it: never creates one.
func setEvent(eventName string) *Error {
	if !utf8.ValidString(eventName) {
		return systemError(ErrInvalidInstance, errorNoUnicodeTranslation)
	}
	name, err := syscall.UTF16PtrFromString(eventName)
	if err != nil {
		return &Error{Kind: ErrInvalidInstance}
	}
	event, errno := openEvent(name, eventModifyState)
	if errno != 0 {
		return openFailure(errno)
	}
	defer syscall.CloseHandle(event)
	if leftByADeadTarget(eventName, name) {
		return systemError(ErrNoTarget, errorFileNotFound)
	}
	if set, _, errno := procSetEvent.Call(uintptr(event)); set == 0 {
		return systemError(ErrNotSet, errnoOf(errno))
	}
	return nil
}
