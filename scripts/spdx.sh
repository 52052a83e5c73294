#!/usr/bin/env bash
# Puts an "SPDX-License-Identifier: MIT" line at the top of every source file that git knows
# (below a #! line), or with --check lists the files without one and fails.
#   scripts/spdx.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
tag="SPDX-License-Identifier: MIT"
check=0
[ "${1:-}" = --check ] && check=1
missing=0
while IFS= read -r -d '' f; do
    head -n 3 "$f" | grep -q "$tag" && continue
    if [ "$check" = 1 ]; then
        echo "$f"
        missing=1
        continue
    fi
    case $f in
    *.c | *.cpp | *.h) line="// $tag" ;;
    *) line="# $tag" ;;
    esac
    if head -n 1 "$f" | grep -q '^#!'; then sed -i "1a $line" "$f"; else sed -i "1i $line" "$f"; fi
done < <(git ls-files -z -- '*.c' '*.cpp' '*.h' '*.sh' '*.bash' '*.py' '*.cmake' '*CMakeLists.txt')
[ "$missing" = 0 ] || { echo "the files above have no SPDX line" >&2; exit 1; }
