#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Rewrites the stored reference outputs (tests/reference/) from what the library gives now:
# builds the tests in build/ and runs the reference test in its writing mode. Run it only on
# purpose, when a change is meant to alter outputs, and say in the commit why they changed;
# then review `git diff --stat tests/reference`.
#   scripts/regenerate-reference.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target corvel_tests >/dev/null
# Start from nothing, so a case that no longer exists or a file no longer written goes.
mkdir -p tests/reference
find tests/reference -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
rm -f tests/reference/generated.txt
CORVEL_REGENERATE_REFERENCE=1 "$build/bin/corvel_tests" --gtest_filter='EveryDeviceRow/Reference.*' \
  --gtest_brief=1
"$build/bin/corvel_tests" --gtest_filter='EveryDeviceRow/Reference.*:ReferenceStore.*' --gtest_brief=1
echo "reference outputs rewritten: $(find tests/reference -type f | wc -l) files," \
  "$(du -sh tests/reference | cut -f1)"
