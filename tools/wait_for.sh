# Sourced by the tools' scripts. wait_for PID: waits (at most 10 s) for process PID, a child
# of the calling shell, to end; then it is killed, by its id, and reaped.
wait_for() {
  local pid=$1
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
