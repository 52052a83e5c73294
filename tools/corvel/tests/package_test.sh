#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and builds a small C consumer against it twice,
# through the CMake package and through pkg-config; both must give the installed tool's
# estimate of the example module list.
#   package_test.sh BUILD_DIR EXAMPLES CONSUMER_SOURCE [COMPILER_FLAGS]
# COMPILER_FLAGS: the sanitizer flags the library was built with, if any.
set -euo pipefail
build=$1
examples=$2
consumer=$3
flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
# The library directory as configured: lib, or lib/<triplet> in a distribution's build.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
libdir=${libdir:-lib}
configured_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for f in include/corvel.h "$libdir"/libcorvel.so "$libdir"/libcorvel.so.1 \
    "$libdir"/pkgconfig/corvel.pc "$libdir"/cmake/corvel/corvelConfig.cmake \
    "$libdir"/cmake/corvel/corvelConfigVersion.cmake bin/corvel; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
ls "$prefix/$libdir"/libcorvel.so.1.* >/dev/null 2>&1 || fail "no fully versioned library"
soname=$(objdump -p "$prefix/$libdir/libcorvel.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libcorvel.so.1" ] || fail "SONAME is '$soname'"

# The installed tool finds its library without help; installed for /usr, where the dynamic
# linker looks anyway, it must carry no search path and is shown the temporary prefix.
runpath=$(objdump -p "$prefix/bin/corvel" | awk '$1 == "RUNPATH" || $1 == "RPATH" { print $2 }')
if [ "$configured_prefix" = /usr ]; then
    [ -z "$runpath" ] || fail "the tool for /usr has the search path '$runpath'"
    export LD_LIBRARY_PATH=$prefix/$libdir
else
    [ -n "$runpath" ] || fail "the tool has no search path to its library"
fi
mkdir "$work/run"
cd "$work/run"
"$prefix/bin/corvel" --version >/dev/null || fail "installed tool does not start"
expected=$("$prefix/bin/corvel" estimate -r "$examples/catalogue.json" "$examples/modules.json")

# CMake package.
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$flags" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure"; }
cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "build"; }
got=$("$work/cmake-build/consumer" "$examples/modules.json" "$examples/catalogue.json")
[ "$got" = "$expected" ] || fail "CMake consumer printed '$got', the tool '$expected'"

# pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion corvel)" = "$("$prefix/bin/corvel" --version | head -n1 | cut -d' ' -f2)" ] ||
    fail "pkg-config version differs from the tool's"
# shellcheck disable=SC2046
cc $flags -o "$work/pc-consumer" "$consumer/main.c" $(pkg-config --cflags --libs corvel) ||
    fail "pkg-config build"
got=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir corvel) "$work/pc-consumer" \
    "$examples/modules.json" "$examples/catalogue.json")
[ "$got" = "$expected" ] || fail "pkg-config consumer printed '$got', the tool '$expected'"

awk -v v="$expected" 'BEGIN { exit !(v > 0) }' || fail "the estimate of the example is $expected"
echo "package checks passed (estimate $expected)"
