#!/usr/bin/env bash
# How late the instrument speaks after a breath (bench/breath_delay.cpp):
# the delay from a breath's first sample at the microphone to the first
# audible output sample, median and worst of 20 breaths,
#   scripted     in the engine's own samples, the engine run in process on
#                the test audio hardware (target: at most 20 ms)
#   end to end   the fluvane program under SDL's disk audio driver, its
#                microphone a file and its output a file, counted between
#                the two (the devices' buffers included as the samples meet
#                them; see breath_delay.cpp)
# and beside the scripted run the instructions it executed (valgrind's
# callgrind) and its CPU seconds (user + system): the instrument's start and
# 41 s of its sound with the 20 breaths. Without valgrind the instructions
# show "-".
# Usage: bench/breath_delay.sh [build-dir]
set -euo pipefail
build=${1:-build}
delay="$build/bench/breath_delay"
fluvane="$build/bin/fluvane"
[ -x "$delay" ] && [ -x "$fluvane" ] || { echo "no $delay or $fluvane: build first (make)" >&2; exit 1; }
valgrind=$(command -v valgrind || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

TIMEFORMAT='%3U %3S'
t=$( { time "$delay" > "$work/scripted.txt"; } 2>&1 )
cat "$work/scripted.txt"
instructions=-
if [ -n "$valgrind" ]; then
  instructions=$("$valgrind" --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
                   "$delay" 2>&1 >/dev/null | awk '/Collected :/ { n = $NF } END { print (n == "" ? "-" : n) }')
fi
awk -v u="${t% *}" -v s="${t#* }" -v i="$instructions" 'BEGIN {
  printf "%-40s %s instructions, %.3f s CPU\n", "  the scripted run",
         (i == "-" ? "-" : sprintf("%.1f M", i / 1e6)), u + s }'
"$delay" --disk "$fluvane"
