// Command target is the package's target as dedive-conformance speaks to one: it becomes the
// target of DEDIVE_INSTANCE, prints "ready", a line for each request it takes, and exits 0
// once it took kill; "taken" and status 3 when the name is taken.
package main

import (
	"errors"
	"fmt"
	"os"

	"dedive"
)

func main() {
	target, err := dedive.Listen(os.Getenv("DEDIVE_INSTANCE"))
	if errors.Is(err, dedive.ErrNameTaken) {
		fmt.Println("taken")
		os.Exit(3)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	fmt.Println("ready")
	for request := range target.Requests() {
		fmt.Println(request)
		if request == dedive.Kill {
			break
		}
	}
	if err := target.Close(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
}
