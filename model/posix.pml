/* The dedive protocol on POSIX, version 1, as libdedive builds it (doc/protocol.md, section 4):
 * one event's name in the events' folder, the FIFO objects it may name, the lock file's
 * name and the lock objects it may name. Processes: CREATORS creators of one instance
 * text, each of which may crash at any step (losing every descriptor and lock); SENDERS
 * senders; and a user granted the right to set, who opens the FIFO for writing and takes
 * every lock that user can. model/README.md maps each step to its system call.
 *
 * Past faults, put back one at a time with -D:
 *   READS_STALE      the replacer opens a dead FIFO for reading while it replaces it (0.3.0)
 *   SHARED_LOCK      creators take turns by a lock that the granted user can take (0.3.0)
 *   UNLOCKED         no lock: a FIFO stands under its name before it has a reader, and
 *                    creators judge a dead target's FIFO by its reader alone (0.2.0)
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
#define FOREIGN 255     /* an object under the name that is not this user's FIFO */
#define GRANTED 200     /* the granted user, as a holder of a lock */
#define MAXF 8          /* FIFO objects: 1 .. MAXF */
#define MAXL 8          /* lock objects: 1 .. MAXL */

byte name = NONE;               /* what the event's name holds */
byte maker[MAXF + 1];           /* the creator that made each FIFO; 0: a target dead before */
byte readers[MAXF + 1];         /* read ends its maker holds */
byte others[MAXF + 1];          /* read ends anyone else holds */
bool pending[MAXF + 1];         /* a byte written and not yet read */
byte fifos = 0;

byte lock_name = NONE;          /* what the lock file's name holds */
byte holder[MAXL + 1];          /* who holds each lock object's flock */
byte locks = 0;

bool alive[CREATORS + 1];       /* a creator running: creating, or a target */
bool target[CREATORS + 1];      /* a creator that reported success and has not closed */
byte crashes = 0;
byte ended = 0;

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

/* What may refuse a create: a live process of this user's (a target, or a creator at work,
 * holding the lock or the name), or something under the name that is not this user's. */
inline assert_taken_by(who) {
  PROPERTY(who == FOREIGN || (who >= 1 && who <= CREATORS && who != me && alive[who]),
           no lock-out: a create is refused only by a live target or creator or a foreign object)
}

/* A creator's descriptors, let go: the FIFO it opened (or probed), and its lock. */
inline release_fifos() {
  if
  :: opened -> readers[f]--; if :: readers[f] + others[f] == 0 -> pending[f] = false :: else fi
  :: else
  fi;
  if
  :: probing -> others[g]--; if :: readers[g] + others[g] == 0 -> pending[g] = false :: else fi
  :: else
  fi
}

inline release_lock() {
  if
  :: lk != NONE && holder[lk] == me -> holder[lk] = NONE
  :: else
  fi
}

