#!/usr/bin/env bash
# `cmake --install` of a build puts the program, and only the program, in PREFIX/bin.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
installed="$(cd "$prefix" && find . -type f | sort)"
if [ "$installed" != "./bin/quorvex" ]; then
    echo "installed files: $installed (expected ./bin/quorvex alone)" >&2
    exit 1
fi
"$prefix/bin/quorvex" --version
