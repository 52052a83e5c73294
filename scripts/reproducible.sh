#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library twice from copies of the tree under different paths, time zones and
# locales, with one SOURCE_DATE_EPOCH, and checks that the two libcorvel.so files are the same
# byte for byte and carry the date of that epoch. The builds leave out the tests and the
# tool and hide GoogleTest and CLI11, so this also shows the library builds with cJSON alone.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1798116300 # Dec 24 2026 12:45:00 UTC
expected_date="Dec 24 2026"
expected_time="12:45:00"

build() { # build NAME TZ LOCALE
    local root=$work/$1
    mkdir -p "$root"
    # Only the files git knows: no build trees of the checkout.
    git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$root"
    local map="-ffile-prefix-map=$root=."
    TZ=$2 LC_ALL=$3 cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVEL_WERROR="${CORVEL_WERROR:-ON}" -DBUILD_TESTING=OFF -DCORVEL_TOOL=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
        -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" >"$work/$1.log" 2>&1 &&
        TZ=$2 LC_ALL=$3 cmake --build "$root/build" -j"$(nproc)" >>"$work/$1.log" 2>&1 || {
        cat "$work/$1.log"
        echo "FAIL: the build without tests and tool" >&2
        exit 1
    }
}
build first UTC C.UTF-8
build second-copy-of-the-tree Pacific/Kiritimati "$(locale -a | grep -im1 '^de_DE' || echo C)"

a=$work/first/build/lib/libcorvel.so
b=$work/second-copy-of-the-tree/build/lib/libcorvel.so
if ! cmp "$a" "$b"; then
    echo "FAIL: two builds of the same tree gave different libraries" >&2
    exit 1
fi
grep -q "$expected_date" "$a" && grep -q "$expected_time" "$a" || {
    echo "FAIL: the library does not carry the build date $expected_date $expected_time" >&2
    exit 1
}
echo "reproducible: two builds gave the same libcorvel.so ($(sha256sum <"$a" | cut -c1-16))"
