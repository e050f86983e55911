/* The dedive protocol on POSIX, version 1.3, as libdedive builds it (doc/protocol.md,
 * section 4): the kill and the interrupt event's names in the events' folder, the lock
 * file's name, and the objects they may name. Processes: CREATORS creators of one instance
 * text, each of which may crash at any step (losing every descriptor and lock); SENDERS
 * senders and a waiter for the target's end, each pinned to the target's user; a stop (the
 * kill set, then the end of the target that took it watched); a user granted the right to
 * set, who opens the FIFOs for writing and takes every lock that user can; and another user
 * with no right at all, who at any moment makes what the system lets it make under any
 * free name (a FIFO it reads or not, a file or a directory, a lock file it holds locked) and
 * holds it. model/README.md maps each step to its system call.
 *
 * Faults, put back one at a time with -D:
 *   READS_STALE      the replacer opens a dead FIFO for reading while it replaces it (0.3.0)
 *   SHARED_LOCK      creators take turns by a lock that the granted user can take (0.3.0)
 *   UNLOCKED         no lock: creators judge a dead target's FIFO by its reader alone (0.2.0)
 *   UNLINK_REPLACE   a dead target's FIFO is removed, then made again: the name is free in
 *                    between (0.4.0)
 *   STOP_REOPENS     a stop opens the kill FIFO again by its name to wait (0.4.0)
 *   CLOSE_ORDER      a close removes the kill FIFO's name before the lock file's (0.4.0)
 *   PUBLISH_EARLY    a create opens each FIFO for reading as it makes it (0.4.0)
 */

#ifndef CREATORS
#define CREATORS 2
#endif
#ifndef SENDERS
#define SENDERS 1
#endif
#ifndef CRASHES
#define CRASHES 1
#endif

#define NONE 0
#define GRANTED 200     /* the granted user, as a holder of a lock */
#define OTHER 201       /* the other user, as a holder of a lock */
#define MAXO 9          /* objects: 1 .. MAXO */
#define FIFO 1
#define FILE 2          /* a regular file, a directory, anything that is no FIFO */
#define KILL 0
#define INTERRUPT 1

byte names[2];                  /* what each event's name holds */
byte lock_name = NONE;          /* what the lock file's name holds */
byte kind[MAXO + 1];
bool foreign[MAXO + 1];         /* the other user's */
byte maker[MAXO + 1];           /* the creator that made each FIFO; 0: a dead target, or other */
byte readers[MAXO + 1];         /* read ends its maker holds */
byte others[MAXO + 1];          /* read ends anyone else holds */
bool pending[MAXO + 1];         /* a byte written and not yet read */
byte holder[MAXO + 1];          /* who holds each file's flock */
bool in_replace[MAXO + 1];      /* the other user made it while a creator replaced the name */
byte objects = 0;

bool alive[CREATORS + 1];       /* a creator running: creating, or a target */
bool target[CREATORS + 1];      /* a creator that reported success and has not closed */
bool closing[CREATORS + 1];     /* a target in its close */
bool told_ok[CREATORS + 1];     /* a sender was told OK for a FIFO of a creator not yet a target */
bool replacing[2];              /* a creator is between finding a dead FIFO and having its own */
byte crashes = 0;

/* The properties, each checked where it could first go wrong; a violation says its name
 * (spin -t replays it) before the assertion fails. */
