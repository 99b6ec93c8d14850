#!/usr/bin/env bash
# ./run as a user meets it in two terminals: a watch started by one ./run ctl keeps running
# while another ./run ctl comes and goes, neither says anything about building when the
# tree is up to date, and 10 s after the last of them ended no Wine process of the prefix
# is left. run_script_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

source_dir=$(cd "${1:?usage: run_script_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: run_script_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
export QV_BUILD_DIR=$build
prefix="$build/wineprefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# The Wine processes of this prefix (the server, Wine's services, the programs), by id.
prefix_processes() {
  local p
  for p in /proc/[0-9]*; do
    case $(readlink "$p/exe" 2>/dev/null) in /usr/lib/wine/*) ;; *) continue ;; esac
    { tr '\0' '\n' <"$p/environ" | grep -qxF "WINEPREFIX=$prefix"; } 2>/dev/null && echo "${p#/proc/}"
  done
}

"$source_dir/run" ctl watch --duration 8000 >"$work/watch.out" 2>"$work/watch.err" &
watch=$!
sleep 3
"$source_dir/run" ctl get SourceGainDB >"$work/get.out" 2>"$work/get.err" && rc=0 || rc=$?
check "a second ./run ctl works beside the watch (exit $rc)" test "$rc" -eq 0
check "it says nothing about building: $(cat "$work/get.err")" test ! -s "$work/get.err"
check "the watch outlives the second command" kill -0 "$watch"
wait "$watch" && rc=0 || rc=$?
check "the watch ran to its --duration and exited 0 (exit $rc)" test "$rc" -eq 0
check "the watch printed what it saw on subscribing" grep -q "sent on subscribing" "$work/watch.out"
check "the watch's ./run said nothing about building" bash -c "! grep -q building '$work/watch.err'"

sleep 10
left=$(prefix_processes | tr '\n' ' ')
check "10 s after the last ./run ended nothing of the prefix runs (${left:-none})" test -z "$left"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
