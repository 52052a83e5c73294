#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds corvel.dll (x86_64 and i686), corvel.exe and the unit tests for Windows with Debian's
# mingw-w64, and with --test checks them under Wine:
#   scripts/windows.sh [--test] [--linux LINUX_BUILD] [BUILD_DIR]     (default build-windows)
# Installs what is missing (as root). cJSON comes from Debian's own source package, fetched
# through an apt configuration kept in BUILD_DIR/deps/apt that is made from this machine's
# sources lists; the machine's apt configuration is not touched. Everything fetched or built
# for the dependencies stays in BUILD_DIR/deps, so a second run fetches nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

test=0
linux=build
build="build-windows"
while [ $# -gt 0 ]; do
  case $1 in
    --test) test=1 ;;
    --linux) linux=$2; shift ;;
    -*) echo "usage: scripts/windows.sh [--test] [--linux LINUX_BUILD] [BUILD_DIR]" >&2; exit 64 ;;
    *) build=$1 ;;
  esac
  shift
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
[ -d "$linux" ] && linux=$(cd "$linux" && pwd)
deps=$build/deps
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
arches=(x86_64 i686)

# --- packages ---------------------------------------------------------------------------
# dpkg-dev: dpkg-source, which apt-get source needs to unpack and patch cJSON;
# googletest: GoogleTest's sources, built here for Windows.
packages=(mingw-w64 wine wine64 dpkg-dev googletest libcli11-dev libcjson-dev cmake make locales)
scripts/install_missing.sh "${packages[@]}"

# --- cJSON from Debian's source package --------------------------------------------------
cjson_version=$(dpkg-query -W -f='${Version}' libcjson-dev)
cjson_src=$deps/src/cjson-${cjson_version%%-*}
if [ ! -f "$deps/src/fetched-$cjson_version" ]; then
  apt_dir=$deps/apt
  rm -rf "$apt_dir" "$deps/src"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
           "$deps/src"
  # The machine's own entries, as source entries: one-line lists and deb822 files.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list.d/machine.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  apt_options=(-o "Dir::Etc::SourceList=/dev/null"
               -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
  touch "$apt_dir/sources.list.d/machine.list"
  echo "== fetching cJSON $cjson_version (Debian source package)"
  apt-get "${apt_options[@]}" -qq update
  (cd "$deps/src" && apt-get "${apt_options[@]}" -qq source "cjson=$cjson_version" >/dev/null)
  touch "$deps/src/fetched-$cjson_version"
fi

toolchain() { echo "$root/cmake/windows-$1.cmake"; }

# cJSON prints and reads numbers with printf and strtod. MinGW's own C99 forms are the ones
# that print a two-digit exponent ("1e-10") as glibc does; the C runtime's printf would
# write "1e-010" into the analysed file. cmake/cjson_mingw.h gives its read-back check an
# exact reading.
# (MinGW's isnan macro converts to float on a branch it never takes; cJSON builds with
# -Werror.)
cjson_flags="-D__USE_MINGW_ANSI_STDIO=1 -include $root/cmake/cjson_mingw.h -Wno-float-conversion"
for arch in "${arches[@]}"; do
  prefix=$deps/$arch
  stamp=$prefix/cjson-$cjson_version.built
  if [ "$(cat "$stamp" 2>/dev/null)" != "$cjson_flags" ]; then
    echo "== cJSON for $arch"
    rm -rf "$deps/build-cjson-$arch"
    # Static, and nothing of it exported from the DLL it goes into.
    cmake -S "$cjson_src" -B "$deps/build-cjson-$arch" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$arch")" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DCMAKE_C_FLAGS="$cjson_flags" -DENABLE_PUBLIC_SYMBOLS=OFF -DENABLE_HIDDEN_SYMBOLS=ON \
      -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF >/dev/null
    cmake --build "$deps/build-cjson-$arch" -j"$jobs" >/dev/null
    cmake --install "$deps/build-cjson-$arch" >/dev/null
    echo "$cjson_flags" >"$stamp"
  fi
done

# GoogleTest and CLI11 for the 64-bit tests and tool.
prefix=$deps/x86_64
if [ ! -f "$prefix/googletest" ]; then
  echo "== GoogleTest for x86_64"
  rm -rf "$deps/build-gtest"
  cmake -S /usr/src/googletest -B "$deps/build-gtest" -DCMAKE_TOOLCHAIN_FILE="$(toolchain x86_64)" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$deps/build-gtest" -j"$jobs" >/dev/null
  cmake --install "$deps/build-gtest" >/dev/null
  touch "$prefix/googletest"
fi
if [ ! -f "$prefix/lib/cmake/CLI11/CLI11Config.cmake" ]; then
  # Debian's CLI11 is headers only; its CMake file names /usr/include, which must not reach a
  # Windows compile, so the headers get a package file of their own.
  mkdir -p "$prefix/include" "$prefix/lib/cmake/CLI11"
  cp -r /usr/include/CLI "$prefix/include/"
  cat >"$prefix/lib/cmake/CLI11/CLI11Config.cmake" <<'CMAKE'
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
CMAKE
fi

# --- corvel -------------------------------------------------------------------------------
for arch in "${arches[@]}"; do
  echo "== corvel for $arch"
  prefix=$deps/$arch
  options=(-DCORVEL_TESTS=OFF -DBUILD_TESTING=OFF -DCORVEL_TOOL=OFF)
  if [ "$arch" = x86_64 ]; then
    options=(-DCORVEL_TESTS=ON -DBUILD_TESTING=ON -DCORVEL_TOOL=ON -DGTest_DIR="$prefix/lib/cmake/GTest"
             -DCLI11_DIR="$prefix/lib/cmake/CLI11")
  fi
  # GCC 12 raises a false -Wrestrict on inlined string concatenation.
  cmake -S . -B "$build/$arch" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$arch")" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict -DcJSON_DIR="$prefix/lib/cmake/cJSON" \
    -DCORVEL_WINE_PREFIX="$build/wine" "${options[@]}" >/dev/null
  cmake --build "$build/$arch" -j"$jobs"
