// Package dedive makes a Go program a target of the dedive command, and sends the command's
// requests from a program.
//
// A target listens on the two named events of its instance text, the kill event and the
// interrupt event; `dedive 9 TEXT` then asks it to end, and `dedive 8 TEXT` to stop its
// current work:
//
//	ctx, stop, err := dedive.NotifyContext(context.Background(), "worker-1")
//	if err != nil {
//		log.Fatal(err)
//	}
//	defer stop()
//	<-ctx.Done() // kill: shut down
//
// The events are named kernel events on Windows and FIFOs on Linux and other POSIX systems,
// as the dedive protocol fixes them, so that the command, the C library libdedive, its
// Python package and this package reach one another's targets. The package needs the
// standard library only, and no cgo.
package dedive

import (
	"context"
	"errors"
	"strconv"
	"strings"
	"sync"
	"syscall"
)

// Request is what a sender asks of a target. Its values are dedive's signal arguments.
type Request int

const (
	// Interrupt asks the target to stop its current work and go on.
	Interrupt Request = 8
	// Kill asks the target to end.
	Kill Request = 9
)

// String returns "kill" or "interrupt".
func (r Request) String() string {
	switch r {
	case Kill:
		return "kill"
	case Interrupt:
		return "interrupt"
	}
	return "Request(" + strconv.Itoa(int(r)) + ")"
}

// The errors of Listen and Send, for errors.Is. Each comes wrapped in an *Error, which also
// carries the system's error, if any, for errors.As (a syscall.Errno).
var (
	// ErrInvalidInstance: an instance text with "/", "\" or NUL, which no target may have.
	ErrInvalidInstance = errors.New("invalid instance text")
	// ErrNameTooLong: an event name longer than dedive can open on this platform.
	ErrNameTooLong = errors.New("instance text too long for an event name")
	// ErrNameTaken: a live target, or anything else, holds one of the names.
	ErrNameTaken = errors.New("event name taken by another process")
	// ErrNoTarget: no event of that name, or none that a live target holds.
	ErrNoTarget = errors.New("no live target of that name")
	// ErrAccessDenied: the target did not grant this user the right to set its event.
	ErrAccessDenied = errors.New("no right to set that event")
	// ErrNotAnEvent: something other than an event holds the event's name.
	ErrNotAnEvent = errors.New("something other than an event holds that name")
	// ErrNotSet: the event was opened but could not be set.
	ErrNotSet = errors.New("event opened but not set")
	// ErrSystem: a system call failed; the *Error carries its error.
	ErrSystem = errors.New("system call failed")
	// ErrTimedOut: the target was still there when the context of a wait for its end was
	// done; the *Error carries the context's error.
	ErrTimedOut = errors.New("target still there at the deadline")
	// ErrNoPrivilege: (Windows) a target in the global scope needs SeCreateGlobalPrivilege.
	ErrNoPrivilege = errors.New("no privilege to create global objects")
)

// Error is the error of a call: what it did, to which event, which of the errors above it
// is, and the system's error when there was one.
type Error struct {
	Op    string // "listen", "send kill", "send interrupt", "close"
	Event string // the event's name, when there is one
	Kind  error  // one of the Err values of this package
	Sys   error  // the system's error (a syscall.Errno), or nil
}

func (e *Error) Error() string {
	text := "dedive: " + e.Op
	if e.Event != "" {
		text += " " + e.Event
	}
	text += ": " + e.Kind.Error()
	if e.Sys != nil {
		text += ": " + e.Sys.Error()
	}
	return text
}

// Is reports whether target is the error's kind.
func (e *Error) Is(target error) bool { return target == e.Kind }

// Unwrap returns the system's error.
func (e *Error) Unwrap() error { return e.Sys }

// Option sets who else may set a target's events, or how NotifyContext answers an interrupt.
type Option func(*settings)

type settings struct {
	posixMode   uint32
	windowsSDDL string
	global      bool
	onInterrupt func()
}

// prefix is what comes before the event names in the settings' scope.
func (s *settings) prefix() string {
	if s.global {
		return globalPrefix
	}
	return ""
}

// WithPOSIXMode sets the FIFOs' mode on POSIX systems: 0620 lets the group set them. Only
// write bits may go beyond the owner (a reader could take the requests); 0 means 0600.
// Ignored on Windows.
func WithPOSIXMode(mode uint32) Option { return func(s *settings) { s.posixMode = mode } }

// WithWindowsSDDL sets the events' whole security descriptor on Windows, in SDDL: for
// example "D:P(A;;GA;;;SY)(A;;0x00100002;;;BA)" lets Administrators set a LocalSystem
// service's events. The sender needs EVENT_MODIFY_STATE (0x0002). Ignored on POSIX.
func WithWindowsSDDL(sddl string) Option { return func(s *settings) { s.windowsSDDL = sddl } }

