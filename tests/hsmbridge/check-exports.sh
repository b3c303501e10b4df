#!/usr/bin/env bash
# Checks the dynamic symbols of the HSM bridge and of the stand-in card
# module, and that the command-line program names the bridge as a needed
# library.
# Usage: check-exports.sh <libhsmlink.so> <expected exports> <stand-in module> <Quillon_CLI>
set -euo pipefail
bridge=$1 expected=$2 module=$3 cli=$4
status=0

defined() { nm -D --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort; }

if ! diff <(sort "$expected") <(defined "$bridge"); then
  echo "libhsmlink exports differ from $expected (< expected, > found)"
  status=1
fi
if [ "$(defined "$module")" != "C_GetFunctionList" ]; then
  echo "the stand-in module exports more than C_GetFunctionList:"
  defined "$module"
  status=1
fi
if ! readelf -d "$cli" | grep -q 'NEEDED.*\[libhsmlink\.so\]'; then
  echo "$cli does not name libhsmlink.so as a needed library"
  status=1
fi
exit $status
