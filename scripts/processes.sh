# Sourced by scripts/demo and bench/startup: what ends the processes they started and
# removes the events those made, however the script ends.

# PID: true while the process runs (a zombie does not).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

# PID...: asks each process and all of its descendants to end (SIGTERM), makes those
# that have not within two seconds (SIGKILL), and reaps the ones that are this shell's.
stop_processes() {
  local pids=() pid child i
  for pid in "$@"; do
    pids+=("$pid")
  done
  # Descendants first found, then asked together, so that none is orphaned unseen.
  for ((i = 0; i < ${#pids[@]}; i++)); do
    for child in $(ps -o pid= --ppid "${pids[i]}" 2>/dev/null); do
      pids+=("$child")
    done
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 20); do
    local left=0
    for pid in "${pids[@]}"; do
      running "$pid" && left=1
    done
    [ "$left" = 1 ] || break
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  for pid in "$@"; do
    wait "$pid" 2>/dev/null || true
  done
}

# INSTANCE...: removes the FIFOs of these instances' events, and their lock files, that a
# target killed before it could remove them left behind (this user's only).
remove_events() {
  local folder=/tmp instance base path
  [ "$(uname -s)" != Linux ] || folder=/dev/shm
  for instance in "$@"; do
    for base in VQ_KILL_EVENT VQ_INTERRUPT_EVENT; do
      path="$folder/event.${base}_$instance"
      if [ -p "$path" ] && [ -O "$path" ]; then
        rm -f -- "$path"
      fi
    done
    path="$folder/event-lock.VQ_KILL_EVENT_$instance"
    if [ -f "$path" ] && [ ! -L "$path" ] && [ -O "$path" ]; then
      rm -f -- "$path"
    fi
  done
}

# INSTANCE: prints what stands now under the instance's names (its two FIFOs and its lock
# file), this user's only, one "PATH DEVICE:INODE" a line: what a target just made.
note_events() {
  local folder=/tmp path
  [ "$(uname -s)" != Linux ] || folder=/dev/shm
  for path in "$folder/event.VQ_KILL_EVENT_$1" "$folder/event.VQ_INTERRUPT_EVENT_$1" \
    "$folder/event-lock.VQ_KILL_EVENT_$1"; do
    if [ -O "$path" ] && [ ! -L "$path" ]; then
      printf '%s %s\n' "$path" "$(stat -c %d:%i -- "$path")"
    fi
  done
}

# NOTES: removes each noted name that still is what was noted, left by a target that was
# killed before it could remove it; a name that another target has made since stays.
remove_noted() {
  local path identity
  while read -r path identity; do
    [ -n "$path" ] || continue
    if [ -O "$path" ] && [ ! -L "$path" ] && [ "$(stat -c %d:%i -- "$path" 2>/dev/null)" = "$identity" ]; then
      rm -f -- "$path"
    fi
  done <<<"$1"
}
