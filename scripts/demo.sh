#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and compiles the bundled two-DSP example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_TESTS=ON -DCORVEL_TOOL=ON >/dev/null
cmake --build build -j"$(nproc)" --target corvel_tool >/dev/null
mkdir -p build/demo
build/bin/corvel compile -p 14 -r examples/catalogue.json -C build/demo examples/two_dsp.json
