#!/usr/bin/env bash
# The overload run: a configuration's whole suite, round after round, with
# many more tests at once than the cores it is pinned to, so that a test that
# races the clock (waits a fixed span for another thread, a process or the
# service instead of waiting for the thing itself) shows itself. Not part of
# make test; a developer runs it after touching a test that waits, and the
# Makefile's stress targets run it with each configuration's settings:
#
#   make stress-release   build/, every test
#   make stress-san       build-san/, every test, ASan and UBSan
#   make stress-tsan      build-tsan/, the cross-thread groups
#
# Prints, for every round, the tests that failed, and at the end how often
# each failed; exits 1 when any did. Each round's whole ctest output stays in
# <build>/stress/round-<n>.log.
#
# Usage: [ROUNDS=3] [JOBS=24] [CORES=0,1] scripts/stress-tests.sh <build-dir> [ctest options]
set -euo pipefail
build=${1:?usage: scripts/stress-tests.sh <build-dir> [ctest options]}
shift
rounds=${ROUNDS:-3}
jobs=${JOBS:-24}
cores=${CORES:-0,1}

cd "$build"
out=stress
rm -rf "$out"
mkdir -p "$out"

echo "stress: $(pwd), $rounds rounds of ctest -j $jobs pinned to cores $cores $*"
for round in $(seq 1 "$rounds"); do
  start=$(date +%s)
  load=$(cut -d' ' -f1 /proc/loadavg)
  status=0
  taskset -c "$cores" ctest -j "$jobs" --output-on-failure "$@" >"$out/round-$round.log" 2>&1 || status=$?
  # ctest lists the failed tests of its last run, one "number:name" a line.
  failed="$out/failed-$round"
  if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTestsFailed.log ]; then
    cut -d: -f2- Testing/Temporary/LastTestsFailed.log >"$failed"
  else
    : >"$failed"
  fi
  summary=$(grep -E '^[0-9]+% tests passed' "$out/round-$round.log" || echo "no summary (status $status)")
  echo "round $round: $summary, $(($(date +%s) - start)) s, load at start $load"
  sed 's/^/    /' "$failed"
  if [ "$status" -ne 0 ] && [ ! -s "$failed" ]; then
    echo "    ctest failed with status $status; see $(pwd)/$out/round-$round.log"
    echo "(ctest status $status)" >"$failed"
  fi
done

if cat "$out"/failed-* | grep -q .; then
  echo "stress: failures over $rounds rounds (times failed, test):"
  cat "$out"/failed-* | sort | uniq -c | sort -rn | sed 's/^ */    /'
  exit 1
fi
echo "stress: no failure in $rounds rounds"
