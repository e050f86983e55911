package dedive_test

import (
	"context"
	"errors"
	"fmt"
	"net/http"
	"os"
	"os/exec"
	"os/user"
	"runtime"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"syscall"
	"testing"
	"time"

	"dedive"
)

var texts atomic.Int64

// helpers are what the test binary does when it is run as a helper process of a test: the
// environment's DEDIVE_GO_HELPER names one, and its arguments follow the binary's name.
var helpers = map[string]func(args []string) int{"stop": stopHelper}

// atExit is what is removed once the tests have run.
var atExit []func()

func TestMain(m *testing.M) {
	if mode := os.Getenv("DEDIVE_GO_HELPER"); mode != "" {
		os.Exit(helpers[mode](os.Args[1:]))
	}
	code := m.Run()
	for _, remove := range atExit {
		remove()
	}
	os.Exit(code)
}

// helper is the command that runs program (the test binary itself, or a program that runs
// it) as the helper of that mode.
func helper(program, mode string, args ...string) *exec.Cmd {
	process := exec.Command(program, args...)
	process.Env = append(os.Environ(), "DEDIVE_GO_HELPER="+mode)
	return process
}

// stopHelper stops the target of args[0] within args[1] milliseconds, and says "ended" or
// what went wrong.
func stopHelper(args []string) int {
	ms, _ := strconv.Atoi(args[1])
	ctx, cancel := context.WithTimeout(context.Background(), time.Duration(ms)*time.Millisecond)
	defer cancel()
	if err := dedive.Stop(ctx, args[0]); err != nil {
		fmt.Println(err)
		return 1
	}
	fmt.Println("ended")
	return 0
}

// separatorCalls are the calls of a sender, each on an instance text.
func separatorCalls(ctx context.Context) []struct {
	name string
	do   func(instance string) error
} {
	return []struct {
		name string
		do   func(instance string) error
	}{
		{"Send", func(instance string) error { return dedive.Send(dedive.Kill, instance) }},
		{"Send interrupt", func(instance string) error { return dedive.Send(dedive.Interrupt, instance) }},
		{"WaitForEnd", func(instance string) error { return dedive.WaitForEnd(ctx, instance) }},
		{"Stop", func(instance string) error { return dedive.Stop(ctx, instance) }},
	}
}

// uniqueText gives an instance text that no other test, run or process uses.
func uniqueText(what string) string {
	return fmt.Sprintf("go-%s-dtest%d-%d", what, os.Getpid(), texts.Add(1))
}

func listen(t *testing.T, instance string, opts ...dedive.Option) *dedive.Target {
	t.Helper()
	target, err := dedive.Listen(instance, opts...)
	if err != nil {
		t.Fatalf("Listen(%q): %v", instance, err)
	}
	t.Cleanup(func() { target.Close() })
	return target
}

// next waits for the target's next request, at most a generous while.
func next(t *testing.T, target *dedive.Target) dedive.Request {
	t.Helper()
	select {
	case r, ok := <-target.Requests():
		if !ok {
			t.Fatal("the requests' channel closed")
		}
		return r
	case <-time.After(10 * time.Second):
		t.Fatal("no request within 10 s")
	}
	return 0
}

// started starts the process, which ends with the test however the test ends, and gives the
// first word of its standard output: what it says once it is ready.
func started(t *testing.T, process *exec.Cmd) string {
	t.Helper()
	out, err := process.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := process.Start(); err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() {
		process.Process.Kill()
		process.Wait()
	})
	var first string
	fmt.Fscanln(out, &first)
	return first
}

// nothingPending shows that no request is left behind the ones taken: the interrupt sent
// now is the next one.
func nothingPending(t *testing.T, target *dedive.Target, instance string) {
	t.Helper()
	if err := dedive.Send(dedive.Interrupt, instance); err != nil {
		t.Fatal(err)
	}
	if r := next(t, target); r != dedive.Interrupt {
		t.Fatalf("a %v was left pending", r)
	}
}

