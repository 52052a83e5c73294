#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build and the tests need and is missing (Debian, as root).
set -euo pipefail
packages=(cmake make g++ pkg-config libcjson-dev libgtest-dev libcli11-dev
          clang libclang-rt-14-dev graphviz locales
          # the Debian packages and their check; git lists the files of the tree to copy
          build-essential debhelper dpkg-dev lintian git)
# The schema check, the Python module's tests and the man page.
packages+=(python3-jsonschema python3-pytest help2man)
# The tool's test reads its --json documents with Python.
packages+=(python3)
"$(dirname "$0")/install_missing.sh" "${packages[@]}"
# The locale tests need a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
fi
