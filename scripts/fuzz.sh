#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a bounded time from its seed corpus; fails on the first finding.
#   scripts/fuzz.sh          about 15 seconds per target
#   scripts/fuzz.sh 600      ten minutes per target (a longer run)
# Inputs that grow coverage are kept in build-fuzz/corpus/<target> (not committed); a
# crashing input is left in build-fuzz/findings/ for a regression test, and the whole
# output of each run in build-fuzz/fuzz_<target>.log.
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
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p "$build/findings"
# The fuzzers' private working directories go here (libFuzzer may end a process without
# its exit handlers), cleared at every run.
export TMPDIR="$build/tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  dict=()
  # The image is binary; the JSON keys help only the text targets.
  [ "$t" != image ] && dict=(-dict="$seeds/json.dict")
  log="$build/fuzz_$t.log"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 "${dict[@]}" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$t-" \
      "$build/corpus/$t" "$seeds/corpus/$t" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$t found a fault (exit $status); the input is in $build/findings/" >&2
    exit "$status"
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  echo "fuzz_$t: ${seconds}s, ${done_line}"
done
echo "fuzzing found nothing"
