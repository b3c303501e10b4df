#!/usr/bin/env bash
# Runs a graphical suite (its Qt Test arguments after it) with a temporary
# folder of its own, and fails unless the suite passes and leaves that
# folder empty: whatever a case makes there must go with the case or, at
# the latest, with the suite.
set -euo pipefail
suite=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
# Qt's runtime folder too: without one, Qt makes runtime-<user> in the
# temporary folder, which it keeps for later programs.
mkdir -m 700 "$scratch/tmp" "$scratch/runtime"
status=0
TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/runtime" "$suite" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the suite failed with status $status"
  exit 1
fi
left=$(find "$scratch/tmp" -mindepth 1 -maxdepth 1 -printf '%f\n')
if [ -n "$left" ]; then
  echo "left in the temporary folder:"
  echo "$left"
  exit 1
fi
echo "nothing left in the temporary folder"
