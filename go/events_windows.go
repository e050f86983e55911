//go:build windows

package dedive

// A target's events on Windows: two manual-reset kernel events, created under the UTF-16
// form of their names, not inheritable, with a DACL that carries the liveness mark, and the
// liveness pipe, the first and only instance, created before them: while it stands,
// whatever stands under the events' names is no live target's of this protocol.

import (
	"strings"
	"syscall"
	"unsafe"
)

type events struct {
	pipe    syscall.Handle
	handles [2]syscall.Handle // kill, interrupt: a wait reports the lower index first
	stopped syscall.Handle    // set by close, to end the watcher's wait
	watched <-chan struct{}   // closed once the watcher has returned
}

func (e *events) claim(killName string) *Error {
	name, err := syscall.UTF16PtrFromString(livenessPipe(killName))
	if err != nil {
		return &Error{Kind: ErrInvalidInstance}
	}
	descriptor, errno := defaultDescriptor("")
	if errno != 0 {
		return systemError(ErrSystem, errno)
	}
	defer syscall.LocalFree(syscall.Handle(descriptor))
	attributes := syscall.SecurityAttributes{SecurityDescriptor: descriptor}
	attributes.Length = uint32(unsafe.Sizeof(attributes))
	pipe, _, created := procCreateNamedPipeW.Call(uintptr(unsafe.Pointer(name)),
		pipeAccessInbound|fileFlagFirstPipeInstance, pipeRejectRemoteClients, 1, 0, 0, 0,
		uintptr(unsafe.Pointer(&attributes)))
	if syscall.Handle(pipe) != syscall.InvalidHandle {
		e.pipe = syscall.Handle(pipe)
		return nil
	}
	switch created {
	case errorAccessDenied, errorPipeBusy: // another instance stands: a live target's
		return &Error{Kind: ErrNameTaken}
	case errorFilenameExcedRange, errorInvalidName:
		return &Error{Kind: ErrNameTooLong}
	}
	return systemError(ErrSystem, errnoOf(created))
}

// create makes one event. With the claim held, a marked event under the name is what a dead
// target left while another process held it: reset, given this target's rights, and used.
// Anything else is another's.
func create(name string, descriptor uintptr) (syscall.Handle, *Error) {
	wide, err := syscall.UTF16PtrFromString(name)
	if err != nil {
		return 0, &Error{Kind: ErrInvalidInstance}
	}
	attributes := syscall.SecurityAttributes{SecurityDescriptor: descriptor}
	attributes.Length = uint32(unsafe.Sizeof(attributes))
	made, _, errno := procCreateEventW.Call(uintptr(unsafe.Pointer(&attributes)), 1, 0,
		uintptr(unsafe.Pointer(wide)))
	event := syscall.Handle(made)
	if event != 0 && errno == errorAlreadyExists {
		if isMarked(event) && takeOver(event, descriptor) {
			return event, nil
		}
		// Another process's event, which that process could set at will.
		syscall.CloseHandle(event)
		return 0, &Error{Kind: ErrNameTaken}
	}
	if event != 0 {
		return event, nil
	}
	switch errno {
	case errorAccessDenied: // shut out by another's event, or no privilege
		if lacksPrivilege(name, wide) {
			return 0, systemError(ErrNoPrivilege, errorPrivilegeNotHeld)
		}
		return 0, &Error{Kind: ErrNameTaken}
	case errorInvalidHandle: // an object of another type
		return 0, &Error{Kind: ErrNameTaken}
	case errorFilenameExcedRange:
		return 0, &Error{Kind: ErrNameTooLong}
	}
	return 0, systemError(ErrSystem, errnoOf(errno))
}

// lacksPrivilege: a create in the global namespace refused for want of
// SeCreateGlobalPrivilege, with no object under the name that shuts this user out.
func lacksPrivilege(name string, wide *uint16) bool {
	if !strings.HasPrefix(name, globalPrefix) {
		return false
	}
	existing, errno := openEvent(wide, syscall.SYNCHRONIZE)
	if errno == 0 {
		syscall.CloseHandle(existing)
		return false
	}
	return errno == errorFileNotFound
}

func takeOver(event syscall.Handle, descriptor uintptr) bool {
	reset, _, _ := procResetEvent.Call(uintptr(event))
	if reset == 0 {
		return false
	}
	secured, _, _ := procSetKernelObjectSecurity.Call(uintptr(event), daclSecurityInformation,
		descriptor)
	return secured != 0
}

func createEvents(names [2]string, s *settings) (*events, *Error) {
	var descriptor uintptr
	var errno syscall.Errno
	if s.windowsSDDL != "" {
		if descriptor, errno = securityDescriptor(markedSDDL(s.windowsSDDL)); errno != 0 {
			return nil, systemError(ErrInvalidOption, errno)
		}
	} else if descriptor, errno = defaultDescriptor(livenessMark); errno != 0 {
		return nil, systemError(ErrSystem, errno)
	}
	defer syscall.LocalFree(syscall.Handle(descriptor))
	made := &events{}
	failure := made.claim(names[0])
	for i := 0; i < 2 && failure == nil; i++ {
		made.handles[i], failure = create(names[i], descriptor)
	}
	if failure == nil {
		stopped, _, errno := procCreateEventW.Call(0, 1, 0, 0)
		if made.stopped = syscall.Handle(stopped); made.stopped == 0 {
			failure = systemError(ErrSystem, errnoOf(errno))
		}
	}
	if failure != nil {
		made.close()
		return nil, failure
	}
	return made, nil
}

// watch starts the watcher, which waits for either event and takes both with collect, kill
// first, then calls notify, until close.
func (e *events) watch(collect func(i int) bool, notify func()) {
	finished := make(chan struct{})
	go func() {
		defer close(finished)
		handles := [3]syscall.Handle{e.handles[0], e.handles[1], e.stopped}
		for {
			which, _, _ := procWaitForMultipleObjects.Call(3, uintptr(unsafe.Pointer(&handles[0])),
				0, uintptr(syscall.INFINITE))
			if which > 1 {
				return // stopped, or the wait failed
			}
			collect(0)
			collect(1)
			notify()
		}
	}()
	e.watched = finished
}

// take takes event i without waiting: sets before this reset are this one request, any
// later one is the next. True when it was set.
func (e *events) take(i int) bool {
	if state, _ := syscall.WaitForSingleObject(e.handles[i], 0); state != syscall.WAIT_OBJECT_0 {
		return false
	}
	reset, _, _ := procResetEvent.Call(uintptr(e.handles[i]))
	return reset != 0
}

// close ends the watcher, then closes the interrupt event, the pipe, and the kill event
// last: a wait for the target's end finds the pipe gone, and by then a new target of the
// text can start (it takes over the kill event, should this one still hold it).
func (e *events) close() *Error {
	if e.stopped != 0 {
		procSetEvent.Call(uintptr(e.stopped))
		if e.watched != nil {
			<-e.watched
		}
	}
	for _, handle := range []*syscall.Handle{&e.handles[1], &e.pipe, &e.handles[0], &e.stopped} {
		if *handle != 0 {
			syscall.CloseHandle(*handle)
			*handle = 0
		}
	}
	return nil
}
