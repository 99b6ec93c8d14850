#!/usr/bin/env bash
# Runs every benchmark under Wine and prints one table of ratios against the floors measured
# in the same run; the same rows go to $build/bench-results.json.
#   bench/run_all.sh BUILD_DIR [--quick]
# ./run bench calls it with WINEPREFIX set and a wineserver running. Every program ends the
# processes it starts; each run is bounded by `timeout`.
set -uo pipefail

build=${1:?usage: run_all.sh BUILD_DIR [--quick]}
shift
quick=0
[ "${1:-}" = "--quick" ] && quick=1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin="$build/bin"
out="$build/bench-out"
wine64=/usr/lib/wine/wine64
mkdir -p "$out"
rm -f "$out"/*

say() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

# run LIMIT NAME EXE ARGS...: one program under Wine, at most LIMIT seconds; output in
# $out/NAME.log. A program ended by the limit leaves its children without input, which ends them.
run() {
  local limit=$1 name=$2 exe=$3
  shift 3
  if [ ! -f "$bin/$exe" ]; then
    say "$exe not built: $name skipped"
    return 0
  fi
  say "$name"
  timeout "$limit" "$wine64" "$bin/$exe" "$@" >"$out/$name.log" 2>"$out/$name.err"
  local rc=$?
  [ $rc -ne 0 ] && say "$name ended with $rc; see $out/$name.err"
  return 0
}

reps=5
[ $quick = 1 ] && reps=2
# The benchmark library writes its JSON through Wine's Z: drive.
gb() { echo "--benchmark_out=Z:$out/$1.json" --benchmark_out_format=json; }

run 300 store store_bench.exe $(gb store) --benchmark_repetitions=$reps
run 300 files files_bench.exe $(gb files) --benchmark_repetitions=$reps --benchmark_min_time=0.2
run 300 reads com_bench.exe reads $(gb reads) --benchmark_repetitions=$reps
run 600 writes com_bench.exe writes $(gb writes)
run 300 propagation com_bench.exe propagation
run 240 monitoring monitoring_bench.exe
run 300 memory com_bench.exe memory
run 300 contention com_bench.exe contention
run 120 foreign com_bench.exe foreign
run 120 journal com_bench.exe journal
# The dconf peer runs natively; its script ends the bus and service it starts.
peer_samples=200
[ $quick = 1 ] && peer_samples=60
say peer
timeout 120 "$here/peer/dconf_peer.sh" "$build" $peer_samples >"$out/peer.log" 2>"$out/peer.err" ||
  say "peer not run; see $out/peer.log"

python3 "$here/table.py" "$out" "$build/bench-results.json"
