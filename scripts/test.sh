#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test, with compiler warnings as errors:
# the release build (GCC, -O3) in build/, RelWithDebInfo and clang builds, the same tests
# under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, the registry under
# ThreadSanitizer, a bounded run of every fuzzer, the reproducible-build check, and the
# Debian packages (built with Debian's default flags, which runs the tests once more) and
# the Windows build (cross-compiled, its tests and the examples run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "== licence lines"
scripts/spdx.sh --check
jobs=$(nproc)
export CORVEL_WERROR=ON

echo "== release build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCORVEL_TESTS=ON -DCORVEL_TOOL=ON
(cd build && ctest --output-on-failure -j"$jobs")

echo "== other configurations"
scripts/configurations.sh

echo "== address and undefined-behaviour sanitizers"
scripts/build.sh build-asan -DCORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCORVEL_TESTS=ON \
  -DCORVEL_TOOL=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

echo "== thread sanitizer"
scripts/tsan.sh
echo "== fuzzing (bounded)"
scripts/fuzz.sh
echo "== reproducible build"
scripts/reproducible.sh
echo "== Debian packages"
scripts/debian.sh
echo "== Windows (cross build, tests under Wine)"
scripts/windows.sh --test build-windows
echo "all tests passed"
