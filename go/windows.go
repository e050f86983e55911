//go:build windows

package dedive

// What the Windows files share: the system calls that the syscall package lacks, the
// liveness pipe's name, and the mark in the events' DACL (protocol version 1.1): a named
// pipe that only a target's own process holds tells a live target's events from a dead
// one's, which live on while any process holds a handle to them.

import (
	"strings"
	"syscall"
	"unicode/utf16"
	"unicode/utf8"
	"unsafe"
)

var (
	kernel32 = syscall.NewLazyDLL("kernel32.dll")
	advapi32 = syscall.NewLazyDLL("advapi32.dll")

	procCreateEventW            = kernel32.NewProc("CreateEventW")
	procOpenEventW              = kernel32.NewProc("OpenEventW")
	procSetEvent                = kernel32.NewProc("SetEvent")
	procResetEvent              = kernel32.NewProc("ResetEvent")
	procCreateNamedPipeW        = kernel32.NewProc("CreateNamedPipeW")
	procWaitNamedPipeW          = kernel32.NewProc("WaitNamedPipeW")
	procWaitForMultipleObjects  = kernel32.NewProc("WaitForMultipleObjects")
	procGetKernelObjectSecurity = advapi32.NewProc("GetKernelObjectSecurity")
	procGetSDOwner              = advapi32.NewProc("GetSecurityDescriptorOwner")
	procSetKernelObjectSecurity = advapi32.NewProc("SetKernelObjectSecurity")
	procConvertStringSDToSDW    = advapi32.NewProc("ConvertStringSecurityDescriptorToSecurityDescriptorW")
)

