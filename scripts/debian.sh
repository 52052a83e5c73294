#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from a temporary copy of the tree with Debian's default flags
# and warnings as errors, runs lintian on them, unpacks them into a temporary root (the
# packages installed on the machine are not touched), checks their files, SONAME, exported
# symbols and dependencies, and builds and runs a small C consumer against the unpacked
# files through pkg-config and through find_package(corvel CONFIG).
#   scripts/debian.sh [OUTPUT_DIR]   OUTPUT_DIR: where to keep the .deb files
set -euo pipefail
out=${1:+$(realpath -m -- "$1")}
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Only the files git knows, so no build tree of the checkout goes into the package.
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
tree=$work/corvel-${version%-*}
mkdir "$tree"
git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$tree"

log=$work/build.log
(cd "$tree" && DEB_BUILD_OPTIONS="werror parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    >"$log" 2>&1 || { tail -n 80 "$log"; fail "dpkg-buildpackage"; }
if grep -A6 -E ': warning:|^CMake Warning|^dh_[a-z_]+: warning|^dpkg-[a-z]+: warning' "$log"; then
    fail "the package build gave the warnings above"
fi
echo "packages built: $(cd "$work" && echo ./*.deb)"

lintian --fail-on error,warning "$work"/*.changes || fail "lintian"

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
root=$work/root
mkdir "$root"
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
deb() { echo "$work/${1}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"; }
has() { # has PACKAGE FILE...
    local package=$1 list
    shift
    list=$(dpkg-deb -c "$(deb "$package")" | awk '{ print $6 }')
    for f in "$@"; do
        grep -qx "\./$f" <<<"$list" || fail "$package lacks $f"
    done
}
lib=usr/lib/$arch
has libcorvel1 "$lib/libcorvel.so.1" "$lib/libcorvel.so.1.0.0"
has libcorvel-dev usr/include/corvel.h "$lib/libcorvel.so" "$lib/pkgconfig/corvel.pc" \
    "$lib/cmake/corvel/corvelConfig.cmake" "$lib/cmake/corvel/corvelConfigVersion.cmake" \
    "$lib/cmake/corvel/corvelTargets.cmake"
has corvel usr/bin/corvel usr/share/doc/corvel/examples/two_dsp.json

so=$root/$lib/libcorvel.so.1
[ "$(objdump -p "$so" | awk '$1 == "SONAME" { print $2 }')" = libcorvel.so.1 ] || fail "SONAME"
symbols=$(nm -D --defined-only "$so" | awk '{ print $3 }' | sort | tr '\n' ' ')
[ "$symbols" = "corvel topo_cal_cpu " ] || fail "the library exports: $symbols"
for f in "$so" "$root/usr/bin/corvel"; do
    ! objdump -p "$f" | grep -qE 'RUNPATH|RPATH' || fail "$f has a search path"
done
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
grep -q 'libcjson1' <<<"$(depends libcorvel1)" || fail "libcorvel1 does not depend on libcjson1"
grep -q "libcorvel1 (= $version)" <<<"$(depends libcorvel-dev)" ||
    fail "libcorvel-dev does not depend on its library"
grep -q 'libcorvel1 (>= 1.0.0)' <<<"$(depends corvel)" || fail "corvel does not depend on libcorvel1"

# The packaged tool on the packaged examples. Everything runs in a directory of its own:
# the library writes its log into the working directory.
consumer=$(pwd)/tools/corvel/tests/consumer
examples=$root/usr/share/doc/corvel/examples
mkdir "$work/run"
cd "$work/run"
export LD_LIBRARY_PATH=$root/$lib
"$root/usr/bin/corvel" compile -p 14 -r "$examples/catalogue.json" -C "$work/run" \
    "$examples/two_dsp.json" >compile.out 2>compile.err || fail "the packaged tool's compile"
[ -s "$work/run/flowchart.db" ] || fail "the packaged tool wrote no flowchart.db"
expected=$("$root/usr/bin/corvel" estimate -r "$examples/catalogue.json" "$examples/modules.json")
unset LD_LIBRARY_PATH

# pkg-config, seeing only the unpacked files; the file finds its prefix from its own place.
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$work/pc-consumer" "$consumer/main.c" \
    $(PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig pkg-config --cflags --libs corvel) ||
    fail "pkg-config consumer build"
got=$(LD_LIBRARY_PATH=$root/$lib "$work/pc-consumer" "$examples/modules.json" \
    "$examples/catalogue.json")
[ "$got" = "$expected" ] || fail "pkg-config consumer printed '$got', the tool '$expected'"

# CMake package.
cmake -S "$consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/cmake-consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "CMake consumer build"; }
grep -q "$root/" "$work/cmake-consumer/CMakeCache.txt" || fail "the CMake consumer found another corvel"
got=$("$work/cmake-consumer/consumer" "$examples/modules.json" "$examples/catalogue.json")
[ "$got" = "$expected" ] || fail "CMake consumer printed '$got', the tool '$expected'"

if [ -n "$out" ]; then
    mkdir -p "$out"
    cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$log" "$out"/
fi
echo "Debian packages checked (estimate $expected)"
