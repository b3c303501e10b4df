#!/usr/bin/env bash
# Builds the whole tree, tests included, with GCC 12 in Debug
# (build/gcc-debug) and in Release (build/gcc-release), every compiler
# warning an error. The builds of run-tests.sh and run-fuzz.sh are clang's;
# GCC warns where clang does not (-Wdangling-else at an assertion macro that
# an `if` guards without braces, and in Release the warnings of its
# optimiser), so the tree's freedom from warnings under GCC 12 is checked
# here. It builds only: the suites run in run-tests.sh's build. Each build
# goes on past a failed source, so that one run lists every warning; the
# exit status is the first failed build's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

for type in Debug Release; do
  build="$root/build/gcc-${type,,}"
  echo "== GCC 12, $type, in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQUILLON_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 >/dev/null
  cmake --build "$build" -- -k 0
done
echo "The tree, tests included, builds without a compiler warning under GCC 12 (Debug and Release)"
