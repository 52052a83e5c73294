#!/usr/bin/env bash
# Installs what is missing, builds, and compiles the bundled two-DSP example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build -DCORVEL_TESTS=OFF >/dev/null
mkdir -p build/demo
build/bin/corvel compile -p 14 -r examples/catalogue.json -C build/demo examples/two_dsp.json
