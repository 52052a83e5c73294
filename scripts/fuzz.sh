#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a bounded time from its seed corpus; fails on the first finding.
#   scripts/fuzz.sh          about 15 seconds per target
#   scripts/fuzz.sh 600      ten minutes per target (a longer run)
# Inputs that grow coverage are kept in build-fuzz/corpus/<target> (not committed); a
# crashing input is left in build-fuzz/findings/ for a regression test, and the whole
# output of each run in build-fuzz/fuzz_<target>.log.
# CORVEL_FUZZ_SEED (default 1) fixes the mutation sequence, so a bounded run repeats.
# With CORVEL_FUZZ_REPORT_ONLY=1 (or a comma-separated list of expectation names) a broken
# expectation is printed and its input kept in build-fuzz/findings/reported/ without ending
# the run; crashes and timeouts still end it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
# Absolute paths: each fuzzer moves into a private working directory before it reads them.
build=$(pwd)/build-fuzz
seeds=$(pwd)/fuzz
targets=(topology catalogue module_list image)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEL_FUZZ=ON -DCORVEL_SANITIZE=ON -DCORVEL_TESTS=OFF -DCORVEL_TOOL=OFF \
  -DCORVEL_WERROR="${CORVEL_WERROR:-OFF}" >/dev/null
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

# Room for faults found but not mended yet: the expectations they break (reported, never
# failed), and what a replay of an input that crashes or hangs on them prints (an extended
# regular expression). While either is set, each target runs past crashes and timeouts and
# fails only on one whose replay matches nothing known. Both are empty: a run stops at its
# first finding.
known_faults=
known_reports=
export CORVEL_FUZZ_REPORT_ONLY=${CORVEL_FUZZ_REPORT_ONLY:-$known_faults}
mode=()
[ -n "$known_faults$known_reports" ] && mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1)

mkdir -p "$build/findings"
if [ -n "${CORVEL_FUZZ_REPORT_ONLY:-}" ]; then
  export CORVEL_FUZZ_REPORT_DIR=${CORVEL_FUZZ_REPORT_DIR:-$build/findings/reported}
  mkdir -p "$CORVEL_FUZZ_REPORT_DIR"
fi
# The fuzzers' private working directories go here (libFuzzer may end a process without
# its exit handlers), on tmpfs when there is one: every input writes three files.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=$(mktemp -d /dev/shm/corvel-fuzz-XXXXXX)
  trap 'rm -rf "$TMPDIR"' EXIT
else
  export TMPDIR="$build/tmp"
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
fi
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  dict=()
  # The image is binary; the JSON keys help only the text targets.
  [ "$t" != image ] && dict=(-dict="$seeds/json.dict")
  log="$build/fuzz_$t.log"
  status=0
  artifacts="$build/findings/run-$t"
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$t" "${mode[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=16384 -seed="${CORVEL_FUZZ_SEED:-1}" "${dict[@]}" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$build/corpus/$t" "$seeds/corpus/$t" >"$log" 2>&1 || status=$?
  if [ ${#mode[@]} -gt 0 ]; then
    # Every crash or hang is replayed; one no known fault explains fails the run.
    status=0
    for a in "$artifacts"/*; do
      [ -e "$a" ] || continue
      report=$(ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$t" -timeout=10 -runs=1 "$a" 2>&1 || true)
      if [ -n "$known_reports" ] && grep -Eq "$known_reports" <<<"$report"; then
        mkdir -p "$build/findings/known" && mv "$a" "$build/findings/known/$t-$(basename "$a")"
        echo "fuzz_$t: input of a known fault kept in $build/findings/known/"
      else
        echo "$report" | tail -n 40 >>"$log"
        mv "$a" "$build/findings/$t-$(basename "$a")"
        status=1
      fi
    done
  else
    for a in "$artifacts"/*; do [ -e "$a" ] && mv "$a" "$build/findings/$t-$(basename "$a")"; done
  fi
  rmdir "$artifacts" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$t found a fault (exit $status); the input is in $build/findings/" >&2
    exit "$status"
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE|^#[0-9]+: cov' "$log" | tail -n 1)
  echo "fuzz_$t: ${seconds}s, ${done_line}"
done
echo "fuzzing found nothing"
