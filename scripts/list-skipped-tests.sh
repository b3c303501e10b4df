#!/usr/bin/env bash
# Lists the test cases that skipped, one line each with its reason, from a
# ctest log (build/asan/Testing/Temporary/LastTest.log by default): a
# GoogleTest case skipped with GTEST_SKIP (the message lines after its
# "Skipped" line), a row of a GoogleTest table that skips alone (its
# "[  SKIPPED ] row: reason" line) and a Qt Test case skipped with QSKIP (its
# "SKIP   :" line). Each line names the ctest case, then the test case.
#
#   bash scripts/list-skipped-tests.sh [LastTest.log]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=${1:-$root/build/asan/Testing/Temporary/LastTest.log}
if [ ! -r "$log" ]; then
  echo "No ctest log at $log: the skipped test cases cannot be listed."
  exit 0
fi
LC_ALL=C awk '
  function flush() {
    if (skipping)
      found[++count] = suite ": " testcase ": " (reason == "" ? "(no reason given)" : reason)
    skipping = 0
    reason = ""
  }
  # A ctest case begins: "3/53 Test: name".
  /^[0-9]+\/[0-9]+ Test: / {
    flush(); suite = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", suite); testcase = ""; listing = 0; next
  }
  /^\[ RUN      \] / { flush(); testcase = substr($0, 14); listing = 0; next }
  # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] Case (N ms)".
  testcase != "" && /:[0-9]+: Skipped$/ { flush(); skipping = 1; next }
  skipping && /^\[  SKIPPED \] / { flush(); next }
  skipping { if ($0 != "") reason = (reason == "" ? $0 : reason " " $0); next }
  # The summary of a GoogleTest run names its skipped cases again.
  /^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ { listing = 1; next }
  listing && /^\[  SKIPPED \] / { next }
  /^\[  SKIPPED \] / {
    line = substr($0, 14)
    if (line !~ / \([0-9]+ ms\)$/)
      found[++count] = suite ": " (testcase == "" ? "" : testcase ": ") line
    next
  }
  # Qt Test: "SKIP   : Class::case(row) reason".
  /^SKIP   : / { found[++count] = suite ": " substr($0, 10); next }
  { listing = 0 }
  END {
    flush()
    if (count == 0) {
      print "No test case was skipped."
      exit
    }
    print "Test cases skipped (" count "), with their reasons:"
    for (i = 1; i <= count; ++i)
      print "  " found[i]
  }
' "$log"
