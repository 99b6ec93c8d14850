#!/usr/bin/env bash
# Peer side by side: dconf's write-until-notified time, measured natively on this machine.
#   bench/peer/dconf_peer.sh BUILD_DIR [SAMPLES [WARMUP]]
# Builds dconf_peer.c with the host's gcc, starts a private D-Bus session bus and a dconf-service
# on it, runs the client and prints its "QVBENCH {json}" lines. Every XDG directory and the dconf
# profile point into a temporary folder under BUILD_DIR, so the user's own dconf database is never
# read or written. The bus, the service and the client are ended by their pids whatever happens. When the
# peer cannot run, one line "peer: not run: REASON" goes to stdout and the exit status is 1.
set -uo pipefail

build=${1:?usage: dconf_peer.sh BUILD_DIR [SAMPLES [WARMUP]]}
samples=${2:-200}
warmup=${3:-20}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
service=/usr/libexec/dconf-service

not_run() {
  echo "peer: not run: $*"
  exit 1
}

command -v dbus-daemon >/dev/null && command -v dbus-send >/dev/null ||
  not_run "dbus-daemon or dbus-send is missing (packages dbus-daemon, dbus-bin)"
[ -x "$service" ] || not_run "$service is missing (package dconf-service)"
command -v gcc >/dev/null || not_run "gcc is missing"
pkg-config --exists dconf 2>/dev/null || not_run "dconf's headers are missing (package libdconf-dev, and pkg-config)"

mkdir -p "$build/peer"
build=$(cd "$build" && pwd)  # dconf takes a profile by path only when the path is absolute
export TMPDIR="$build/peer"  # the compiler's temporary files too
exe="$build/peer/dconf_peer"
if [ ! -x "$exe" ] || [ "$here/dconf_peer.c" -nt "$exe" ]; then
  # shellcheck disable=SC2046  # pkg-config's flags are meant to split
  gcc -O2 -Wall -Wextra -o "$exe" "$here/dconf_peer.c" $(pkg-config --cflags --libs dconf) >&2 ||
    not_run "dconf_peer.c did not compile (see peer.err)"
fi

tmp=$(mktemp -d "$build/peer/run.XXXXXX") || not_run "no temporary folder under $build/peer"
# The bus's socket lives in a short private folder: a socket path is limited to 107 bytes,
# which a deep checkout's build folder can pass.
sockets=$(mktemp -d /tmp/qvpeer.XXXXXX) || not_run "no temporary folder for the bus socket"
chmod 700 "$sockets"
bus_pid=""
service_pid=""
client_pid=""
# stop PID: TERM, KILL if it is still running after 2 s, then reap it (nothing else reaps here).
stop() {
  local pid=$1 state
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 40); do
    state=""
    read -r _ _ state _ 2>/dev/null <"/proc/$pid/stat"
    [ -z "$state" ] || [ "${state:0:1}" = Z ] && break
    sleep 0.05
  done
  [ -n "$state" ] && [ "${state:0:1}" != Z ] && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
# Ends what this script started, by pid, on every way out. `timeout` sends its TERM to the script
# and to its whole process group, so further signals are ignored while this runs.
cleanup() {
  trap '' TERM INT HUP
  local pid
  for pid in $client_pid $service_pid $bus_pid; do
    stop "$pid"
  done
  rm -rf "$tmp" "$sockets"
}
trap cleanup EXIT
on_signal() {
  trap '' TERM INT HUP
  not_run "ended by a signal (the bench run's time limit?)"
}
trap on_signal TERM INT HUP

mkdir -m 700 "$tmp/runtime"
mkdir -p "$tmp/config" "$tmp/cache" "$tmp/data"
export XDG_RUNTIME_DIR="$tmp/runtime" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_DATA_HOME="$tmp/data" XDG_DATA_DIRS="$tmp/data" HOME="$tmp"
# One user database, no system ones: the client and the service both read this profile.
echo "user-db:user" >"$tmp/profile"
export DCONF_PROFILE="$tmp/profile"
unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS DBUS_STARTER_ADDRESS

# A session bus of our own with no service directories: nothing is activated on it, and the
# dconf-service below is the only one, started here so that its pid is ours to end.
cat >"$tmp/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$sockets</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
# Not --fork: the bus stays this script's child, to be ended and reaped by its pid.
dbus-daemon --config-file="$tmp/bus.conf" --nofork --print-address=3 3>"$tmp/address" 2>"$tmp/bus.err" &
bus_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/address" ] && break
  kill -0 "$bus_pid" 2>/dev/null || break
  sleep 0.05
done
address=$(head -n1 "$tmp/address")
[ -n "$address" ] || not_run "the private bus did not start: $(cat "$tmp/bus.err")"
export DBUS_SESSION_BUS_ADDRESS="$address"

"$service" </dev/null >&2 &
service_pid=$!
# The service is ready when it owns its name; dconf's clients fail rather than wait before that.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:ca.desrt.dconf 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do
  owned && break
  kill -0 "$service_pid" 2>/dev/null || not_run "dconf-service ended at start (see peer.err)"
  sleep 0.05
done
owned || not_run "dconf-service did not take its bus name within 5 s"

# In the background so that a TERM (from `timeout`) is handled at once, not after the client.
"$exe" "$samples" "$warmup" &
client_pid=$!
wait "$client_pid"
rc=$?
client_pid=""
[ $rc -eq 0 ] || not_run "dconf_peer failed with $rc (see peer.err)"
