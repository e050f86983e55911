package dedive_test

// What only Linux shows: other users' objects under a target's names (as root, for a second
// user), and FIFOs planted by hand in /dev/shm.

import (
	"context"
	"errors"
	"io"
	"os"
	"os/exec"
	"os/user"
	"path/filepath"
	"strconv"
	"sync"
	"sync/atomic"
	"syscall"
	"testing"
	"time"

	"dedive"
)

// nobody is the second user of the tests that run as root.
const nobody = 65534

func init() {
	helpers["squat"] = squat
}

// squat, as a helper of another user, makes a FIFO under each path for as long as its
// standard input stays open, taking each name the moment it is free.
func squat(paths []string) int {
	stop := make(chan struct{})
	go func() {
		io.Copy(io.Discard, os.Stdin)
		close(stop)
	}()
	os.Stdout.WriteString("ready\n")
	for {
		select {
		case <-stop:
			return 0
		default:
		}
		for _, path := range paths {
			syscall.Mkfifo(path, 0o600)
		}
	}
}

func killPath(instance string) string      { return "/dev/shm/event.VQ_KILL_EVENT_" + instance }
func interruptPath(instance string) string { return "/dev/shm/event.VQ_INTERRUPT_EVENT_" + instance }
func lockPath(instance string) string      { return "/dev/shm/event-lock.VQ_KILL_EVENT_" + instance }

// removedAtEnd removes the paths when the test ends, whoever made what stands there.
func removedAtEnd(t *testing.T, paths ...string) {
	t.Cleanup(func() {
		for _, path := range paths {
			os.Remove(path)
		}
	})
}

// plantFIFO makes a FIFO under the path, of the owner's, and reads it as a target would:
// the descriptor gives what senders wrote.
func plantFIFO(t *testing.T, path string, uid int) int {
	t.Helper()
	if err := syscall.Mkfifo(path, 0o622); err != nil {
		t.Fatal(err)
	}
	removedAtEnd(t, path)
	fd, err := syscall.Open(path, syscall.O_RDWR|syscall.O_NONBLOCK|syscall.O_CLOEXEC, 0)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { syscall.Close(fd) })
	if err := os.Chown(path, uid, uid); err != nil {
		t.Fatal(err)
	}
	return fd
}

// written says whether anything was written into the planted FIFO.
func written(fd int) bool {
	var bytes [16]byte
	n, _ := syscall.Read(fd, bytes[:])
	return n > 0
}

func needRoot(t *testing.T) {
	t.Helper()
	if os.Geteuid() != 0 {
		t.Skip("needs root, for a second user")
	}
}

var binaryForOthers struct {
	once sync.Once
	path string
	err  error
}

// asNobody runs the test binary's helper as the second user, from a copy that the user can
// read; it ends with the test, also when the test process is killed.
func asNobody(t *testing.T, mode string, args ...string) *exec.Cmd {
	t.Helper()
	copied := &binaryForOthers
	copied.once.Do(func() {
		folder := "/tmp/dedive-scratch-" + uniqueText("binary")
		if copied.err = os.Mkdir(folder, 0o755); copied.err != nil {
			return
		}
		atExit = append(atExit, func() { os.RemoveAll(folder) })
		copied.path = folder + "/dedive.test"
		self, err := os.ReadFile(os.Args[0])
		if err == nil {
			err = os.WriteFile(copied.path, self, 0o755)
		}
		// Whatever the umask.
		for _, path := range []string{folder, copied.path} {
			if err == nil {
				err = os.Chmod(path, 0o755)
			}
		}
		copied.err = err
	})
	if copied.err != nil {
		t.Fatal(copied.err)
	}
	process := helper(copied.path, mode, args...)
	process.SysProcAttr = &syscall.SysProcAttr{
		Credential: &syscall.Credential{Uid: nobody, Gid: nobody},
		Pdeathsig:  syscall.SIGKILL,
	}
	return process
}

// A FIFO that another user made and reads under the kill event's name, while no target of
// the text runs: a sender that pins the owner finds it another's and writes nothing; one
// that pins nobody is taken in by it, as nothing else could tell it from a target.
func TestAPinnedSenderIsNotTakenInByAnotherUsersFIFO(t *testing.T) {
	needRoot(t)
	instance := uniqueText("squatted")
	planted := plantFIFO(t, killPath(instance), nobody)
	self, err := user.Current()
	if err != nil {
		t.Fatal(err)
	}
	// A Stop taken in waits for a target that is not there: the deadline ends it.
	ctx, cancel := context.WithTimeout(context.Background(), 2*time.Second)
	defer cancel()
	for _, who := range []string{self.Username, self.Uid} {
		pinned := dedive.Owner(who)
		if err := dedive.Send(dedive.Kill, instance, pinned); !errors.Is(err, dedive.ErrOtherOwner) {
			t.Errorf("Send pinned to %s: %v", who, err)
		}
		if err := dedive.WaitForEnd(ctx, instance, pinned); !errors.Is(err, dedive.ErrOtherOwner) {
			t.Errorf("WaitForEnd pinned to %s: %v", who, err)
		}
		if err := dedive.Stop(ctx, instance, pinned); !errors.Is(err, dedive.ErrOtherOwner) {
			t.Errorf("Stop pinned to %s: %v", who, err)
		}
		if written(planted) {
			t.Fatalf("a sender pinned to %s wrote to another user's FIFO", who)
		}
	}
	if err := dedive.Send(dedive.Kill, instance, dedive.Owner(strconv.Itoa(nobody))); err != nil {
		t.Errorf("Send pinned to its owner: %v", err)
	}
	if !written(planted) {
		t.Error("the FIFO's own owner's request did not reach it")
	}
	if err := dedive.Send(dedive.Kill, instance); err != nil || !written(planted) {
		t.Errorf("an unpinned Send: %v", err)
	}
}

