#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks what comes beside the library and the
# tool: the man page, the bash completion, and the Python package finding the installed
# library by itself.
#   install_extras_test.sh BUILD EXAMPLES PYTHON_DIR CHECK_PYTHON(0|1)
set -u
build=$(realpath "$1")
examples=$(realpath "$2")
pydir=$3
check_python=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
    { echo "FAIL: cmake --install: $(tail -5 "$prefix/install.log")" >&2; exit 1; }
tool=$prefix/bin/corvel
# A build for a directory the linker searches (/usr) gives the tool no search path, so in
# the temporary prefix it is shown its library.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
export LD_LIBRARY_PATH=$prefix/${libdir:-lib}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

# Man page: every command's help, the options of each.
man=$prefix/share/man/man1/corvel.1
if [ -s "$man" ]; then
    for re in '^\.TH CORVEL "1"' '^\.SH COMMANDS' '^\.SS "corvel compile"' '^\.SS "corvel graph"' \
        '^\.SS "corvel devices"' '\\-r,\\-\\-resource' '^\.SH "SEE ALSO"'; do
        grep -qE -- "$re" "$man" || fail "man page lacks /$re/"
    done
    grep -q "$build" "$man" && fail "man page holds the build directory"
    if command -v man >/dev/null; then
        MANWIDTH=100 man -l "$man" 2>/dev/null | grep -q 'corvel graph' ||
            fail "man cannot read the page"
    fi
else
    command -v help2man >/dev/null && fail "no man page installed although help2man is here"
    echo "SKIP: no help2man, no man page"
fi

# Completion, sourced as bash-completion would.
completion=$prefix/share/bash-completion/completions/corvel
[ -s "$completion" ] || fail "no bash completion installed"
complete_words() { # complete_words WORD...: completions of the last word
    COMP_WORDS=("$tool" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _corvel
    echo "${COMPREPLY[*]}"
}
# shellcheck disable=SC1090
source "$completion"
while IFS='|' read -r words want; do
    # shellcheck disable=SC2086
    got=$(complete_words $words)
    [ "$got" = "$want" ] || fail "completion of '$words': '$got', expected '$want'"
done <<'CASES'
gr|graph
e|estimate
graph --res|--resource
graph -f p|png pdf
compile --q|--quiet
--v|--version
CASES
[ -n "$(complete_words '')" ] || fail "no commands offered"

# The installed package finds the installed library beside it.
if [ "$check_python" = 1 ] && [ -n "$pydir" ]; then
    for python in python3 /usr/bin/python3; do
        command -v "$python" >/dev/null && break
    done
    out=$(cd "$prefix" && env -u CORVEL_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$pydir" PYTHONDONTWRITEBYTECODE=1 \
        "$python" - "$prefix" "$examples" <<'EOF' 2>&1
import sys, corvel
prefix, examples = sys.argv[1], sys.argv[2]
assert corvel.__file__.startswith(prefix), corvel.__file__
lib = corvel.load_library()
assert lib.path.startswith(prefix), lib.path
result = corvel.compile(14, examples + "/two_dsp.json", examples + "/catalogue.json", "out.json")
assert result.ok and sorted(result.loads) == [0, 1], result.log
print("python ok")
EOF
    )
    [ "$out" = "python ok" ] || fail "installed Python package: $out"
else
    echo "SKIP: Python package not checked in this build"
fi

[ "$failures" = 0 ] || exit 1
echo "install extras passed"
