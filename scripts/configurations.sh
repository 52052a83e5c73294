#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests the configurations other than the release build: GCC RelWithDebInfo
# (build-relwithdebinfo) and clang (build-clang). Warnings are errors when CORVEL_WERROR is ON.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/build.sh build-relwithdebinfo -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-relwithdebinfo && ctest --output-on-failure -j"$jobs")
CC=clang CXX=clang++ scripts/build.sh build-clang -DCMAKE_BUILD_TYPE=Release
(cd build-clang && ctest --output-on-failure -j"$jobs")