func TestEachRequestOnceKillFirst(t *testing.T) {
	for _, instance := range []string{uniqueText("ascii"), uniqueText("ütf-8 ✓")} {
		target := listen(t, instance)
		if err := dedive.Send(dedive.Interrupt, instance); err != nil {
			t.Fatal(err)
		}
		if r := next(t, target); r != dedive.Interrupt {
			t.Fatalf("got %v for an interrupt", r)
		}
		// Sent while no one reads the channel: three kills and two interrupts are one
		// request of each, the kill first, also when the first interrupt was already
		// offered on the channel as the kills came. That offer is a race with the sends, so
		// each round gives it a moment, and the rounds are many: a delivery that kept an
		// offered interrupt past a kill was caught in most rounds, and so in one of these.
		for round := 0; round < 20; round++ {
			for i, r := range []dedive.Request{dedive.Interrupt, dedive.Kill, dedive.Kill, dedive.Interrupt, dedive.Kill} {
				if err := dedive.Send(r, instance); err != nil {
					t.Fatal(err)
				}
				if i == 0 {
					time.Sleep(5 * time.Millisecond) // let the interrupt be offered
				}
			}
			time.Sleep(20 * time.Millisecond) // let the watchers see both before the channel is read
			if first, second := next(t, target), next(t, target); first != dedive.Kill || second != dedive.Interrupt {
				t.Fatalf("round %d: got %v then %v", round, first, second)
			}
			nothingPending(t, target, instance)
		}
	}
}

func TestListenIsExclusiveAndCloseRemovesTheEvents(t *testing.T) {
	instance := uniqueText("exclusive")
	target := listen(t, instance)
	if _, err := dedive.Listen(instance); !errors.Is(err, dedive.ErrNameTaken) {
		t.Fatalf("a second Listen: %v", err)
	}
	if err := target.Close(); err != nil {
		t.Fatal(err)
	}
	if err := target.Close(); err != nil {
		t.Fatalf("a second Close: %v", err)
	}
	if _, ok := <-target.Requests(); ok {
		t.Fatal("a request after Close")
	}
	if err := dedive.Send(dedive.Kill, instance); !errors.Is(err, dedive.ErrNoTarget) {
		t.Fatalf("Send after Close: %v", err)
	}
	listen(t, instance)
}

// Of many Listens of one text at once, exactly one succeeds, every round.
func TestListensAtOnceOneWins(t *testing.T) {
	for round := 0; round < 50; round++ {
		instance := uniqueText("race")
		var wins, taken atomic.Int32
		var group sync.WaitGroup
		targets := make(chan *dedive.Target, 8)
		for i := 0; i < 8; i++ {
			group.Add(1)
			go func() {
				defer group.Done()
				target, err := dedive.Listen(instance)
				switch {
				case err == nil:
					wins.Add(1)
					targets <- target
				case errors.Is(err, dedive.ErrNameTaken):
					taken.Add(1)
				default:
					t.Error(err)
				}
			}()
		}
		group.Wait()
		close(targets)
		for target := range targets {
			target.Close()
		}
		if wins.Load() != 1 || taken.Load() != 7 {
			t.Fatalf("round %d: %d won, %d taken", round, wins.Load(), taken.Load())
		}
	}
}

