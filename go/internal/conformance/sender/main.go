// Command sender is the package's Send behind the dedive command's interface, for
// dedive-conformance: "sender 9|8 [TEXT]" exits 0 when it set the event and 2 when it did
// not, and 1 for an unusable command line.
package main

import (
	"fmt"
	"os"

	"dedive"
)

func main() {
	if len(os.Args) < 2 || len(os.Args) > 3 {
		fmt.Fprintln(os.Stderr, "usage: sender 9|8 [TEXT]")
		os.Exit(1)
	}
	request := dedive.Kill
	switch os.Args[1] {
	case "9":
	case "8":
		request = dedive.Interrupt
	default:
		fmt.Fprintln(os.Stderr, "usage: sender 9|8 [TEXT]")
		os.Exit(1)
	}
	instance := ""
	if len(os.Args) == 3 {
		instance = os.Args[2]
	}
	if err := dedive.Send(request, instance); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
}
