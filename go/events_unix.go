//go:build unix

package dedive

// A target's events on POSIX systems: each is the FIFO eventFolder "event." NAME, which the
// target holds open for reading and writing in one descriptor. A set event has bytes
// pending; taking it drains them all. Creators of one instance text take turns by the lock
// file eventFolder "event-lock." KILL_NAME, of this user's and mode 0600, which a live target
// holds locked (flock) for its whole life; its holder alone replaces a FIFO that no one
// reads, without ever opening it for reading, and without its name ever being free for
// another user to take.

import (
	"crypto/rand"
	"os"
	"runtime"
	"strings"
	"sync"
	"syscall"
)

const (
	globalPrefix = "" // one namespace for every process
	eventPrefix  = "event."
	lockPrefix   = "event-lock."
	nameMax      = 255 // NAME_MAX: the longest file name
	ownerOnly    = 0o600
	// Beyond the owner, only the right to set: a reader could take the requests.
	allowedMode = 0o622
	openFlags   = syscall.O_NONBLOCK | syscall.O_NOFOLLOW | syscall.O_CLOEXEC
	mostTries   = 8
)

func eventFolder() string {
	if runtime.GOOS == "linux" {
		return "/dev/shm/"
	}
	return "/tmp/"
}

func opensAsEventName(name string) bool { return len(eventPrefix)+len(name) <= nameMax }

func eventPath(name string) (string, bool) {
	for i := 0; i < len(name); i++ {
		if name[i] == '/' || name[i] == 0 {
			return "", false
		}
	}
	return eventFolder() + eventPrefix + name, opensAsEventName(name)
}

// A name of this process's: where it stands, and which object it named when made.
type ownedName struct {
	path   string
	fd     int
	file   *os.File // the FIFO's, once it is watched
	device uint64
	inode  uint64
	named  bool
}

type events struct {
	lock    ownedName
	fifos   [2]ownedName    // kill, interrupt
	fds     [2]int          // the FIFOs' descriptors, for takes: set once, before any watcher starts
	watched <-chan struct{} // closed once the watchers have returned
}

func stillNamed(made *ownedName) bool {
	var named syscall.Stat_t
	return syscall.Lstat(made.path, &named) == nil && uint64(named.Dev) == made.device &&
		uint64(named.Ino) == made.inode
}

// removeName removes the name while it still is this process's object: another may stand
// there now.
func removeName(made *ownedName) error {
	if !made.named || !stillNamed(made) {
		return nil
	}
	made.named = false
	if err := syscall.Unlink(made.path); err != nil && err != syscall.ENOENT {
		return err
	}
	return nil
}

func closeName(made *ownedName) {
	if made.file != nil {
		made.file.Close()
		made.file = nil
	} else if made.fd >= 0 {
		syscall.Close(made.fd)
	}
	made.fd = -1
}

func errnoOf(err error) syscall.Errno {
	if errno, ok := err.(syscall.Errno); ok {
		return errno
	}
	return syscall.EIO
}

// What an open of a name that someone else holds gives: a live FIFO of another user's, a
// file of another user's, a symbolic link, a directory, a socket.
func isHeld(err error) bool {
	switch err {
	case syscall.EACCES, syscall.EPERM, syscall.ELOOP, syscall.EISDIR, syscall.ENXIO,
		syscall.EOPNOTSUPP:
		return true
	}
	return false
}

func heldOrFailure(err error) *Error {
	if isHeld(err) {
		return &Error{Kind: ErrNameTaken}
	}
	return systemError(ErrSystem, errnoOf(err))
}

// madeUnreadable gives the owner back the right to open a lock file of this user's that a
// target left under a umask that took it away. False for anything else.
func madeUnreadable(path string) bool {
	var named syscall.Stat_t
	if syscall.Lstat(path, &named) != nil || uint32(named.Mode)&syscall.S_IFMT != syscall.S_IFREG ||
		named.Uid != uint32(os.Geteuid()) || uint32(named.Mode)&0o400 != 0 {
		return false
	}
	return syscall.Chmod(path, ownerOnly) == nil
}

// takeLock takes the instance text's lock, or finds it held.
func takeLock(lock *ownedName) *Error {
	for tries := 0; tries < mostTries; tries++ {
		fd, err := syscall.Open(lock.path, syscall.O_RDONLY|syscall.O_CREAT|openFlags, ownerOnly)
		if err == syscall.EACCES && madeUnreadable(lock.path) {
			continue
		}
		if err != nil {
			return heldOrFailure(err)
		}
		lock.fd = fd
		var opened syscall.Stat_t
		if err := syscall.Fstat(fd, &opened); err != nil {
			return systemError(ErrSystem, errnoOf(err))
		}
		if uint32(opened.Mode)&syscall.S_IFMT != syscall.S_IFREG || opened.Uid != uint32(os.Geteuid()) {
			return &Error{Kind: ErrNameTaken}
		}
		if err := syscall.Flock(fd, syscall.LOCK_EX|syscall.LOCK_NB); err != nil {
			if err == syscall.EWOULDBLOCK {
				return &Error{Kind: ErrNameTaken}
			}
			return systemError(ErrSystem, errnoOf(err))
		}
		lock.device, lock.inode = uint64(opened.Dev), uint64(opened.Ino)
		// A target that was closing may have removed the file since this open.
		if stillNamed(lock) {
			lock.named = true
			// The umask applied to the create; the owner must be able to open it again.
			if uint32(opened.Mode)&0o7777 != ownerOnly {
				if err := syscall.Fchmod(fd, ownerOnly); err != nil {
					return systemError(ErrSystem, errnoOf(err))
				}
			}
			return nil
		}
		closeName(lock)
	}
	return &Error{Kind: ErrNameTaken} // others keep making and removing it
}