func TestInstanceTextsThatNoTargetMayHave(t *testing.T) {
	cases := []struct {
		text   string
		listen error
		send   error
	}{
		{"a/b", dedive.ErrInvalidInstance, dedive.ErrNoTarget},
		{`a\b`, dedive.ErrInvalidInstance, dedive.ErrNoTarget},
		{"a\x00b", dedive.ErrInvalidInstance, dedive.ErrInvalidInstance},
		{strings.Repeat("k", 300), dedive.ErrNameTooLong, dedive.ErrNoTarget},
		{strings.Repeat("k", 1100), dedive.ErrNameTooLong, dedive.ErrNoTarget},
	}
	for _, c := range cases {
		target, err := dedive.Listen(c.text)
		if !errors.Is(err, c.listen) {
			t.Errorf("Listen(%.20q): %v, want %v", c.text, err, c.listen)
		}
		if err == nil {
			target.Close()
		}
		if err := dedive.Send(dedive.Kill, c.text); !errors.Is(err, c.send) {
			t.Errorf("Send(%.20q): %v, want %v", c.text, err, c.send)
		}
	}
	// The waits too: no target has such a text, so none can be said to have ended.
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	for _, text := range []string{"a/b", `a\b`, `\`, "/"} {
		for _, call := range separatorCalls(ctx) {
			if err := call.do(text); !errors.Is(err, dedive.ErrNoTarget) {
				t.Errorf("%s(%q): %v", call.name, text, err)
			}
		}
	}
	if err := dedive.Send(dedive.Request(3), "x"); !errors.Is(err, dedive.ErrInvalidOption) {
		t.Errorf("Send of request 3: %v", err)
	}
	for _, option := range []dedive.Option{dedive.OnInterrupt(func() {}), dedive.Owner("root")} {
		if _, err := dedive.Listen(uniqueText("option"), option); !errors.Is(err, dedive.ErrInvalidOption) {
			t.Errorf("Listen with a sender's option: %v", err)
		}
	}
}

// The Owner option: the listening user, by name or by number, reaches its own target; a
// name of no user is refused before anything is looked at.
func TestOwnerNamesTheUser(t *testing.T) {
	self, err := user.Current()
	if err != nil {
		t.Fatal(err)
	}
	instance := uniqueText("owned")
	target := listen(t, instance)
	for _, who := range []string{self.Username, self.Uid} { // on Windows Uid is the SID
		if err := dedive.Send(dedive.Interrupt, instance, dedive.Owner(who)); err != nil {
			t.Fatalf("Send pinned to %q: %v", who, err)
		}
		if r := next(t, target); r != dedive.Interrupt {
			t.Fatalf("got %v", r)
		}
	}
	// Another user's name for the same target: nothing is set, and neither wait takes it for
	// the target.
	other := "S-1-5-18" // SYSTEM
	if runtime.GOOS != "windows" {
		other = "65534"
		if self.Uid == other {
			other = "65533"
		}
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	for name, err := range map[string]error{
		"Send":       dedive.Send(dedive.Kill, instance, dedive.Owner(other)),
		"WaitForEnd": dedive.WaitForEnd(ctx, instance, dedive.Owner(other)),
		"Stop":       dedive.Stop(ctx, instance, dedive.Owner(other)),
	} {
		if !errors.Is(err, dedive.ErrOtherOwner) {
			t.Errorf("%s pinned to %s: %v", name, other, err)
		}
	}
	for _, who := range []string{"", "no-such-user-dtest", "4294967295", "-1"} {
		pinned := dedive.Owner(who)
		for name, err := range map[string]error{
			"Send":       dedive.Send(dedive.Kill, instance, pinned),
			"WaitForEnd": dedive.WaitForEnd(ctx, instance, pinned),
			"Stop":       dedive.Stop(ctx, instance, pinned),
		} {
			if !errors.Is(err, dedive.ErrInvalidOption) {
				t.Errorf("%s pinned to %q: %v", name, who, err)
			}
		}
	}
	nothingPending(t, target, instance)
}

func TestSendTellsWhatItFound(t *testing.T) {
	err := dedive.Send(dedive.Kill, uniqueText("nothing"))
	var errno syscall.Errno
	if !errors.Is(err, dedive.ErrNoTarget) || !errors.As(err, &errno) || errno == 0 {
		t.Fatalf("no target: %v", err)
	}
	if !strings.Contains(err.Error(), "VQ_KILL_EVENT_go-nothing") {
		t.Errorf("the error does not name its event: %v", err)
	}
}

func TestNotifyContextIsDoneOnKill(t *testing.T) {
	instance := uniqueText("context")
	interrupts := make(chan struct{}, 4)
	ctx, stop, err := dedive.NotifyContext(context.Background(), instance,
		dedive.OnInterrupt(func() { interrupts <- struct{}{} }))
	if err != nil {
		t.Fatal(err)
	}
	defer stop()
	if err := dedive.Send(dedive.Interrupt, instance); err != nil {
		t.Fatal(err)
	}
	select {
	case <-interrupts:
	case <-time.After(10 * time.Second):
		t.Fatal("no interrupt")
	}
	if ctx.Err() != nil {
		t.Fatal("done on an interrupt")
	}
	if err := dedive.Send(dedive.Kill, instance); err != nil {
		t.Fatal(err)
	}
	select {
	case <-ctx.Done():
	case <-time.After(10 * time.Second):
		t.Fatal("not done on kill")
	}
	stop()
	if err := dedive.Send(dedive.Kill, instance); !errors.Is(err, dedive.ErrNoTarget) {
		t.Fatalf("after stop: %v", err)
	}
}

// The command, built from the C sources, reaches a Go target: DEDIVE_COMMAND names it.
func TestTheCommandReachesAGoTarget(t *testing.T) {
	command := os.Getenv("DEDIVE_COMMAND")
	if command == "" {
		t.Skip("DEDIVE_COMMAND does not name the dedive command")
	}
	instance := uniqueText("command")
	target := listen(t, instance)
	for _, c := range []struct {
		signal string
		want   dedive.Request
	}{{"8", dedive.Interrupt}, {"-9", dedive.Kill}} {
		if out, err := exec.Command(command, c.signal, instance).CombinedOutput(); err != nil {
			t.Fatalf("dedive %s: %v %q", c.signal, err, out)
		}
		if r := next(t, target); r != c.want {
			t.Fatalf("dedive %s gave %v", c.signal, r)
		}
	}
	// And finds none once the target is closed.
	target.Close()
	err := exec.Command(command, "9", instance).Run()
	var exit *exec.ExitError
	if !errors.As(err, &exit) || exit.ExitCode() != 2 {
		t.Fatalf("dedive 9 after Close: %v", err)
	}
}

// A target of the C library (the sample target, DEDIVE_SAMPLE_TARGET) and a Go target of one
// text, started at once: exactly one of them wins, every round; Send reaches the C one.
func TestAGoAndACTargetAtOnce(t *testing.T) {
	sample := os.Getenv("DEDIVE_SAMPLE_TARGET")
	if sample == "" {
		t.Skip("DEDIVE_SAMPLE_TARGET does not name the sample target")
	}
	rounds := 40
	if runtime.GOOS == "windows" {
		rounds = 10 // each start of a Windows program under Wine takes a while
	}
	wins := map[string]int{}
	defer func() { t.Logf("won: %v", wins) }()
	for round := 0; round < rounds; round++ {
		instance := uniqueText("c-and-go")
		process := exec.Command(sample, instance)
		if err := process.Start(); err != nil {
			t.Fatal(err)
		}
		t.Cleanup(func() { process.Process.Kill() }) // should a round fail midway
		// About as long as the sample target takes to start, so that each may come first.
		time.Sleep(time.Duration(round%10) * 150 * time.Microsecond)
		target, err := dedive.Listen(instance)
		if err == nil {
			// The C target must fail: its name is taken.
			if status := process.Wait(); status == nil {
				t.Fatalf("round %d: both targets started", round)
			}
			target.Close()
			wins["go"]++
			continue
		}
		if !errors.Is(err, dedive.ErrNameTaken) {
			t.Fatal(err)
		}
		// The C target won: Send ends it.
		deadline := time.Now().Add(10 * time.Second)
		for dedive.Send(dedive.Kill, instance) != nil && time.Now().Before(deadline) {
			time.Sleep(10 * time.Millisecond)
		}
		if err := process.Wait(); err != nil {
			t.Fatalf("round %d: the C target ended with %v", round, err)
		}
		wins["c"]++
	}
}

// The example server, built and run as a user would: it serves, logs an interrupt and goes
// on, and on kill shuts down within its deadline and exits 0. DEDIVE_COMMAND sends.
func TestStoppableServerExample(t *testing.T) {
	command := os.Getenv("DEDIVE_COMMAND")
	server := os.Getenv("DEDIVE_GO_EXAMPLE_SERVER")
	if command == "" || server == "" {
		t.Skip("DEDIVE_COMMAND and DEDIVE_GO_EXAMPLE_SERVER name the command and the built example")
	}
	instance := uniqueText("server")
	process := exec.Command(server, "-instance", instance)
	var logged strings.Builder
	process.Stderr = &logged
	out, err := process.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := process.Start(); err != nil {
		t.Fatal(err)
	}
	defer process.Process.Kill()
	var address string
	if _, err := fmt.Fscanln(out, &address); err != nil {
		t.Fatal(err)
	}
	get := func() error {
		response, err := http.Get("http://" + address + "/")
		if err == nil {
			response.Body.Close()
		}
		return err
	}
	if err := get(); err != nil {
		t.Fatal(err)
	}
	if err := exec.Command(command, "8", instance).Run(); err != nil {
		t.Fatalf("dedive 8: %v", err)
	}
	time.Sleep(100 * time.Millisecond)
	if err := get(); err != nil {
		t.Fatalf("not serving after an interrupt: %v", err)
	}
	if err := exec.Command(command, "9", instance).Run(); err != nil {
		t.Fatalf("dedive 9: %v", err)
	}
	ended := make(chan error, 1)
	go func() { ended <- process.Wait() }()
	select {
	case err := <-ended:
		if err != nil {
			t.Fatalf("ended with %v: %s", err, logged.String())
		}
	case <-time.After(10 * time.Second):
		t.Fatal("still running 10 s after a kill")
	}
	for _, line := range []string{"interrupt: going on", "kill: shutting down"} {
		if !strings.Contains(logged.String(), line) {
			t.Errorf("the log lacks %q: %s", line, logged.String())
		}
	}
}

func TestWaitForEndAndStop(t *testing.T) {
	ctx := context.Background()
	absent := uniqueText("absent")
	if err := dedive.WaitForEnd(ctx, absent); err != nil {
		t.Fatalf("no target: %v", err)
	}
	if err := dedive.Stop(ctx, absent); !errors.Is(err, dedive.ErrNoTarget) {
		t.Fatalf("Stop of no target: %v", err)
	}
	// A target that closes 300 ms after its kill: Stop returns once it has, never before.
	instance := uniqueText("ends")
	target := listen(t, instance)
	go func() {
		if r := <-target.Requests(); r == dedive.Kill {
			time.Sleep(300 * time.Millisecond)
			target.Close()
		}
	}()
	before := time.Now()
	if err := dedive.Stop(ctx, instance); err != nil {
		t.Fatal(err)
	}
	if waited := time.Since(before); waited < 300*time.Millisecond {
		t.Fatalf("Stop returned after %v, before the target closed", waited)
	}
	// One that takes the kill and goes on: the context's deadline, never before it (the
	// context is done when Stop returns; when that is, is the Go runtime's timers' say).
	staying := uniqueText("stays")
	listen(t, staying)
	deadline, cancel := context.WithTimeout(ctx, 200*time.Millisecond)
	defer cancel()
	err := dedive.Stop(deadline, staying)
	if !errors.Is(err, dedive.ErrTimedOut) || !errors.Is(err, context.DeadlineExceeded) {
		t.Fatalf("Stop of a target that goes on: %v", err)
	}
	if deadline.Err() == nil {
		t.Fatal("Stop timed out before its context was done")
	}
}

// The sample target, a C program, ends on a kill: Stop returns with its end.
func TestStopEndsACTarget(t *testing.T) {
	sample := os.Getenv("DEDIVE_SAMPLE_TARGET")
	if sample == "" {
		t.Skip("DEDIVE_SAMPLE_TARGET does not name the sample target")
	}
	instance := uniqueText("c-stop")
	started(t, exec.Command(sample, instance)) // it says something once its events stand
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	if err := dedive.Stop(ctx, instance); err != nil {
		t.Fatal(err)
	}
	if err := dedive.Send(dedive.Kill, instance); !errors.Is(err, dedive.ErrNoTarget) {
		t.Fatalf("after Stop: %v", err)
	}
}

// On Windows a global target is reached in the global scope only; on POSIX the scope
// changes nothing.
func TestTheGlobalScope(t *testing.T) {
	instance := uniqueText("global")
	target := listen(t, instance, dedive.Global())
	if err := dedive.Send(dedive.Kill, instance, dedive.Global()); err != nil {
		t.Fatal(err)
	}
	if r := next(t, target); r != dedive.Kill {
		t.Fatalf("got %v", r)
	}
	err := dedive.Send(dedive.Kill, instance)
	if runtime.GOOS == "windows" && !errors.Is(err, dedive.ErrNoTarget) {
		t.Fatalf("a session Send reached a global target: %v", err)
	}
	if runtime.GOOS != "windows" && err != nil {
		t.Fatalf("POSIX has one scope: %v", err)
	}
}

// A Go target stopped while each of its closes is made 200 ms late (strace), its kill FIFO's
// last: Stop returns once the lock is let go too, and a new target starts at once.
// DEDIVE_GO_TARGET names the package's conformance target.
func TestANewTargetStartsAsSoonAsTheStoppedOneHasEnded(t *testing.T) {
	program := os.Getenv("DEDIVE_GO_TARGET")
	strace, err := exec.LookPath("strace")
	if program == "" || err != nil || runtime.GOOS == "windows" {
		t.Skip("needs DEDIVE_GO_TARGET and strace")
	}
	instance := uniqueText("restart")
	process := exec.Command(strace, "-f", "-qq", "-o", os.DevNull, "-e",
		"inject=close:delay_enter=200000", program)
	process.Env = append(os.Environ(), "DEDIVE_INSTANCE="+instance)
	if ready := started(t, process); ready != "ready" {
		t.Fatalf("the target said %q", ready)
	}
	ctx, cancel := context.WithTimeout(context.Background(), 20*time.Second)
	defer cancel()
	if err := dedive.Stop(ctx, instance); err != nil {
		t.Fatal(err)
	}
	listen(t, instance)
}

// A target restarted the moment it took the kill, as a supervisor restarts one: Stop returns
// with the end of the target that took its kill, and never waits for its successor. Stop
// runs in a helper whose every write is followed by 200 ms (strace), so that the successor
// stands before Stop could look again.
func TestStopWaitsForTheTargetThatTookItsKill(t *testing.T) {
	strace, err := exec.LookPath("strace")
	if err != nil || runtime.GOOS == "windows" {
		t.Skip("needs strace")
	}
	for round := 0; round < 3; round++ {
		instance := uniqueText("successor")
		first := listen(t, instance)
		successors := make(chan *dedive.Target, 1)
		go func() {
			if r := <-first.Requests(); r != dedive.Kill {
				successors <- nil
				return
			}
			first.Close()
			successor, err := dedive.Listen(instance)
			if err != nil {
				t.Error(err)
			}
			successors <- successor
		}()
		stop := helper(strace, "stop", "-f", "-qq", "-o", os.DevNull, "-e",
			"inject=write:delay_exit=200000", os.Args[0], instance, "5000")
		said, err := stop.CombinedOutput()
		successor := <-successors
		if successor == nil {
			t.Fatalf("round %d: no successor (Stop said %q)", round, said)
		}
		successor.Close()
		if err != nil || string(said) != "ended\n" {
			t.Fatalf("round %d: Stop said %q (%v)", round, said, err)
		}
	}
}

// A wait that looks at any moment of a target's close returns nil only once a new Listen of
// the text succeeds. The target is a helper whose every unlink is followed by 200 ms
// (strace), so that the waiter looks between each of its steps.
func TestAWaitThatSaysEndedLetsATargetStart(t *testing.T) {
	program := os.Getenv("DEDIVE_GO_TARGET")
	strace, err := exec.LookPath("strace")
	if program == "" || err != nil || runtime.GOOS == "windows" {
		t.Skip("needs DEDIVE_GO_TARGET and strace")
	}
	done, cancel := context.WithCancel(context.Background())
	cancel() // each wait only looks
	for round := 0; round < 3; round++ {
		instance := uniqueText("late-waiter")
		process := exec.Command(strace, "-f", "-qq", "-o", os.DevNull, "-e",
			"inject=unlinkat:delay_exit=200000", program)
		process.Env = append(os.Environ(), "DEDIVE_INSTANCE="+instance)
		if ready := started(t, process); ready != "ready" {
			t.Fatalf("the target said %q", ready)
		}
		if err := dedive.Send(dedive.Kill, instance); err != nil {
			t.Fatal(err)
		}
		deadline := time.Now().Add(20 * time.Second)
		for {
			err := dedive.WaitForEnd(done, instance)
			if err == nil {
				break
			}
			if !errors.Is(err, dedive.ErrTimedOut) || time.Now().After(deadline) {
				t.Fatalf("round %d: %v", round, err)
			}
		}
		target, err := dedive.Listen(instance)
		if err != nil {
			t.Fatalf("round %d: a Listen once the wait said ended: %v", round, err)
		}
		target.Close()
	}
}
