// Command stoppable-server is an HTTP server that dedive stops gracefully: `dedive 9 TEXT`
// makes it finish the requests it is serving, within a deadline, and exit 0; `dedive 8
// TEXT` is logged, and it goes on serving.
//
//	stoppable-server -instance web-1 -listen 127.0.0.1:8080
package main

import (
	"context"
	"errors"
	"flag"
	"fmt"
	"log"
	"net"
	"net/http"
	"os"
	"time"

	"dedive"
)

func main() {
	instance := flag.String("instance", "web-1", "the instance text that dedive names")
	address := flag.String("listen", "127.0.0.1:0", "the address to serve on")
	flag.Parse()

	ctx, stop, err := dedive.NotifyContext(context.Background(), *instance,
		dedive.OnInterrupt(func() { log.Print("interrupt: going on") }))
	if err != nil {
		log.Fatal(err)
	}
	defer stop()

	listener, err := net.Listen("tcp", *address)
	if err != nil {
		log.Fatal(err)
	}
	server := &http.Server{Handler: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		fmt.Fprintln(w, "hello")
	})}
	served := make(chan error, 1)
	go func() { served <- server.Serve(listener) }()
	// The address on standard output, for whoever started it.
	fmt.Println(listener.Addr())

	select {
	case <-ctx.Done(): // dedive 9
	case err := <-served:
		log.Fatal(err)
	}
	log.Print("kill: shutting down")
	shutdown, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	if err := server.Shutdown(shutdown); err != nil {
		log.Fatal(err)
	}
	if err := <-served; !errors.Is(err, http.ErrServerClosed) {
		log.Fatal(err)
	}
	stop()
	os.Exit(0)
}