done

[ "$test" = 1 ] || exit 0
echo "== Windows: checks of the DLLs, tests under Wine"

# --- checks -------------------------------------------------------------------------------
fail() { echo "windows: $*" >&2; exit 1; }

for arch in "${arches[@]}"; do
  dll=$build/$arch/bin/corvel.dll
  [ -f "$build/$arch/lib/corvel.dll.a" ] || fail "$arch: no import library"
  table=$("$arch-w64-mingw32-objdump" -p "$dll")
  # Only Windows' own DLLs (ADVAPI32 for cJSON's stack-protector canary).
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table" | tr '[:lower:]' '[:upper:]' | sort -u)
  unexpected=$(grep -vxE 'KERNEL32.DLL|MSVCRT.DLL|ADVAPI32.DLL' <<<"$imports" || true)
  [ -z "$unexpected" ] || fail "$arch: corvel.dll imports $unexpected"
  # The export table: exactly the two names, undecorated.
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0}
                 on {print $NF}' <<<"$table" | sort | tr '\n' ' ')
  [ "$exports" = "corvel topo_cal_cpu " ] || fail "$arch: corvel.dll exports: $exports"
  echo "$arch: corvel.dll imports $(tr '\n' ' ' <<<"$imports")and exports $exports"
done

export WINEPREFIX=$build/wine WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true

echo "== unit tests under Wine"
# The tool's own script tests run on Linux; here the tool is checked on the examples below.
(cd "$build/x86_64" && ctest --output-on-failure -j"$jobs" -E '^corvel_(tool|graph|package)$')

echo "== examples: Windows tool against the Linux tool"
bin=$build/x86_64/bin
[ -x "$linux/bin/corvel" ] || fail "no Linux build in $linux (scripts/build.sh $linux)"
examples=$build/examples
rm -rf "$examples"
while read -r name product; do
  for side in linux windows; do
    out=$examples/$name-$product/$side
    mkdir -p "$out"
    cp "examples/$name.json" examples/catalogue.json "$out/"
    if [ "$side" = linux ]; then
      run=("$linux/bin/corvel")
    else
      run=(wine "$bin/corvel.exe")
    fi
    status=0
    (cd "$out" && "${run[@]}" compile -q -p "$product" -r catalogue.json -o analysed.json \
      "$name.json" >/dev/null 2>&1) || status=$?
    echo "$status" >"$out/status"
  done
  a=$examples/$name-$product/linux
  b=$examples/$name-$product/windows
  for f in status analysed.json flowchart.db; do
    cmp -s "$a/$f" "$b/$f" || fail "$name on $product: $f differs"
  done
  # The log: CRLF line ends on Windows, and its own build date.
  grep -qv $'\r$' "$b/dsplog.txt" && fail "$name on $product: a log line without CRLF"
  diff <(grep -v 'Build Date' "$a/dsplog.txt") <(tr -d '\r' <"$b/dsplog.txt" | grep -v 'Build Date') \
    >/dev/null || fail "$name on $product: dsplog.txt differs"
  # The tool's other views of the result.
  for view in "inspect flowchart.db" "graph analysed.json -p $product"; do
    # shellcheck disable=SC2086 # the view is words
    cmp -s <(cd "$a" && "$linux/bin/corvel" $view) <(cd "$b" && wine "$bin/corvel.exe" $view | tr -d '\r') ||
      fail "$name on $product: corvel $view differs"
  done
  echo "$name on $product: same outputs, inspection and graph (exit $(cat "$a/status"))"
done <<'LIST'
two_dsp 14
three_dsp 23
three_dsp 24
echo_canceller 20
echo_reference 27
LIST
cp examples/modules.json examples/catalogue.json "$examples/"
estimate_linux=$(cd "$examples" && "$linux/bin/corvel" estimate -r catalogue.json modules.json)
estimate_windows=$(cd "$examples" && wine "$bin/corvel.exe" estimate -r catalogue.json modules.json |
                   tr -d '\r')
[ "$estimate_linux" = "$estimate_windows" ] || fail "estimate: $estimate_linux / $estimate_windows"
echo "estimate: $estimate_windows on both"
echo "== C hosts under Wine"
hosts=$build/hosts
rm -rf "$hosts"
mkdir -p "$hosts/linked" "$hosts/loaded"
for kind in linked loaded; do
  wine "$bin/corvel_host_$kind.exe" "$(winepath -w "$root/examples")" \
    "$(winepath -w "$hosts/$kind")" >"$hosts/$kind.txt" || { cat "$hosts/$kind.txt"; fail "host $kind"; }
done
cmp -s "$hosts/linked.txt" "$hosts/loaded.txt" || fail "the two hosts disagree"
cat "$hosts/linked.txt"
# Written under the folder with the space and the non-ASCII name, the same bytes as on Linux.
for kind in linked loaded; do
  for f in "analysed ä.json:analysed.json" flowchart.db:flowchart.db; do
    cmp -s "$hosts/$kind/project files/Zürich/${f%%:*}" "$examples/two_dsp-14/linux/${f#*:}" ||
      fail "host $kind: ${f%%:*} differs from Linux's"
  done
done

echo "windows: all checks passed (i686 checked for its tables only)"
