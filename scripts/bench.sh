#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark in release mode and compares whole corvel calls against the cJSON
# floor on the generated families (zoned and cross-connected designs of 1,000, 10,000 and
# 100,000 modules for products 14, 23 and 20, and the two fan-out shapes), with the walks'
# work counted. Extra arguments go to the runner, e.g.
# scripts/bench.sh --runs 3 --sizes 1000,10000 --families cross
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DCORVEL_BENCH=ON -DCORVEL_TESTS=OFF \
  -DCORVEL_TOOL=OFF >/dev/null
build-bench/bin/corvel_bench "$@"
