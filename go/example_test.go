package dedive_test

import (
	"context"
	"errors"
	"fmt"
	"log"
	"os"
	"os/user"
	"time"

	"dedive"
)

// A worker that stops its current job on each interrupt and ends on a kill.
func ExampleListen() {
	instance := fmt.Sprintf("example-worker-%d", os.Getpid())
	target, err := dedive.Listen(instance)
	if err != nil {
		log.Fatal(err)
	}
	defer target.Close()

	// What `dedive 8 example-worker-PID` and then `dedive 9 example-worker-PID` would do.
	dedive.Send(dedive.Interrupt, instance)
	for request := range target.Requests() {
		fmt.Println(request)
		if request == dedive.Kill {
			break
		}
		dedive.Send(dedive.Kill, instance)
	}
	// Output:
	// interrupt
	// kill
}

// A program whose context ends on a kill, as with signal.NotifyContext.
func ExampleNotifyContext() {
	instance := fmt.Sprintf("example-service-%d", os.Getpid())
	ctx, stop, err := dedive.NotifyContext(context.Background(), instance)
	if err != nil {
		log.Fatal(err)
	}
	defer stop()

	dedive.Send(dedive.Kill, instance) // as `dedive 9 example-service-PID` would
	<-ctx.Done()
	fmt.Println("shutting down")
	// Output: shutting down
}

// A supervisor's request, told apart by what it found.
func ExampleSend() {
	err := dedive.Send(dedive.Kill, fmt.Sprintf("example-absent-%d", os.Getpid()))
	switch {
	case err == nil:
		fmt.Println("asked to end")
	case errors.Is(err, dedive.ErrNoTarget):
		fmt.Println("not running")
	case errors.Is(err, dedive.ErrAccessDenied):
		fmt.Println("not ours to stop")
	default:
		fmt.Println(err)
	}
	// Output: not running
}

// A supervisor that asks a worker to end and gives it ten seconds to do so.
func ExampleStop() {
	instance := fmt.Sprintf("example-stopped-%d", os.Getpid())
	target, err := dedive.Listen(instance)
	if err != nil {
		log.Fatal(err)
	}
	go func() { // the worker: it ends on kill
		<-target.Requests()
		target.Close()
	}()

	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	switch err := dedive.Stop(ctx, instance); {
	case err == nil:
		fmt.Println("ended")
	case errors.Is(err, dedive.ErrTimedOut):
		fmt.Println("still running: end it by force")
	default:
		fmt.Println(err)
	}
	// Output: ended
}

// A supervisor that knows whom its worker runs as: an object of anyone else's under the
// worker's name is never taken for the worker.
func ExampleOwner() {
	instance := fmt.Sprintf("example-owned-%d", os.Getpid())
	target, err := dedive.Listen(instance)
	if err != nil {
		log.Fatal(err)
	}
	defer target.Close()

	worker, err := user.Current() // the user the worker runs as
	if err != nil {
		log.Fatal(err)
	}
	switch err := dedive.Send(dedive.Kill, instance, dedive.Owner(worker.Username)); {
	case err == nil:
		fmt.Println("asked to end:", <-target.Requests())
	case errors.Is(err, dedive.ErrOtherOwner):
		fmt.Println("another user holds the worker's name")
	default:
		fmt.Println(err)
	}
	// Output: asked to end: kill
}