// Global names the events in Windows' global namespace ("Global\" before each name), where
// a service's events (session 0) can be reached from a user's session: for Listen,
// NotifyContext, Send, WaitForEnd and Stop alike. Listening there needs
// SeCreateGlobalPrivilege, which services and elevated administrators hold (ErrNoPrivilege
// without it). The dedive command looks in its session only. POSIX systems have one
// namespace, where Global changes nothing.
func Global() Option { return func(s *settings) { s.global = true } }

// OnInterrupt has NotifyContext call f, in a goroutine of its own, for each interrupt.
// Listen refuses it.
func OnInterrupt(f func()) Option { return func(s *settings) { s.onInterrupt = f } }

// Target is a live target: its two events, and the requests taken from them.
type Target struct {
	names    [2]string // kill, interrupt
	events   *events
	requests chan Request
	wake     chan struct{} // a watcher saw an event set
	closing  chan struct{}
	done     chan struct{} // deliver has returned
	close    sync.Once
	err      error

	mu      sync.Mutex // held while an event is taken
	pending [2]bool    // taken, and not yet delivered: kill, interrupt
}

// Listen creates the kill event and the interrupt event of the instance text, or the bare
// names for an empty text, exclusively: a name that is held gives ErrNameTaken, and of any
// number of processes creating one name at once exactly one succeeds. What a dead target of
// this user's left under the names is replaced, or taken over. By default only this user may
// set the events (and SYSTEM on Windows; root always may on POSIX); options grant more.
func Listen(instance string, opts ...Option) (*Target, error) {
	s := collect(opts)
	if s.onInterrupt != nil {
		return nil, &Error{Op: "listen", Kind: ErrInvalidOption}
	}
	return listen(instance, &s)
}

func collect(opts []Option) settings {
	var s settings
	for _, opt := range opts {
		opt(&s)
	}
	return s
}

func listen(instance string, s *settings) (*Target, error) {
	names, err := targetNames(s.prefix(), instance)
	if err != nil {
		return nil, &Error{Op: "listen", Kind: err}
	}
	made, failure := createEvents(names, s)
	if failure != nil {
		failure.Op = "listen"
		return nil, failure
	}
	t := &Target{
		names:    names,
		events:   made,
		requests: make(chan Request),
		wake:     make(chan struct{}, 1),
		closing:  make(chan struct{}),
		done:     make(chan struct{}),
	}
	made.watch(t.collect, t.notify)
	go t.deliver()
	return t, nil
}

// ErrInvalidOption: an option that the call does not take, or a value it does not allow.
var ErrInvalidOption = errors.New("invalid option")

// Requests returns the channel of the target's requests: each request once, however many
// times it was sent before it was taken, and kill before interrupt when both are pending.
// The channel is closed when the target is closed.
func (t *Target) Requests() <-chan Request { return t.requests }

// EventName returns the name of the kill or the interrupt event, for messages.
func (t *Target) EventName(r Request) string {
	switch r {
	case Kill:
		return t.names[0]
	case Interrupt:
		return t.names[1]
	}
	return ""
}

// Close removes the events, each only while it is still this target's, and closes the
// channel of Requests. Safe to call more than once and from any goroutine; it returns the
// first call's error each time.
func (t *Target) Close() error {
	t.close.Do(func() {
		close(t.closing)
		<-t.done
		if err := t.events.close(); err != nil {
			err.Op = "close"
			t.err = err
		}
	})
	return t.err
}

// collect takes event i, if it is set, into the pending requests, and reports whether it
// was set. Its watcher calls it as it sees the event set, and deliver before each request.
func (t *Target) collect(i int) bool {
	t.mu.Lock()
	defer t.mu.Unlock()
	if t.events.take(i) {
		t.pending[i] = true
		return true
	}
	return false
}

// notify wakes deliver.
func (t *Target) notify() {
	select {
	case t.wake <- struct{}{}:
	default:
	}
}

// first takes both events afresh, kill first, and gives the first pending request, leaving
// it pending: a kill sent before an interrupt was delivered comes before it, whichever
// watcher saw its event first.
func (t *Target) first() (Request, bool) {
	t.collect(0)
	t.collect(1)
	t.mu.Lock()
	defer t.mu.Unlock()
	for i, r := range [2]Request{Kill, Interrupt} {
		if t.pending[i] {
			return r, true
		}
	}
	return 0, false
}

func (t *Target) setPending(r Request, pending bool) {
	t.mu.Lock()
	t.pending[indexOf(r)] = pending
	t.mu.Unlock()
}