// isStale looks at what stands under the event's name, holding the lock: true for a FIFO of
// this user's that no one reads, which a dead target left; false when the name is free
// again; anything else is taken.
func isStale(path string) (bool, *Error) {
	var named syscall.Stat_t
	if err := syscall.Lstat(path, &named); err != nil {
		if err == syscall.ENOENT {
			return false, nil
		}
		return false, systemError(ErrSystem, errnoOf(err))
	}
	if uint32(named.Mode)&syscall.S_IFMT != syscall.S_IFIFO || named.Uid != uint32(os.Geteuid()) {
		return false, &Error{Kind: ErrNameTaken}
	}
	// A probe for a reader: it writes nothing, and reads nothing of what a sender wrote.
	probe, err := syscall.Open(path, syscall.O_WRONLY|openFlags, 0)
	if err == nil {
		syscall.Close(probe)
		return false, &Error{Kind: ErrNameTaken} // someone reads it
	}
	switch err {
	case syscall.ENOENT:
		return false, nil
	case syscall.ENXIO:
		return true, nil
	}
	return false, heldOrFailure(err)
}

// knowMade knows the FIFO this process has just made by its inode, so that it is removed
// again only while the name is still its own, and gives it its mode, whatever the umask.
func knowMade(fifo *ownedName, path string, mode uint32) *Error {
	var made syscall.Stat_t
	if err := syscall.Lstat(path, &made); err != nil {
		// The name is this user's in a sticky folder: no one else can have put anything in
		// its place.
		syscall.Unlink(path)
		return systemError(ErrSystem, errnoOf(err))
	}
	if uint32(made.Mode)&syscall.S_IFMT != syscall.S_IFIFO || made.Uid != uint32(os.Geteuid()) {
		return &Error{Kind: ErrNameTaken} // not what was made a moment ago
	}
	fifo.device, fifo.inode = uint64(made.Dev), uint64(made.Ino)
	fifo.named = path == fifo.path
	if err := syscall.Chmod(path, mode); err != nil {
		return systemError(ErrSystem, errnoOf(err))
	}
	return nil
}

// privatePath is a name beside the events that no one else can foresee, for a FIFO made to
// replace a stale one: "event.", 13 random letters or digits (65 bits), then what follows
// the base event name ("_" and the instance text), as the C library makes it. It fits
// wherever the interrupt event's name fits, is never an event's (those begin with "VQ_"),
// and says whose it was.
func privatePath(eventName string) (string, *Error) {
	rest := eventName
	for _, base := range []string{killBase, interruptBase} {
		if strings.HasPrefix(eventName, base) {
			rest = eventName[len(base):]
		}
	}
	var random [13]byte
	if _, err := rand.Read(random[:]); err != nil {
		return "", &Error{Kind: ErrSystem, Sys: err}
	}
	const letters = "abcdefghijklmnopqrstuvwxyz234567"
	for i, b := range random {
		random[i] = letters[b%32]
	}
	return eventFolder() + eventPrefix + string(random[:]) + rest, nil
}

// replaceStale puts a FIFO of this process's, already of its mode, in place of the stale
// one in a single rename, so that the name is never free for another user to take.
func replaceStale(fifo *ownedName, eventName string, mode uint32) *Error {
	for tries := 0; tries < mostTries; tries++ {
		private, failure := privatePath(eventName)
		if failure != nil {
			return failure
		}
		if err := syscall.Mkfifo(private, ownerOnly); err != nil {
			if err == syscall.EEXIST {
				continue
			}
			return systemError(ErrSystem, errnoOf(err))
		}
		made := ownedName{path: private, fd: -1}
		if failure := knowMade(&made, private, mode); failure != nil {
			removePrivate(&made)
			return failure
		}
		if err := syscall.Rename(private, fifo.path); err != nil {
			removePrivate(&made)
			return heldOrFailure(err)
		}
		fifo.device, fifo.inode, fifo.named = made.device, made.inode, true
		return nil
	}
	return &Error{Kind: ErrNameTaken} // every name tried was someone else's
}

func removePrivate(made *ownedName) {
	made.named = true
	removeName(made)
}