proctype Creator(byte me) {
  byte lk = NONE;        /* the lock object it holds */
  byte f = NONE;         /* its FIFO */
  byte g = NONE;         /* the FIFO it looks at under the name */
  bool opened = false;   /* it holds its FIFO's read end */
  bool probing = false;  /* it holds another FIFO's read end (READS_STALE) */
  byte tries = 0;
  byte c;
  alive[me] = true;
#ifndef UNLOCKED
lock:
  /* open(lock, O_RDONLY | O_CREAT | O_NOFOLLOW ...): the file that stands, or a new one */
  atomic {
    if
    :: lock_name == NONE -> locks++; lock_name = locks
    :: else
    fi;
    lk = lock_name
  }
  CRASH_POINT;
  /* flock(LOCK_EX | LOCK_NB) */
  atomic {
    if
    :: holder[lk] == NONE -> holder[lk] = me
    :: else -> assert_taken_by(holder[lk]); lk = NONE; goto refused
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
    :: name == NONE -> fifos++; f = fifos; maker[f] = me; name = f; goto made
    :: else -> g = name
    fi
  }
  /* EEXIST: lstat(path), and what it shows */
  if
  :: g == FOREIGN -> atomic { assert_taken_by(FOREIGN); goto refused }
  :: else
  fi;
  CRASH_POINT;
  /* open(path, O_WRONLY | O_NONBLOCK): a probe for a reader */
  atomic {
    if
    :: readers[g] + others[g] > 0 -> assert_taken_by(maker[g]); goto refused
    :: else
    fi
  }
#ifdef READS_STALE
  others[g]++; probing = true;
  CRASH_POINT;
#endif
  CRASH_POINT;
  /* unlink(path): only its maker's own close, or a dead maker's replacer, removes it */
  atomic {
    PROPERTY(maker[g] == NONE || !alive[maker[g]],
             a name is removed only by its maker or by the replacer of a dead maker);
    if
    :: name == g -> name = NONE
    :: else
    fi
  }
#ifdef READS_STALE
  others[g]--; probing = false;
#endif
  g = NONE;
  goto make;
made:
  CRASH_POINT;
  /* chmod(path, mode), then open(path, O_RDWR | O_NONBLOCK): by the name */
  atomic {
    if
    :: name == NONE -> goto failed      /* ENOENT */
    :: name == FOREIGN -> goto failed   /* fstat: not a FIFO of its user's */
    :: else -> f = name; readers[f]++; opened = true
    fi
  }
  CRASH_POINT;
  /* success: the only target of its text, and its FIFO is what the name holds */
  atomic {
    c = 1;
    do
    :: c <= CREATORS ->
       PROPERTY(c == me || !target[c], at most one live target per instance text); c++
    :: else -> break
    od;
    PROPERTY(name == f && maker[f] == me, a create that reports success is the target);
    target[me] = true
  }
  do
  :: atomic { pending[f] -> pending[f] = false }  /* take: read until EAGAIN */
  :: break                                         /* close */
  :: atomic { crashes < CRASHES -> crashes++ }; goto crash
  od;
  /* close: from its start no longer a target; the name while it is its own, then the lock
   * file, then the lock, and the FIFO's read end last */
  atomic {
    target[me] = false;
    if
    :: name == f -> name = NONE
    :: else
    fi
  }
  goto leave;
failed:
refused:
leave:
  atomic {
    if
    :: lk != NONE && lock_name == lk -> lock_name = NONE
    :: else
    fi
  }
  /* the lock, then the kill FIFO's read end: a waiter for the end wakes once it goes, and a
   * new creator can take the lock by then */
  atomic { release_lock() }
crash:
  /* a crash lets go of every descriptor at once */
  atomic {
    release_fifos();
    release_lock();
    target[me] = false;
    alive[me] = false;
    ended++
  }
}

/* lstat, open(O_WRONLY | O_NONBLOCK | O_NOFOLLOW), fstat, write one byte. A set is reported
 * only while its FIFO's maker holds it open for reading: that process takes the byte, or
 * discards it with its own close (a create that fails after the open, or a target that ends). */
proctype Sender() {
  byte g;
  g = name;
  if
  :: g == NONE || g == FOREIGN -> goto done   /* no target; not an event */
  :: else
  fi;
  if
  :: readers[g] + others[g] == 0 -> goto done  /* ENXIO: no target */
  :: else
  fi;
  atomic {
    if
    :: readers[g] + others[g] > 0 ->
       pending[g] = true;                       /* set: a live target takes it */
       PROPERTY(readers[g] > 0, a set is reported only while a live target reads the FIFO)
    :: else                                     /* EPIPE: not set */
    fi
  }
done:
  skip
}

/* The granted user may open the FIFO for writing and set it, like a sender, and takes every
 * lock it can open: a lock on a FIFO it may write to (SHARED_LOCK), never the lock file,
 * which is 0600 and its owner's. */
proctype Granted() {
  do
  :: atomic {
       name != NONE && name != FOREIGN && readers[name] + others[name] > 0 -> pending[name] = true
     }
#ifdef SHARED_LOCK
  :: atomic { lock_name != NONE && holder[lock_name] == NONE -> holder[lock_name] = GRANTED }
#endif
  :: break
  od
}

init {
  byte i;
  atomic {
    /* What the folder holds first: nothing, a dead target's FIFO, or someone else's object;
     * and a lock file that a dead target left, or none. */
    if
    :: name = NONE
    :: fifos = 1; maker[1] = NONE; name = 1
    :: name = FOREIGN
    fi;
    if
    :: skip
    :: locks = 1; lock_name = 1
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
    run Granted()
  }
}
