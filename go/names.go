package dedive

import "strings"

// The base names of the events, which the instance text follows after "_".
const (
	killBase      = "VQ_KILL_EVENT"
	interruptBase = "VQ_INTERRUPT_EVENT"
	// The longest event name, in bytes, that dedive takes on its command line.
	longestName = 1023
)

func eventName(r Request, instance string) string {
	base := killBase
	if r == Interrupt {
		base = interruptBase
	}
	if instance == "" {
		return base
	}
	return base + "_" + instance
}

// targetNames gives the kill and the interrupt event's names of a target, or the error of an
// instance text that no target may have: "/" would take a POSIX event's path out of its
// folder, "\" names a Windows object namespace, and both are refused on every platform.
func targetNames(prefix, instance string) ([2]string, error) {
	names := [2]string{prefix + eventName(Kill, instance), prefix + eventName(Interrupt, instance)}
	if strings.ContainsAny(instance, "/\\\x00") {
		return names, ErrInvalidInstance
	}
	// The interrupt event's name is the longer one.
	if len(names[1]) > longestName || !opensAsEventName(names[1]) {
		return names, ErrNameTooLong
	}
	return names, nil
}
