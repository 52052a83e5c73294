#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...]
# CORVEL_WERROR=ON in the environment makes compiler warnings errors.
set -euo pipefail
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEL_WERROR="${CORVEL_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
