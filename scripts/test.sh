#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build, the same tests
# under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, the registry under
# ThreadSanitizer, and a bounded run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

echo "== release build"
scripts/build.sh build -DCORVEL_TESTS=ON -DCORVEL_TOOL=ON
(cd build && ctest --output-on-failure -j"$jobs")

echo "== address and undefined-behaviour sanitizers"
scripts/build.sh build-asan -DCORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCORVEL_TESTS=ON \
  -DCORVEL_TOOL=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

if [ -x scripts/tsan.sh ]; then
  echo "== thread sanitizer"
  scripts/tsan.sh
fi
if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing (bounded)"
  scripts/fuzz.sh
fi
scripts/windows.sh --test build-windows
echo "all tests passed"
