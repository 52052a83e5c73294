#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tests with ThreadSanitizer into build-tsan and runs the tests that call into
# the library from several threads at once: the reflection registry filled by racing
# constructors, and overlapping calls of the two entry points.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_TSAN=ON \
  -DCORVEL_TOOL=OFF -DCORVEL_WERROR="${CORVEL_WERROR:-OFF}" >/dev/null
cmake --build build-tsan -j"$(nproc)" --target corvel_tests >/dev/null
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# Each test in a process of its own, so that the document classes' records are created by
# the racing threads rather than by an earlier test.
for test in RegistryFilledFromManyThreadsAtOnce OverlappingCallsGiveTheResultsOfSequentialOnes; do
  build-tsan/bin/corvel_tests --gtest_filter="Reliability.$test" --gtest_brief=1
done
