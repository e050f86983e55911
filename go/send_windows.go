//go:build windows

package dedive

import (
	"strings"
	"syscall"
	"unicode/utf8"
	"unsafe"
)

// owner is the account whom an Owner option names, by its SID's string form.
type owner struct{ sid string }

// resolveOwner reads a SID string ("S-1-5-...") or an account name ("DOMAIN\user", "user").
func resolveOwner(name string) (*owner, *Error) {
	var sid *syscall.SID
	var err error
	if strings.HasPrefix(strings.ToUpper(name), "S-") {
		sid, err = syscall.StringToSid(name)
	} else if name != "" {
		sid, _, _, err = syscall.LookupSID("", name)
	} else {
		err = errorNoneMapped
	}
	if err != nil {
		return nil, systemError(ErrInvalidOption, errnoOf(err))
	}
	text, err := sid.String()
	if err != nil {
		return nil, systemError(ErrSystem, errnoOf(err))
	}
	return &owner{sid: text}, nil
}

// ownedBy reports whether the pinned owner, if there is one, owns the event of that name,
// read through a handle of its own with READ_CONTROL: a handle held keeps the name on the
// one object, so both handles are of the same event.
func ownedBy(pinned *owner, name *uint16) *Error {
	if pinned == nil {
		return nil
	}
	readable, errno := openEvent(name, readControl)
	if errno != 0 {
		return systemError(ErrOtherOwner, errno) // an owner that cannot be read is not proven
	}
	defer syscall.CloseHandle(readable)
	sid, errno := eventOwner(readable)
	if errno != 0 {
		return systemError(ErrOtherOwner, errno)
	}
	if sid != pinned.sid {
		return &Error{Kind: ErrOtherOwner}
	}
	return nil
}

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
func setEvent(eventName string, pinned *owner) *Error {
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
	if failure := ownedBy(pinned, name); failure != nil {
		return failure
	}
	if leftByADeadTarget(eventName, name) {
		return systemError(ErrNoTarget, errorFileNotFound)
	}
	if set, _, errno := procSetEvent.Call(uintptr(event)); set == 0 {
		return systemError(ErrNotSet, errnoOf(errno))
	}
	return nil
}