// makeFIFO makes the FIFO under the event's name, replacing a dead target's, with the mode
// asked for, and does not open it: until then a sender finds no reader, and so no target.
func makeFIFO(fifo *ownedName, eventName string, mode uint32) *Error {
	for tries := 0; tries <= mostTries; tries++ {
		err := syscall.Mkfifo(fifo.path, ownerOnly)
		if err == nil {
			return knowMade(fifo, fifo.path, mode)
		}
		if err != syscall.EEXIST {
			return systemError(ErrSystem, errnoOf(err))
		}
		stale, failure := isStale(fifo.path)
		if failure != nil {
			return failure
		}
		if stale {
			return replaceStale(fifo, eventName, mode)
		}
	}
	return &Error{Kind: ErrNameTaken}
}

// publishFIFO opens the FIFO made for reading: from then on a sender finds its target.
func publishFIFO(fifo *ownedName) *Error {
	fd, err := syscall.Open(fifo.path, syscall.O_RDWR|openFlags, 0)
	if err != nil {
		return systemError(ErrSystem, errnoOf(err))
	}
	fifo.fd = fd
	var opened syscall.Stat_t
	if err := syscall.Fstat(fd, &opened); err != nil {
		return systemError(ErrSystem, errnoOf(err))
	}
	if uint64(opened.Dev) != fifo.device || uint64(opened.Ino) != fifo.inode {
		return &Error{Kind: ErrNameTaken} // not what was made a moment ago
	}
	return nil
}

func createEvents(names [2]string, s *settings) (*events, *Error) {
	mode := uint32(ownerOnly)
	if s.posixMode != 0 {
		mode |= s.posixMode
	}
	if mode&^allowedMode != 0 {
		return nil, &Error{Kind: ErrInvalidOption}
	}
	made := &events{lock: ownedName{fd: -1}}
	made.fifos[0].fd, made.fifos[1].fd = -1, -1
	made.lock.path = eventFolder() + lockPrefix + names[0]
	// The lock first: while it is held, whatever stands under the events' names is no live
	// target's, and may be replaced.
	failure := takeLock(&made.lock)
	for i := 0; i < 2 && failure == nil; i++ {
		path, ok := eventPath(names[i])
		if !ok {
			failure = &Error{Kind: ErrNameTooLong}
			break
		}
		made.fifos[i].path = path
		failure = makeFIFO(&made.fifos[i], names[i], mode)
	}
	// Both made before either is read, so that no sender is told a set for a Listen that
	// then fails.
	for i := 0; i < 2 && failure == nil; i++ {
		failure = publishFIFO(&made.fifos[i])
	}
	if failure != nil {
		made.close()
		return nil, failure
	}
	for i := range made.fifos {
		made.fds[i] = made.fifos[i].fd
		made.fifos[i].file = os.NewFile(uintptr(made.fifos[i].fd), made.fifos[i].path)
	}
	return made, nil
}

// watch starts a watcher for each FIFO, which, each time it is readable, takes it with
// collect (in its own read, so that no close races it) and then calls notify, until close.
func (e *events) watch(collect func(i int) bool, notify func()) {
	finished := make(chan struct{})
	var watchers sync.WaitGroup
	for i := range e.fifos {
		raw, err := e.fifos[i].file.SyscallConn()
		if err != nil {
			continue
		}
		watchers.Add(1)
		go func(which int) {
			defer watchers.Done()
			for raw.Read(func(uintptr) bool { return collect(which) }) == nil {
				notify()
			}
		}(i)
	}
	go func() {
		watchers.Wait()
		close(finished)
	}()
	e.watched = finished
}

// take takes event i without waiting: every pending byte. True when there were any.
func (e *events) take(i int) bool { return drain(e.fds[i]) }

// drain takes every pending byte; true when there were any.
func drain(fd int) bool {
	var bytes [512]byte
	pending := false
	for {
		n, err := syscall.Read(fd, bytes[:])
		switch {
		case n > 0:
			pending = true
		case err == syscall.EINTR:
		default:
			return pending
		}
	}
}

// close removes the names while the lock keeps other creators away: the interrupt FIFO's,
// the lock's, and the kill FIFO's last, so that whoever finds the kill event gone finds
// names that a new Listen takes at once (a lock file made anew locks, whoever still holds
// the old one). Then it closes the interrupt FIFO, the lock, and the kill FIFO last: a wait
// for the target's end wakes as it closes, and by then a new target of the text can start.
// Closing a FIFO ends its watcher; close returns once both have returned.
func (e *events) close() *Error {
	var first error
	for _, made := range []*ownedName{&e.fifos[1], &e.lock, &e.fifos[0]} {
		if err := removeName(made); err != nil && first == nil {
			first = err
		}
	}
	for _, made := range []*ownedName{&e.fifos[1], &e.lock, &e.fifos[0]} {
		closeName(made)
	}
	if e.watched != nil {
		<-e.watched
	}
	if first != nil {
		return systemError(ErrSystem, errnoOf(first))
	}
	return nil
}