// A target that crashed left its FIFOs; another user who spins mkfifo on their names never
// gets them, and every restart succeeds.
func TestAStaleFIFOIsReplacedWithoutItsNameEverFree(t *testing.T) {
	needRoot(t)
	program := os.Getenv("DEDIVE_GO_TARGET")
	if program == "" {
		t.Skip("DEDIVE_GO_TARGET does not name the package's conformance target")
	}
	instance := uniqueText("restarts")
	removedAtEnd(t, killPath(instance), interruptPath(instance), lockPath(instance))
	crash := func(round int) {
		target := exec.Command(program)
		target.Env = append(os.Environ(), "DEDIVE_INSTANCE="+instance)
		if said := started(t, target); said != "ready" {
			t.Fatalf("restart %d: the target said %q", round, said)
		}
		target.Process.Kill()
		target.Wait()
	}
	crash(0) // its FIFOs now stand, and nobody reads them
	squatter := asNobody(t, "squat", killPath(instance), interruptPath(instance))
	if _, err := squatter.StdinPipe(); err != nil { // closed as the test ends
		t.Fatal(err)
	}
	if said := started(t, squatter); said != "ready" {
		t.Fatalf("the squatter said %q", said)
	}
	for round := 1; round <= 50; round++ {
		crash(round)
	}
	// Each replacement was made under a private name and renamed: none of those is left, and
	// what stands has the FIFO's mode.
	left, err := filepath.Glob("/dev/shm/event.*_" + instance)
	if err != nil || len(left) != 2 {
		t.Errorf("beside the two FIFOs: %q (%v)", left, err)
	}
	var named syscall.Stat_t
	if err := syscall.Lstat(killPath(instance), &named); err != nil ||
		named.Mode != syscall.S_IFIFO|0o600 || named.Uid != uint32(os.Geteuid()) {
		t.Errorf("the kill FIFO: mode %o, owner %d (%v)", named.Mode, named.Uid, err)
	}
}

// A Listen that fails because the interrupt event's name is taken (a file that nobody
// left) never existed as a target: no Send meanwhile is told that its kill was set.
func TestNoSendIsToldASetForAListenThatFails(t *testing.T) {
	instance := uniqueText("half-made")
	if err := os.WriteFile(interruptPath(instance), nil, 0o600); err != nil {
		t.Fatal(err)
	}
	removedAtEnd(t, interruptPath(instance))
	var sets atomic.Int32
	done := make(chan struct{})
	sent := make(chan struct{})
	go func() {
		defer close(sent)
		for {
			select {
			case <-done:
				return
			default:
			}
			if dedive.Send(dedive.Kill, instance) == nil {
				sets.Add(1)
			}
		}
	}()
	const creates = 3000
	for i := 0; i < creates; i++ {
		target, err := dedive.Listen(instance)
		if err == nil {
			target.Close()
			t.Fatal("a Listen succeeded beside a file under the interrupt event's name")
		}
		if !errors.Is(err, dedive.ErrNameTaken) {
			t.Fatal(err)
		}
	}
	close(done)
	<-sent
	if n := sets.Load(); n != 0 {
		t.Fatalf("%d Sends told OK during %d failed Listens", n, creates)
	}
}

// Texts with "/" or "\" name no target, even where a FIFO that someone reads stands under
// the name they would give: nothing is written to it, and the waits find no target either.
func TestSeparatorsNameNoTargetWhateverStands(t *testing.T) {
	ctx, cancel := context.WithTimeout(context.Background(), 2*time.Second)
	defer cancel()
	for _, instance := range []string{uniqueText(`back\slash`), uniqueText(`\`)} {
		planted := plantFIFO(t, killPath(instance), os.Geteuid())
		for _, call := range separatorCalls(ctx) {
			if err := call.do(instance); !errors.Is(err, dedive.ErrNoTarget) {
				t.Errorf("%s(%q): %v", call.name, instance, err)
			}
		}
		if written(planted) {
			t.Errorf("a sender wrote to the FIFO of %q", instance)
		}
	}
}