const (
	errorFileNotFound         syscall.Errno = 2
	errorPathNotFound         syscall.Errno = 3
	errorAccessDenied         syscall.Errno = 5
	errorInvalidHandle        syscall.Errno = 6
	errorNotEnoughMemory      syscall.Errno = 8
	errorInsufficientBuffer   syscall.Errno = 122
	errorInvalidName          syscall.Errno = 123
	errorBadPathname          syscall.Errno = 161
	errorAlreadyExists        syscall.Errno = 183
	errorFilenameExcedRange   syscall.Errno = 206
	errorPipeBusy             syscall.Errno = 231
	errorNoUnicodeTranslation syscall.Errno = 1113
	errorPrivilegeNotHeld     syscall.Errno = 1314
	errorNoneMapped           syscall.Errno = 1332

	globalPrefix = `Global\`

	eventModifyState         = 0x0002
	readControl              = 0x00020000
	ownerSecurityInformation = 1
	daclSecurityInformation  = 4
	sdDaclPresent            = 0x0004
	maxPath                  = 260

	pipeAccessInbound         = 0x00000001
	fileFlagFirstPipeInstance = 0x00080000
	pipeRejectRemoteClients   = 0x00000008

	// The ACEs that mark a target's events: READ_CONTROL for the NULL SID, which no one
	// holds, and for Everyone, so that any sender can read the mark.
	livenessMark = "(A;;RC;;;S-1-0-0)(A;;RC;;;WD)"
)

func opensAsEventName(name string) bool {
	return utf8.ValidString(name) && len(utf16.Encode([]rune(name)))+1 <= maxPath
}

// errnoOf gives the Errno of a failed call, and ERROR_INVALID_HANDLE for one that gave none.
func errnoOf(err error) syscall.Errno {
	if errno, ok := err.(syscall.Errno); ok && errno != 0 {
		return errno
	}
	return errorInvalidHandle
}

// livenessPipe is the pipe of the target whose kill or interrupt event has that name:
// `\\.\pipe\VQ_T` and what follows the base event name.
func livenessPipe(eventName string) string {
	// One pipe for both namespaces: pipes are named for the whole machine.
	eventName = strings.TrimPrefix(eventName, globalPrefix)
	rest := eventName
	if strings.HasPrefix(eventName, interruptBase) {
		rest = eventName[len(interruptBase):]
	} else if strings.HasPrefix(eventName, killBase) {
		rest = eventName[len(killBase):]
	}
	return `\\.\pipe\VQ_T` + rest
}

// pipeHeld reports whether a target holds that pipe: true also when it cannot tell.
func pipeHeld(pipe string) bool {
	name, err := syscall.UTF16PtrFromString(pipe)
	if err != nil {
		return true
	}
	// TRUE: an instance is free; a time-out: its instance is busy. Either way it stands.
	ok, _, errno := procWaitNamedPipeW.Call(uintptr(unsafe.Pointer(name)), 1)
	return ok != 0 || errno != errorFileNotFound
}

// isMarked reports whether the event's DACL carries the mark; the handle needs READ_CONTROL.
func isMarked(event syscall.Handle) bool {
	var buffer [1024]byte
	var needed uint32
	ok, _, _ := procGetKernelObjectSecurity.Call(uintptr(event), daclSecurityInformation,
		uintptr(unsafe.Pointer(&buffer[0])), uintptr(len(buffer)), uintptr(unsafe.Pointer(&needed)))
	if ok == 0 || needed > uint32(len(buffer)) || needed < 20 {
		return false
	}
	// A self-relative descriptor: the DACL at its offset, each ACE after the one before.
	control := uint16(buffer[2]) | uint16(buffer[3])<<8
	dacl := uint32(buffer[16]) | uint32(buffer[17])<<8 | uint32(buffer[18])<<16 | uint32(buffer[19])<<24
	if control&sdDaclPresent == 0 || dacl == 0 || dacl+8 > needed {
		return false
	}
	count := int(buffer[dacl+4]) | int(buffer[dacl+5])<<8
	nullSID := []byte{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
	at := dacl + 8
	for i := 0; i < count && at+4 <= needed; i++ {
		kind := buffer[at]
		size := uint32(buffer[at+2]) | uint32(buffer[at+3])<<8
		if size < 4 || at+size > needed {
			return false
		}
		// ACCESS_ALLOWED_ACE: the header, the mask, then the SID.
		if kind == 0 && size >= 8+uint32(len(nullSID)) && string(buffer[at+8:at+8+12]) == string(nullSID) {
			return true
		}
		at += size
	}
	return false
}

// eventOwner gives the string form of the event's owner SID, read in a buffer of the size
// the system asks for; the handle needs READ_CONTROL.
func eventOwner(event syscall.Handle) (string, syscall.Errno) {
	var needed uint32
	ok, _, errno := procGetKernelObjectSecurity.Call(uintptr(event), ownerSecurityInformation, 0, 0,
		uintptr(unsafe.Pointer(&needed)))
	if ok != 0 || errnoOf(errno) != errorInsufficientBuffer || needed == 0 {
		return "", errnoOf(errno)
	}
	buffer := make([]byte, needed)
	ok, _, errno = procGetKernelObjectSecurity.Call(uintptr(event), ownerSecurityInformation,
		uintptr(unsafe.Pointer(&buffer[0])), uintptr(needed), uintptr(unsafe.Pointer(&needed)))
	if ok == 0 {
		return "", errnoOf(errno)
	}
	var sid *syscall.SID
	var defaulted int32
	ok, _, errno = procGetSDOwner.Call(uintptr(unsafe.Pointer(&buffer[0])),
		uintptr(unsafe.Pointer(&sid)), uintptr(unsafe.Pointer(&defaulted)))
	if ok == 0 {
		return "", errnoOf(errno)
	}
	if sid == nil {
		return "", errorNoneMapped // no owner at all
	}
	text, err := sid.String()
	if err != nil {
		return "", errnoOf(err)
	}
	return text, 0
}

// securityDescriptor makes a descriptor of the SDDL, for LocalFree.
func securityDescriptor(sddl string) (uintptr, syscall.Errno) {
	text, err := syscall.UTF16PtrFromString(sddl)
	if err != nil {
		return 0, errorInvalidName
	}
	var descriptor uintptr
	ok, _, errno := procConvertStringSDToSDW.Call(uintptr(unsafe.Pointer(text)), 1,
		uintptr(unsafe.Pointer(&descriptor)), 0)
	if ok == 0 {
		return 0, errnoOf(errno)
	}
	return descriptor, 0
}

// defaultDescriptor: owned by this user, and only this user and SYSTEM, each with every
// right, then the ACEs of mark. The user is named by the token's user SID, not by the
// creator-owner: an elevated administrator's objects are owned by Administrators, and a
// sender that pins the owner looks for the user.
func defaultDescriptor(mark string) (uintptr, syscall.Errno) {
	var token syscall.Token
	process, _ := syscall.GetCurrentProcess()
	if err := syscall.OpenProcessToken(process, syscall.TOKEN_QUERY, &token); err != nil {
		return 0, errnoOf(err)
	}
	user, err := token.GetTokenUser()
	if err != nil {
		token.Close()
		return 0, errnoOf(err)
	}
	sid, err := user.User.Sid.String()
	token.Close()
	if err != nil {
		return 0, errnoOf(err)
	}
	return securityDescriptor("O:" + sid + "D:P(A;;GA;;;" + sid + ")(A;;GA;;;SY)" + mark)
}

// markedSDDL puts the mark at the end of the caller's DACL, before a SACL ("S:") if one
// follows. One without a DACL is taken as it is: the mark would take every right away.
func markedSDDL(sddl string) string {
	dacl := strings.Index(sddl, "D:")
	if dacl < 0 {
		return sddl
	}
	end := len(sddl)
	depth := 0
	for i := dacl + 2; i < len(sddl); i++ {
		switch sddl[i] {
		case '(':
			depth++
		case ')':
			depth--
		}
		if depth == 0 && sddl[i] == 'S' && i+1 < len(sddl) && sddl[i+1] == ':' {
			end = i
			break
		}
	}
	return sddl[:end] + livenessMark + sddl[end:]
}