#define PROPERTY(holds, words) \
  if \
  :: (holds) \
  :: else -> printf("property violated: "); printf(#words); printf("\n"); assert(false) \
  fi

/* A crash, at most CRASHES in a run: everything the process holds is let go at once. */
#define CRASH_POINT \
  if \
  :: atomic { crashes < CRASHES -> crashes++ }; goto crash \
  :: true \
  fi

inline new_object(o, k) {
  objects++; o = objects; kind[o] = k
}

/* What may refuse a create: a live process of this user's (a target, or a creator at work,
 * holding the lock or the name), or what the other user made under a name while no
 * creator was replacing it: a name held while no target of it lives, which is inherent. */
inline refused_by(who, o) {
  PROPERTY(who == OTHER && !in_replace[o] ||
           (who >= 1 && who <= CREATORS && who != me && alive[who]),
           no lock-out: a create is refused only by a live process of its user or by a name the other user held while no target lived)
}

/* Whether a closing target still holds a name that a new create would need. */
#define HOLDS_NAME(c) \
  (closing[c] && alive[c] && \
   (lock_name != NONE && holder[lock_name] == c || \
    names[KILL] != NONE && maker[names[KILL]] == c && readers[names[KILL]] > 0 || \
    names[INTERRUPT] != NONE && maker[names[INTERRUPT]] == c && readers[names[INTERRUPT]] > 0))

inline release_read(o) {
  readers[o]--;
  if :: readers[o] + others[o] == 0 -> pending[o] = false :: else fi
}

inline release_all() {
  if :: opened[KILL] -> release_read(f[KILL]); opened[KILL] = false :: else fi;
  if :: opened[INTERRUPT] -> release_read(f[INTERRUPT]); opened[INTERRUPT] = false :: else fi;
  if
  :: probing -> others[g]--; if :: readers[g] + others[g] == 0 -> pending[g] = false :: else fi;
     probing = false
  :: else
  fi;
  if :: lk != NONE && holder[lk] == me -> holder[lk] = NONE :: else fi
}

/* Removes the event's name while it is this creator's FIFO. */
inline remove_name(e) {
  if :: f[e] != NONE && names[e] == f[e] -> names[e] = NONE :: else fi
}

proctype Creator(byte me) {
  byte lk = NONE;          /* the lock object it holds */
  byte f[2];               /* its FIFOs */
  bool opened[2];          /* it holds that FIFO's read end */
  byte g = NONE;           /* the FIFO it looks at under a name */
  bool probing = false;    /* it holds another FIFO's read end (READS_STALE) */
  byte e = KILL;
  byte tries = 0;
  byte p;
  byte c;
  alive[me] = true;
#ifndef UNLOCKED
lock:
  /* open(lock, O_RDONLY | O_CREAT | O_NOFOLLOW ...): the file that stands, or a new one */
  atomic {
    if
    :: lock_name == NONE -> new_object(lock_name, FILE)
    :: else
    fi;
    lk = lock_name
  }
  CRASH_POINT;
  /* fstat: a file of its own user; flock(LOCK_EX | LOCK_NB) */
  atomic {
    if
    :: foreign[lk] || kind[lk] != FILE -> refused_by(OTHER, lk); lk = NONE; goto refused
    :: holder[lk] == NONE -> holder[lk] = me
    :: else -> refused_by(holder[lk], lk); lk = NONE; goto refused
    fi
  }
  CRASH_POINT;
  /* lstat(lock): still the file it locked? */
  if
  :: lock_name != lk ->
     holder[lk] = NONE; lk = NONE; tries++;
     if
     :: tries < 2 -> goto lock
     :: else -> goto refused
     fi
  :: else
  fi;
#endif
make:
  CRASH_POINT;
  /* mkfifo(path, 0600) */
  atomic {
    if
    :: names[e] == NONE -> new_object(f[e], FIFO); maker[f[e]] = me; names[e] = f[e]; goto made
    :: else -> g = names[e]
    fi
  }
  /* EEXIST: lstat(path), and what it shows; gone meanwhile: made again */
  atomic {
    g = names[e];
    if
    :: g == NONE -> goto make
    :: foreign[g] || kind[g] != FIFO -> refused_by(OTHER, g); g = NONE; goto refused
    :: else
    fi
  }
  CRASH_POINT;
  /* open(path, O_WRONLY | O_NONBLOCK): a probe for a reader, of what the path names now */
  atomic {
    if
    :: names[e] != g -> g = NONE; goto make
    :: readers[g] + others[g] > 0 -> refused_by(maker[g], g); g = NONE; goto refused
    :: else -> replacing[e] = true
    fi
  }
#ifdef READS_STALE
  others[g]++; probing = true;
  CRASH_POINT;
#endif
#ifdef UNLINK_REPLACE
  CRASH_POINT;
  /* unlink(path), then mkfifo again */
  atomic {
    PROPERTY(maker[g] == NONE || !alive[maker[g]],
             a name is removed only by its maker or by the replacer of a dead maker);
    if :: names[e] == g -> names[e] = NONE :: else fi
  }
#ifdef READS_STALE
  others[g]--; probing = false;
#endif
  g = NONE;
  goto make;
#else
  /* mkfifo under a private name, chmod, then rename over the dead one's */
  atomic { new_object(p, FIFO); maker[p] = me }
  CRASH_POINT;
  atomic {
    if
    :: names[e] != NONE && foreign[names[e]] ->
       /* what the other user made there since: a sticky folder refuses the rename */
       refused_by(OTHER, names[e]); goto failed
    :: else ->
       PROPERTY(names[e] == NONE || maker[names[e]] == NONE || !alive[maker[names[e]]],
                a name is removed only by its maker or by the replacer of a dead maker);
       names[e] = p; f[e] = p; p = NONE
    fi
  }
#ifdef READS_STALE
  others[g]--; probing = false;
#endif
  g = NONE;
#endif
made:
  replacing[e] = false;
  CRASH_POINT;
  /* chmod(path, mode) */
#ifdef PUBLISH_EARLY
  atomic {
    if
    :: names[e] != f[e] -> goto failed
    :: else -> readers[f[e]]++; opened[e] = true
    fi
  }
  CRASH_POINT;
#endif
  if
  :: e == KILL -> e = INTERRUPT; goto make
  :: else
  fi;
#ifndef PUBLISH_EARLY
  /* open(path, O_RDWR | O_NONBLOCK) and fstat that it is what it made, kill first */
  e = KILL;
  do
  :: atomic {
       if
       :: names[e] != f[e] -> goto failed
       :: else -> readers[f[e]]++; opened[e] = true
       fi
     };
     if
     :: e == KILL -> e = INTERRUPT; CRASH_POINT
     :: else -> break
     fi
  od;
  CRASH_POINT;
#endif
  /* success: the only target of its text, and its FIFOs are what the names hold */
  atomic {
    c = 1;
    do
    :: c <= CREATORS ->
       PROPERTY(c == me || !target[c], at most one live target per instance text); c++
    :: else -> break
    od;
    PROPERTY(names[KILL] == f[KILL] && names[INTERRUPT] == f[INTERRUPT],
             a create that reports success is the target);
    target[me] = true
  }
  do
  :: atomic { pending[f[KILL]] -> pending[f[KILL]] = false }
  :: atomic { pending[f[INTERRUPT]] -> pending[f[INTERRUPT]] = false }
  :: break                                         /* close */
  :: atomic { crashes < CRASHES -> crashes++ }; goto crash
  od;
  /* close: no longer a target; the interrupt FIFO's name, the lock file's, and the kill
   * FIFO's last; then the interrupt FIFO's read end, the lock, and the kill FIFO's read end */
  atomic { target[me] = false; closing[me] = true; remove_name(INTERRUPT) }
#ifdef CLOSE_ORDER
  atomic { remove_name(KILL) }
  atomic { if :: lk != NONE && lock_name == lk -> lock_name = NONE :: else fi }
#else
  atomic { if :: lk != NONE && lock_name == lk -> lock_name = NONE :: else fi }
  atomic { remove_name(KILL) }
#endif
  atomic { release_read(f[INTERRUPT]); opened[INTERRUPT] = false }
  atomic { if :: lk != NONE && holder[lk] == me -> holder[lk] = NONE :: else fi }
  goto crash;
failed:
refused:
  /* a create that fails: no sender was told it set an event of it */
  PROPERTY(!told_ok[me], no OK for a create that fails);
  atomic { remove_name(INTERRUPT); remove_name(KILL) }
  atomic { if :: lk != NONE && lock_name == lk -> lock_name = NONE :: else fi }
crash:
  /* a crash, and the end of a close, let go of every descriptor at once */
  atomic {
    release_all();
    target[me] = false;
    closing[me] = false;
    alive[me] = false
  }
}

/* lstat, open(O_WRONLY | O_NONBLOCK | O_NOFOLLOW), fstat, write one byte, pinned to the
 * target's user: another user's FIFO is OTHER_OWNER, never opened. A set is reported only
 * while its FIFO's maker holds it open for reading. */
proctype Sender() {
  byte g;
  byte e;
  if :: e = KILL :: e = INTERRUPT fi;
  g = names[e];
  if
  :: g == NONE || kind[g] != FIFO || foreign[g] -> goto done
  :: else
  fi;
  atomic {
    if
    :: readers[g] + others[g] > 0 ->
       pending[g] = true;
       PROPERTY(readers[g] > 0, no OK unless a live target of the text reads the FIFO);
       if :: !target[maker[g]] -> told_ok[maker[g]] = true :: else fi
    :: else                                     /* ENXIO or EPIPE: no target, not set */
    fi
  }
done:
  skip
}

/* The moment a wait says the target ended: no closing target still holds a name (of those
 * that it may have been: any, when it found none; the one it watched, when it saw it go,
 * for a later target took the name meanwhile). */
inline ended_then_creates(first, last) {
  c = first;
  do
  :: c <= last ->
     PROPERTY(!HOLDS_NAME(c), a wait that says the target ended means a create then succeeds);
     c++
  :: else -> break
  od
}

/* A wait for the target's end, pinned: the kill FIFO's write end, held until it has no
 * reader; no FIFO, or none that anyone reads, has ended. Once it says so, a create of the
 * text succeeds unless another creator holds the name by then. */
proctype Waiter() {
  byte w;
  byte c;
  bool watching = false;
  atomic {
    w = names[KILL];
    if
    :: w == NONE || kind[w] == FIFO && !foreign[w] && readers[w] + others[w] == 0 ->
       ended_then_creates(1, CREATORS)
    :: kind[w] != FIFO || foreign[w] -> skip
    :: else -> watching = true
    fi
  }
  if
  :: watching -> atomic { readers[w] + others[w] == 0 -> ended_then_creates(maker[w], maker[w]) }
  :: else
  fi
}

/* A stop, pinned: it sets the kill event, then watches the end of the target that took it,
 * on the descriptor it wrote to. */
proctype Stop() {
  byte g;
  byte w;
  byte taker;
  g = names[KILL];
  if
  :: g == NONE || kind[g] != FIFO || foreign[g] -> goto done
  :: else
  fi;
  atomic {
    if
    :: readers[g] + others[g] > 0 ->
       pending[g] = true;
       PROPERTY(readers[g] > 0, no OK unless a live target of the text reads the FIFO);
       if :: !target[maker[g]] -> told_ok[maker[g]] = true :: else fi;
       taker = maker[g]; w = g
    :: else -> goto done
    fi
  }
#ifdef STOP_REOPENS
  /* closes, then opens the kill FIFO again by its name */
  atomic {
    w = names[KILL];
    if
    :: w == NONE || kind[w] != FIFO || foreign[w] || readers[w] + others[w] == 0 -> goto ended
    :: else
    fi
  }
#endif
  do
  :: atomic { readers[w] + others[w] == 0 -> break }
  :: atomic {
       !alive[taker] && readers[w] + others[w] > 0 ->
       PROPERTY(false, a stop waits for the end of the target that took its kill and no other)
     }
  od;
ended:
  PROPERTY(!alive[taker], a stop that says its target ended means the target that took its kill has ended);
done:
  skip
}

/* The granted user may open the FIFOs for writing and set them, like a sender, and takes
 * every lock it can open: a lock on a FIFO it may write to (SHARED_LOCK), never the lock
 * file, which is 0600 and its owner's. */
proctype Granted() {
  do
  :: atomic {
       names[KILL] != NONE && kind[names[KILL]] == FIFO &&
       readers[names[KILL]] + others[names[KILL]] > 0 -> pending[names[KILL]] = true
     }
  :: atomic {
       names[INTERRUPT] != NONE && kind[names[INTERRUPT]] == FIFO &&
       readers[names[INTERRUPT]] + others[names[INTERRUPT]] > 0 -> pending[names[INTERRUPT]] = true
     }
#ifdef SHARED_LOCK
  :: atomic {
       lock_name != NONE && !foreign[lock_name] && holder[lock_name] == NONE ->
       holder[lock_name] = GRANTED
     }
#endif
  :: break
  od
}

/* The other user, once: under a free name, a FIFO it reads or not, or a file; under the
 * lock file's name, a file it holds locked. It keeps it. */
proctype Other() {
  byte o;
  byte e;
  atomic {
    if
    :: e = KILL :: e = INTERRUPT
    fi;
    if
    :: names[e] == NONE ->
       if
       :: new_object(o, FIFO); others[o] = 1
       :: new_object(o, FIFO)
       :: new_object(o, FILE)
       fi;
       foreign[o] = true; in_replace[o] = replacing[e]; names[e] = o
    :: lock_name == NONE ->
       new_object(o, FILE); foreign[o] = true; holder[o] = OTHER; lock_name = o
    :: true
    fi
  }
}

init {
  byte i;
  atomic {
    /* What the folder holds first: nothing, or a dead target's FIFOs; and a lock file that a
     * dead target left, or none. */
    if
    :: skip
    :: new_object(names[KILL], FIFO); new_object(names[INTERRUPT], FIFO)
    fi;
    if
    :: skip
    :: new_object(lock_name, FILE)
    fi;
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
#ifndef NO_ENDS
    run Waiter();
    run Stop();
#endif
#ifndef NO_OTHERS
    run Granted();
    run Other();
#endif
    skip
  }
}
