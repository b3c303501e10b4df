#!/usr/bin/env bash
# Installs what is missing, runs each fuzz target briefly on its seed corpus
# (separate clang build), then builds with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite through ctest. After
# ctest's output come the test cases that skipped, each with its reason, and
# ctest's summary line once more, so that it still closes the output; the
# exit status is ctest's. QUILLON_WARNINGS_AS_ERRORS=OFF in the environment
# keeps the compiler's warnings warnings in both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

bash "$root/scripts/run-fuzz.sh" --brief

build="$root/build/asan"
# clang builds the instrumented tree in about half the time GCC takes, and
# its programs start faster, which the suites that run them hundreds of
# times feel. A folder configured with another compiler is configured anew.
# A compiler warning fails this build: the tree builds without one, and a
# new one is mended before it lands (the user's Release build of
# run-main.sh keeps warnings as warnings). QUILLON_WARNINGS_AS_ERRORS=OFF in
# the environment keeps them warnings here too, for a machine whose newer
# headers warn where the tree's are quiet.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON \
  -DQUILLON_WARNINGS_AS_ERRORS="${QUILLON_WARNINGS_AS_ERRORS:-ON}" -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14
# A precompiled header holds the times of the system headers it was made
# from, and clang refuses it once one of them differs. A package update can
# install a header whose time is older than the precompiled header, which
# ninja then takes as up to date, so the build stops on clang's "please
# rebuild precompiled header". The precompiled headers clang names so are
# removed (only those, and only inside this build folder) and the build goes
# on, until it passes or fails for another reason.
build_log="$build/build-output.txt"
while :; do
  set +e
  cmake --build "$build" 2>&1 | tee "$build_log"
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] && break
  stale=$(grep -o "please rebuild precompiled header '[^']*'" "$build_log" | sed "s/^[^']*'//; s/'\$//" | sort -u || true)
  [ -n "$stale" ] || exit "$status"
  while IFS= read -r pch; do
    case "$pch" in
      "$build"/*.pch) [ -f "$pch" ] || exit "$status"; rm -f -- "$pch" ;;
      *) exit "$status" ;;
    esac
  done <<< "$stale"
  echo "run-tests: precompiled headers older than a changed system header were removed; the build goes on"
done

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# The path is quoted: the sanitizers split their options at blanks and colons.
export LSAN_OPTIONS="suppressions='$root/tests/lsan.supp':print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
output="$build/Testing/ctest-output.txt"
mkdir -p "$build/Testing"
set +e
ctest --output-on-failure -j "$(nproc)" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
set -e
echo
bash "$root/scripts/list-skipped-tests.sh" "$build/Testing/Temporary/LastTest.log" || true
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$output" | tail -n 1 || true)
if [ -n "$summary" ]; then
  echo
  echo "$summary"
fi
exit "$status"
