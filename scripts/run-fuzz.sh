#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, leak checks on) in build/fuzz and runs each one.
#
#   scripts/run-fuzz.sh            each target until 1,000,000 executions or
#                                  600 seconds, whichever comes first, three
#                                  at a time; the corpus grows in
#                                  build/fuzz/corpus, logs go to build/fuzz/logs
#   scripts/run-fuzz.sh --brief    each target for a few seconds on its seed
#                                  corpus alone (what run-tests.sh runs)
#
# RUNS, SECONDS_PER_TARGET and JOBS override the long run's figures;
# QUILLON_WARNINGS_AS_ERRORS=OFF keeps the build's warnings warnings. Any
# finding (crash, sanitizer report, leak, heap beyond the bound, an input
# slower than 10 s) is kept in build/fuzz/findings and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build/fuzz"
# A compiler warning fails the build, as in run-tests.sh's build, unless
# QUILLON_WARNINGS_AS_ERRORS=OFF is in the environment.
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLON_FUZZ=ON -DQUILLON_BUILD_TESTS=OFF -DQUILLON_WARNINGS_AS_ERRORS="${QUILLON_WARNINGS_AS_ERRORS:-ON}" >/dev/null
cmake --build "$build" --target fuzz -j "${BUILD_JOBS:-4}"

targets=(hexsrec elf optionbytes modules readback flashlayout devicedb templates runrecord settings cardmodule)
brief=0
[ "${1:-}" = "--brief" ] && brief=1

export ASAN_OPTIONS=detect_leaks=1
# The path is quoted: the sanitizers split their options at blanks and colons.
export LSAN_OPTIONS="suppressions='$root/tests/lsan.supp':print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets write each input to a file: memory-backed files keep that cheap.
[ -d /dev/shm ] && export TMPDIR=/dev/shm

findings="$build/findings"
logs="$build/logs"
mkdir -p "$findings" "$logs"
common=(-max_len=65536 -timeout=10 -rss_limit_mb=2048 "-artifact_prefix=$findings/")

run_target() {
  local name=$1 work status=0
  if [ "$brief" = 1 ]; then
    # A scratch corpus first, so that the seeds in the tree stay as they are.
    # The run's status is kept rather than stopping the subshell under
    # set -e, so that a finding still removes the scratch corpus.
    work=$(mktemp -d)
    "$build/bin/fuzz_$name" "${common[@]}" -max_total_time="${BRIEF_SECONDS:-3}" \
      "$work" "$root/tests/fuzz/corpus/$name" >"$logs/$name.brief.log" 2>&1 || status=$?
    rm -rf "$work"
  else
    work="$build/corpus/$name"
    mkdir -p "$work"
    "$build/bin/fuzz_$name" "${common[@]}" -runs="${RUNS:-1000000}" \
      -max_total_time="${SECONDS_PER_TARGET:-600}" -print_final_stats=1 \
      "$work" "$root/tests/fuzz/corpus/$name" >"$logs/$name.log" 2>&1 || status=$?
  fi
  return $status
}

jobs=${JOBS:-3}
[ "$brief" = 1 ] && jobs=${JOBS:-2}
failed=()
pids=()
names=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_target "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed+=("${names[$i]}")
  fi
done

suffix=log
[ "$brief" = 1 ] && suffix=brief.log
printf '%-12s %12s %8s\n' target executions seconds
for name in "${targets[@]}"; do
  line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$logs/$name.$suffix" | tail -1 || true)
  runs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$line")
  secs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$line")
  printf '%-12s %12s %8s\n' "$name" "${runs:--}" "${secs:--}"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    # libFuzzer's first line names its seed: a target that failed without
    # it never started (a sanitizer refused its options, a library was not
    # found), which is no finding about the readers.
    if grep -q '^INFO: Seed: ' "$logs/$name.$suffix"; then
      echo "fuzz target $name found a problem (kept in $findings); its log:" >&2
    else
      echo "fuzz target $name did not start; its log:" >&2
    fi
    tail -n 40 "$logs/$name.$suffix" >&2
  done
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran without a finding"
