#!/usr/bin/env bash
# Installs what is missing, builds the programs (Release) and runs the main
# job on the shipped example inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_TESTS=OFF
cmake --build "$build"

echo "Built into $build/bin:"
ls -1 "$build/bin"
