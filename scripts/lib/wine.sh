# Running Windows programs under wine without ever hanging. Source it after common.sh, with
# WINEPREFIX exported; it does nothing by itself.
#
# Wine can leave a run waiting forever: a wineserver that aborts (an assertion) or is killed
# leaves its client processes behind, sometimes a main thread that has ended while the others
# wait (a zombie that `timeout` never reaps), and `wineserver -w` waits for every process of
# the prefix. Every wait here has a limit, and what overruns it is killed, with the whole
# prefix's processes when anything went wrong.

# Wine's processes of this prefix: wine's own executables (the programs, its services, the
# wineserver) whose environment names the prefix. Other processes that inherited WINEPREFIX
# (this script, Xvfb, the database server) are not wine's and are left alone.
wine_prefix_pids() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ "$(readlink "$dir/exe" 2>/dev/null)" == */wine/* ]] || continue
    { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}

# The wineserver of this prefix, if one runs.
wine_server_pid() {
  local pid
  for pid in $(wine_prefix_pids); do
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == wineserver* ]] && { echo "$pid"; return 0; }
  done
  return 1
}

# Ends every process of the prefix: the server is asked first, what is left is killed.
wine_end_prefix() {
  timeout -k 5 10 wineserver -k >/dev/null 2>&1 || true
  local pids round
  for round in 1 2 3 4 5; do
    pids=$(wine_prefix_pids)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 1
  done
  echo "== wine: processes of $WINEPREFIX that could not be ended: $(wine_prefix_pids | tr '\n' ' ')" >&2
}

# Makes the prefix once (its system.reg written). wineboot's output goes to LOG; a first
# attempt that leaves no registry is cleared away and made again once.
wine_prepare_prefix() { # LOG
  local log=$1 attempt
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  echo "== preparing the wine prefix $WINEPREFIX (once)"
  for attempt in 1 2; do
    # wineboot can end with a non-zero code on a fresh prefix that is nonetheless usable.
    timeout -k 10 300 wineboot -i >>"$log" 2>&1 || true
    wine_settle 120
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    echo "== wine: attempt $attempt left no registry in $WINEPREFIX (wineboot's output: $log)" >&2
    tail -n 5 "$log" | sed 's/^/   | /' >&2
    wine_end_prefix
    rm -rf "$WINEPREFIX"
  done
  echo "== the wine prefix could not be prepared in $WINEPREFIX" >&2
  return 1
}

# A persistent wineserver for the prefix (started when none runs); prints its pid.
wine_start_server() {
  local pid
  if ! pid=$(wine_server_pid); then
    wineserver -p
    for _ in $(seq 1 50); do pid=$(wine_server_pid) && break; sleep 0.1; done
  fi
  [ -n "${pid:-}" ] && echo "$pid"
}

# `wineserver -w`, at most LIMIT seconds: what still runs then is ended, saying so.
wine_settle() { # [LIMIT]
  local limit=${1:-120}
  if ! timeout -k 5 "$limit" wineserver -w >/dev/null 2>&1; then
    echo "== wine: the prefix's programs were still running after ${limit} s: ended" >&2
    wine_end_prefix
  fi
}

# Runs COMMAND (a wine program) with its output in LOG and watches it once a second. It is
# stopped, with the prefix's other processes, and its log's end shown, when
#   - it runs longer than LIMIT seconds,
#   - its log has not grown for QUIET seconds,
#   - the prefix's wineserver has ended under it,
#   - its main thread has ended while other threads go on (a zombie).
# Answers the command's exit code, or 124 when it was stopped; WINE_STOP_REASON says why (empty
# when it ended by itself) and WINE_FAULT is 1 when the cause was wine's (its server gone).
wine_run_watched() { # NAME LIMIT QUIET LOG COMMAND...
  local name=$1 limit=$2 quiet=$3 log=$4
  shift 4
  WINE_STOP_REASON=""
  WINE_FAULT=0
  local server
  server=$(wine_start_server) || server=""
  # A session of its own (setsid), so that the whole group can be signalled; timeout is the
  # first limit, the watch below the one that holds when the program ignores it.
  setsid timeout -k 10 "$limit" "$@" >"$log" 2>&1 </dev/null &
  local pid=$! started=$SECONDS size=-1 grew=$SECONDS zombie_since=""
  while kill -0 "$pid" 2>/dev/null; do
    local now_size
    now_size=$(stat -c %s "$log" 2>/dev/null || echo 0)
    [ "$now_size" != "$size" ] && { size=$now_size; grew=$SECONDS; }
    if [ -n "$(wine_zombie_child "$pid")" ]; then
      zombie_since=${zombie_since:-$SECONDS}
    else
      zombie_since=""
    fi
    if [ -n "$server" ] && ! kill -0 "$server" 2>/dev/null; then
      WINE_STOP_REASON="the wineserver ($server) ended under it"
      WINE_FAULT=1
    elif [ $((SECONDS - started)) -gt $((limit + 20)) ]; then
      WINE_STOP_REASON="it ran past its limit of ${limit} s"
    elif [ $((SECONDS - grew)) -ge "$quiet" ]; then
      WINE_STOP_REASON="its log did not grow for ${quiet} s"
    elif [ -n "$zombie_since" ] && [ $((SECONDS - zombie_since)) -ge 5 ]; then
      WINE_STOP_REASON="its main thread ended while other threads went on"
    fi
    if [ -n "$WINE_STOP_REASON" ]; then
      echo "== $name: STOPPED after $((SECONDS - started)) s: $WINE_STOP_REASON" >&2
      kill -TERM -- "-$pid" 2>/dev/null || true
      sleep 2
      kill -KILL -- "-$pid" 2>/dev/null || true
      wine_end_prefix
      wait "$pid" 2>/dev/null || true
      echo "== $name: the end of its log ($log):" >&2
      tail -n 30 "$log" | sed 's/^/   | /' >&2
      return 124
    fi
    sleep 1
  done
  local rc=0
  wait "$pid" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    WINE_STOP_REASON="it ran past its limit of ${limit} s"
    echo "== $name: STOPPED: $WINE_STOP_REASON" >&2
    wine_end_prefix
    return 124
  fi
  return "$rc"
}

# The pid of a child of PID (timeout's program) that is a zombie, if any.
wine_zombie_child() {
  local child
  for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    [ "$(awk '{ print $3 }' "/proc/$child/stat" 2>/dev/null)" = Z ] && echo "$child"
  done
  return 0
}