// deliver hands out the requests, one at a time, until the target closes. A request is
// taken when the channel's reader receives it: what is sent while it is offered is the
// same request, and a kill sent meanwhile comes before an offered interrupt.
func (t *Target) deliver() {
	defer close(t.done)
	defer close(t.requests)
	for {
		r, ok := t.first()
		if !ok {
			select {
			case <-t.wake:
				continue
			case <-t.closing:
				return
			}
		}
		// Taken out while it is offered, so that a set seen meanwhile is noticed; put back,
		// as one with it, when the offer gives way to a new look.
		t.setPending(r, false)
		select {
		case t.requests <- r:
		case <-t.wake:
			t.setPending(r, true)
		case <-t.closing:
			return
		}
	}
}

func indexOf(r Request) int {
	if r == Kill {
		return 0
	}
	return 1
}

// Send sets the kill event (Kill) or the interrupt event (Interrupt) of the instance text,
// or of the bare names for an empty text, exactly as `dedive 9|8 [TEXT]` does: it never
// creates an event, asks for the right to set it and no other, and on POSIX follows no link
// and writes one byte only to a FIFO that a target reads. nil means the event is set and a
// live target holds it; otherwise an *Error of ErrNoTarget, ErrAccessDenied, ErrNotAnEvent,
// ErrNotSet, ErrNameTooLong or ErrSystem. A text with "/" or "\", which no target can have,
// gives ErrNoTarget; one with NUL, ErrInvalidInstance. Global is its one option. Safe from
// any number of goroutines.
func Send(r Request, instance string, opts ...Option) error {
	s := collect(opts)
	op := "send " + r.String()
	if r != Kill && r != Interrupt {
		return &Error{Op: op, Kind: ErrInvalidOption}
	}
	if strings.IndexByte(instance, 0) >= 0 {
		return &Error{Op: op, Kind: ErrInvalidInstance}
	}
	name := s.prefix() + eventName(r, instance)
	if strings.ContainsAny(instance, "/\\") {
		// No target can have it, whatever a path or a namespace makes of the name.
		return &Error{Op: op, Kind: ErrNoTarget, Event: name}
	}
	if err := setEvent(name); err != nil {
		err.Op, err.Event = op, name
		return err
	}
	return nil
}

// WaitForEnd waits until the target of the instance text has ended, however it ended (it
// returned, was killed, or closed its target), or until ctx is done, and never opens the
// target's process. nil once it has ended, and at once when there is none; an *Error of
// ErrTimedOut, wrapping ctx.Err(), when it is still there; the errors of Send where they
// apply (ErrAccessDenied: the waiter needs the right to set the kill event). On Linux the
// system reports the end the moment the last reader of the kill event's FIFO goes, and a new
// target of the same text started meanwhile does not keep it waiting; on other systems it
// looks every 5 ms. Global is its one option.
func WaitForEnd(ctx context.Context, instance string, opts ...Option) error {
	s := collect(opts)
	if strings.IndexByte(instance, 0) >= 0 {
		return &Error{Op: "wait for end", Kind: ErrInvalidInstance}
	}
	name := s.prefix() + eventName(Kill, instance)
	if err := waitForEnd(ctx, name); err != nil {
		err.Op, err.Event = "wait for end", name
		return err
	}
	return nil
}

// Stop sends Kill, then waits for the target's end as WaitForEnd does: nil once it has
// ended. The errors of Send come first: ErrNoTarget when no live target took the request.
func Stop(ctx context.Context, instance string, opts ...Option) error {
	if err := Send(Kill, instance, opts...); err != nil {
		return err
	}
	return WaitForEnd(ctx, instance, opts...)
}

// NotifyContext returns a copy of parent that is done when the target of the instance text
// is asked to end (Kill), when parent is done, or when stop is called, whichever happens
// first; it is shaped like signal.NotifyContext. An interrupt calls the OnInterrupt option's
// function, and is otherwise taken and dropped. stop closes the target and removes its
// events: call it as soon as the program no longer wants requests, as with defer.
func NotifyContext(parent context.Context, instance string, opts ...Option) (ctx context.Context, stop context.CancelFunc, err error) {
	s := collect(opts)
	onInterrupt := s.onInterrupt
	target, err := listen(instance, &s)
	if err != nil {
		return nil, nil, err
	}
	ctx, cancel := context.WithCancel(parent)
	go func() {
		for r := range target.Requests() {
			switch {
			case r == Kill:
				cancel()
			case onInterrupt != nil:
				go onInterrupt()
			}
		}
	}()
	stop = func() {
		cancel()
		target.Close()
	}
	return ctx, stop, nil
}

// systemError makes the *Error of a failed system call.
func systemError(kind error, errno syscall.Errno) *Error {
	if errno == 0 {
		return &Error{Kind: kind}
	}
	return &Error{Kind: kind, Sys: errno}
}
