#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of src/ reached by the fuzz targets' inputs: builds the targets
# with clang's coverage instrumentation (no sanitizers) in build-fuzz-cov, runs each over its
# seed corpus and the corpora given, and prints llvm-cov's summary per target and in all.
#   scripts/fuzz_coverage.sh [DIR-WITH-ONE-CORPUS-FOLDER-PER-TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build-fuzz-cov
targets=(topology catalogue module_list image)
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_FUZZ=ON \
  -DCORVEL_FUZZ_COVERAGE=ON -DCORVEL_TESTS=OFF -DCORVEL_TOOL=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-cov-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work CORVEL_FUZZ_REPORT_ONLY=1
objects=()
for t in "${targets[@]}"; do
  dirs=("$(pwd)/fuzz/corpus/$t")
  for extra in "$@"; do [ -d "$extra/$t" ] && dirs+=("$(cd "$extra/$t" && pwd)"); done
  LLVM_PROFILE_FILE="$work/$t-%p.profraw" "$build/fuzz/fuzz_$t" -runs=0 -timeout=60 \
    "${dirs[@]}" >"$work/$t.log" 2>&1 || true
  llvm-profdata merge -sparse "$work/$t"-*.profraw -o "$work/$t.profdata"
  echo "== fuzz_$t"
  llvm-cov report "$build/fuzz/fuzz_$t" -instr-profile="$work/$t.profdata" \
    "$(pwd)/src" | tail -n 1
  objects+=(-object "$build/fuzz/fuzz_$t")
done
llvm-profdata merge -sparse "$work"/*.profdata -o "$work/all.profdata"
echo "== all targets"
llvm-cov report "${objects[@]:1}" -instr-profile="$work/all.profdata" "$(pwd)/src" | tail -n 1
