/* The dedive protocol on Windows, version 1.1 (doc/protocol.md, sections 3 and 5.1), as
 * libdedive builds it (libdedive/claim_windows.cpp, libdedive/events_windows.cpp,
 * libdedive/send_windows.cpp): one event's name, the event objects it may name (each alive
 * while any handle to it is open), and the liveness pipe, which only a target's own process
 * holds. Processes: CREATORS creators of one instance text, each of which may crash at any
 * step; SENDERS senders; and a process granted the right to set, which opens the event
 * whenever it can, holds it for ever, and sets it.
 *
 * Past faults, put back one at a time with -D:
 *   V1_SENDER     the sender sets whatever event it opens, as version 1 does
 *   NO_TAKEOVER   a creator refuses a marked event that a dead target left, as version 1 does
 */

#ifndef CREATORS
#define CREATORS 3
#endif
#ifndef SENDERS
#define SENDERS 2
#endif
#ifndef CRASHES
#define CRASHES 2
#endif

#define NONE 0
#define MAXE 8

byte name = NONE;          /* the event object under the name */
byte handles[MAXE + 1];    /* open handles to each event: the object lives while any is */
bool marked[MAXE + 1];     /* made by a 1.1 target: its DACL carries the mark */
bool set[MAXE + 1];
byte events = 0;
byte pipe = NONE;          /* the creator that holds the liveness pipe */

bool alive[CREATORS + 1];
bool target[CREATORS + 1];
byte crashes = 0;

#define PROPERTY(holds, words) \
  if \
  :: (holds) \
  :: else -> printf("property violated: "); printf(#words); printf("\n"); assert(false) \
  fi

#define CRASH_POINT \
  if \
  :: atomic { crashes < CRASHES -> crashes++ }; goto crash \
  :: true \
  fi

/* A handle closed: the last one takes the object, and its name, away. */
inline close_handle(e) {
  handles[e]--;
  if
  :: handles[e] == 0 -> set[e] = false; if :: name == e -> name = NONE :: else fi
  :: else
  fi
}

proctype Creator(byte me) {
  byte e = NONE;
  bool piped = false;
  bool opened = false;
  bool existed = false;
  byte c;
  alive[me] = true;
  /* CreateNamedPipeW(FILE_FLAG_FIRST_PIPE_INSTANCE) */
  atomic {
    if
    :: pipe == NONE -> pipe = me; piped = true
    :: else ->
       PROPERTY(alive[pipe] && pipe != me,
                no lock-out: a create is refused only by a live target or creator);
       goto leave
    fi
  }
  CRASH_POINT;
  /* CreateEventW: a new event, or the existing one with ERROR_ALREADY_EXISTS */
  atomic {
    if
    :: name == NONE -> events++; e = events; name = e; marked[e] = true; handles[e] = 1;
       opened = true
    :: else -> e = name; handles[e]++; opened = true; existed = true
    fi
  }
  if
  :: existed ->
     /* it existed: marked, a dead target's, since the pipe is this creator's */
#ifdef NO_TAKEOVER
     atomic {
       PROPERTY(false, no lock-out: a create is refused only by a live target or creator);
       goto leave
     }
#else
     atomic {
       if
       :: marked[e] -> set[e] = false   /* ResetEvent, then its own DACL */
       :: else -> goto leave
       fi
     }
#endif
  :: else
  fi;
  CRASH_POINT;
  atomic {
    c = 1;
    do
    :: c <= CREATORS ->
       PROPERTY(c == me || !target[c], at most one live target per instance text); c++
    :: else -> break
    od;
    target[me] = true
  }
  do
  :: atomic { set[e] -> set[e] = false }    /* take: WaitForMultipleObjects, ResetEvent */
  :: break                                  /* close */
  :: atomic { crashes < CRASHES -> crashes++ }; goto crash
  od;
  /* close: the interrupt event (not modelled), the pipe, then the kill event's handle, so that
   * a waiter for the end finds the pipe gone while a new creator may take over the event */
  atomic {
    target[me] = false;
    pipe = NONE;
    piped = false
  }
leave:
crash:
  /* what is left; a crash lets go of all at once */
  atomic {
    target[me] = false;
    if
    :: opened -> close_handle(e)
    :: else
    fi;
    if
    :: piped -> pipe = NONE
    :: else
    fi;
    alive[me] = false
  }
}

/* OpenEventW(EVENT_MODIFY_STATE); WaitNamedPipeW; if no pipe, the mark (READ_CONTROL); then
 * SetEvent. Its own handle keeps the event alive while it works. */
proctype Sender() {
  byte e;
  bool live;
  atomic {
    e = name;
    if
    :: e == NONE -> goto done   /* no target */
    :: else -> handles[e]++
    fi
  }
  atomic {
#ifdef V1_SENDER
    live = true;
#else
    live = pipe != NONE || !marked[e];
#endif
    PROPERTY(!live || (pipe != NONE && alive[pipe]) || !marked[e],
             a set is reported only if a live target holds the liveness pipe when the sender looks)
  }
  if
  :: live -> set[e] = true
  :: else                        /* a dead target's event, which another process holds */
  fi;
  atomic { close_handle(e) }
done:
  skip
}

/* Granted the right to set: opens the event whenever one stands, holds it, sets it. */
proctype Granted() {
  byte e = NONE;
  do
  :: atomic { e == NONE && name != NONE -> e = name; handles[e]++ }
  :: atomic { e != NONE -> set[e] = true }
  :: break
  od
}

init {
  byte i;
  atomic {
    i = 1;
    do
    :: i <= CREATORS -> run Creator(i); i++
    :: else -> break
    od;
    i = 0;
    do
    :: i < SENDERS -> run Sender(); i++
    :: else -> break
    od;
    run Granted()
  }
}
