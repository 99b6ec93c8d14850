#!/usr/bin/env bash
# The component at work, in under a minute: ./run demo calls this with the folder of the
# built programs, once Wine's prefix and wineserver are up (WINEPREFIX is exported).
#
# It registers the DLL, starts three audio-side processes (qvstream: two render streams,
# one capture stream), and drives the settings with qvctl while a qvctl watch prints the
# notifications its observer receives. Every process it starts is stopped by its id:
# streams by closing their standard input (they unregister), the watch by a Ctrl-C.
set -euo pipefail

bin=${1:?usage: demo.sh BIN_FOLDER}
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
cd "$work"

declare -A stream_pid stream_fd
watch_pid=""

step() { printf '\n\033[1;36m== %s\033[0m\n' "$*"; }
show() { printf '\033[2m$ %s\033[0m\n' "$*"; }
ctl() {
  show "qvctl $*"
  "$wine" "$bin/qvctl.exe" "$@"
}
# Lets what the background processes print arrive before the next step.
settle() { sleep "${1:-1}"; }

# What the streams print, cut to their life cycle and the settings this demo changes: a
# stream that adopts a profile reports every setting it reloads, which would bury the rest.
stream_lines='registered|application|visible|ok |error |failed|ExpertState|SourceGainDB|VolumeBoostState|BatchWriteState'

# start_stream LABEL qvstream-arguments...: its output is shown with [LABEL] in front; the
# FIFO on its standard input stays open until stop_stream.
start_stream() {
  local label=$1
  shift
  mkfifo "$work/$label.in"
  "$wine" "$bin/qvstream.exe" "$@" <"$work/$label.in" \
    > >(tee "$work/$label.log" | grep --line-buffered -E "$stream_lines" | sed -u "s/^/      [$label] /") 2>&1 &
  stream_pid[$label]=$!
  local fd
  exec {fd}>"$work/$label.in"
  stream_fd[$label]=$fd
  # A stream is numbered by the tick count when it registers: one at a time keeps the
  # numbers apart (and rising, as clients expect). At most 10 s.
  for _ in $(seq 100); do
    grep -q '^registered' "$work/$label.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: the $label stream did not register" >&2
  return 1
}
stream_command() { printf '%s\n' "$2" >&"${stream_fd[$1]}"; }

source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"
stop_stream() {
  local label=$1
  local fd=${stream_fd[$label]:-}
  [ -n "$fd" ] || return 0
  exec {fd}>&-  # end of input: the stream unregisters and ends
  unset "stream_fd[$label]"
  wait_for "${stream_pid[$label]}"
}
stop_watch() {
  [ -n "$watch_pid" ] || return 0
  kill -INT "$watch_pid" 2>/dev/null || true  # the console's Ctrl-C
  wait_for "$watch_pid"
  watch_pid=""
}
cleanup() {
  for label in "${!stream_fd[@]}"; do stop_stream "$label"; done
  stop_watch
  cd /
  rm -rf "$work"
}
trap cleanup EXIT

step "Register the component: qvctl loads ZORPGSettingsIPC.dll and calls its DllInstall"
ctl register

step "A few settings of the catalogue, with the traits the control publishes"
ctl list --supported GainDBFront
ctl list ExpertState
ctl get SourceGainDB ExpertState

step "Watch notifications: an observer subscribes and the control starts monitoring (in the background)"
show "qvctl watch &"
"$wine" "$bin/qvctl.exe" watch > >(sed -u 's/^/      [watch] /') 2>&1 &
watch_pid=$!
settle 2

step "Start the audio side (qvstream): render streams for game.exe and chat.exe, a capture stream for chat.exe"
echo "(what the streams print is cut to their life cycle and the settings this demo changes)"
start_stream game.exe --app game.exe --path 'C:\Games\game.exe' --mask 63 --meter FL=-18,FR=-19,FC=-24,SW=-30
start_stream chat.exe --app chat.exe --path 'C:\Tools\chat.exe' --mask 3 --meter FL=-31,FR=-32
start_stream chat.exe-mic --app chat.exe --device capture
settle 1
echo "(a stream becomes visible after 3 s of activity)"
settle 4

step "The streams table: instances from VisibleInstances, per application through the control"
ctl streams

step "A global-only setting (kQvSet_ExpertState) reaches every stream"
ctl set ExpertState true
settle 2

step "In the application context of game.exe, a write reaches only game.exe's stream"
ctl --app game.exe set SourceGainDB -12
settle 2
ctl get SourceGainDB
ctl --app game.exe get SourceGainDB
settle 1

step "Write two settings in one batch, save the profile to a file, change a value, load the file back"
show "printf 'set SourceGainDB -6\\nset VolumeBoostState true\\n' | qvctl batch"
printf 'set SourceGainDB -6\nset VolumeBoostState true\n' | "$wine" "$bin/qvctl.exe" batch
ctl save demo.qsx
show "grep -a -E 'SourceGainDB|VolumeBoostState' demo.qsx"
grep -a -E 'SourceGainDB|VolumeBoostState' demo.qsx | tr -d '\r'
ctl set SourceGainDB 0
ctl load demo.qsx SourceGainDB VolumeBoostState
settle 1
ctl get SourceGainDB VolumeBoostState

step "Meters and channel masks change: the watch hears the mask, the table shows both"
stream_command game.exe 'meter FL=-9,FR=-10'
stream_command chat.exe 'mask 1599'
settle 2
ctl streams

step "Stop the streams: each unregisters, and the watch sees the list empty"
stop_stream chat.exe-mic
stop_stream chat.exe
stop_stream game.exe
settle 2
ctl streams

step "Tidy up: stop the watch, reset what the demo changed, delete the application profile it made"
stop_watch
ctl batch <<'EOF'
set ExpertState false
set SourceGainDB -3
set VolumeBoostState false
EOF
ctl context delete game.exe
echo
echo "Done. Try ./run ctl --help, or ./run ctl list --type Float."
