#!/usr/bin/env bash
# ./run ui calls this with the folder of the built programs, once Wine's prefix and
# wineserver are up: it registers the DLL, starts the demo's streams (qvstream, with meters
# that move), and runs qvctl serve in the foreground with the arguments given (--port N,
# --app NAME, ...). Ctrl-C stops the server; every process started here is then stopped by
# its id, the streams by closing their standard input (they unregister).
set -euo pipefail

bin=${1:?usage: ui.sh BIN_FOLDER [qvctl serve options]}
shift
wine=/usr/lib/wine/wine64
work=$(mktemp -d)

stream_pids=()
stream_fds=()
feeder_pid=""
serve_pid=""

# start_stream qvstream-arguments...: its standard input stays open until cleanup.
start_stream() {
  local fifo="$work/stream${#stream_pids[@]}"
  mkfifo "$fifo"
  # In a session of its own: the terminal's Ctrl-C reaches the server, not the streams, which
  # end by unregistering when their input closes.
  setsid "$wine" "$bin/qvstream.exe" --quiet "$@" <"$fifo" >/dev/null 2>&1 &
  stream_pids+=($!)
  local fd
  exec {fd}>"$fifo"
  stream_fds+=("$fd")
  sleep 0.3  # one registration at a time keeps the instance numbers apart
}

source "$(dirname "${BASH_SOURCE[0]}")/../wait_for.sh"

cleanup() {
  trap - INT TERM EXIT
  if [ -n "$serve_pid" ]; then
    kill -INT "$serve_pid" 2>/dev/null || true
    wait_for "$serve_pid"
  fi
  if [ -n "$feeder_pid" ]; then
    kill "$feeder_pid" 2>/dev/null || true
    wait "$feeder_pid" 2>/dev/null || true
  fi
  for fd in "${stream_fds[@]}"; do exec {fd}>&-; done
  for pid in "${stream_pids[@]}"; do wait_for "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$wine" "$bin/qvctl.exe" register >/dev/null

echo "starting the demo's streams: game.exe (5.1), chat.exe (stereo), a chat.exe capture stream"
start_stream --app game.exe --path 'C:\Games\game.exe' --mask 63 --meter FL=-18,FR=-19,FC=-24,SW=-30 \
  --bars 1=4:6,7:9,9:12,6:8,3:5,5:7,8:10,4:6
start_stream --app chat.exe --path 'C:\Tools\chat.exe' --mask 3 --meter FL=-31,FR=-32
start_stream --app chat.exe --device capture

# Something to watch: the render streams' meters wander, ten times a second.
level() { echo $((-$1 - RANDOM % 12)); }
(
  while sleep 0.1; do
    printf 'meter FL=%s,FR=%s,FC=%s,SW=%s\n' "$(level 6)" "$(level 7)" "$(level 12)" "$(level 18)" >&"${stream_fds[0]}"
    printf 'meter FL=%s,FR=%s\n' "$(level 20)" "$(level 22)" >&"${stream_fds[1]}"
  done 2>/dev/null
) &
feeder_pid=$!

echo "starting qvctl serve; Ctrl-C stops it and the streams"
"$wine" "$bin/qvctl.exe" serve "$@" &
serve_pid=$!
wait "$serve_pid" || true
serve_pid=""
