#!/usr/bin/env bash
# Runs the GoogleTest cases that take a branch of their own for a user who
# is not root once more, as the user nobody, when the suite runs as root
# (as CI does): the suite's own run takes the root branch, this one the
# other. Arguments: the source folder, then pairs of a test program and
# its --gtest_filter. The cases run with a scratch folder of nobody's as
# their home, temporary and working folder.
# Where they cannot run as nobody (the suite does not run as root, there
# is no user nobody, or nobody cannot reach the programs or the source
# folder, as in a tree inside a folder closed to other users), the script
# says why on a "[  SKIPPED ]" line and passes.
set -euo pipefail
source_dir=$1
shift

skip() {
  echo "[  SKIPPED ] as the user nobody: $*"
  exit 0
}
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

if [ "$(id -u)" -ne 0 ]; then
  skip "the suite does not run as root, so its own run takes the branches of a user who is not root"
fi
if ! id nobody >/dev/null 2>&1 || ! getent group nogroup >/dev/null; then
  skip "there is no user nobody or group nogroup"
fi
if ! as_nobody test -r "$source_dir/tests/lsan.supp"; then
  skip "the user nobody cannot reach $source_dir (a folder above it is closed to other users)"
fi
args=("$@")
for ((i = 0; i < ${#args[@]}; i += 2)); do
  if ! as_nobody test -x "${args[i]}"; then
    skip "the user nobody cannot reach ${args[i]} (a folder above it is closed to other users)"
  fi
done

scratch=$(mktemp -d /tmp/quillon-other-user-XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
chown nobody:nogroup "$scratch"
cd "$scratch"

status=0
for ((i = 0; i < ${#args[@]}; i += 2)); do
  program=${args[i]}
  filter=${args[i + 1]}
  echo "== $(basename "$program") --gtest_filter=$filter, as the user nobody"
  output="$scratch/output.txt"
  set +e
  as_nobody env -u XDG_RUNTIME_DIR -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    HOME="$scratch" TMPDIR="$scratch" USER=nobody LOGNAME=nobody \
    "$program" --gtest_filter="$filter" >"$output" 2>&1
  run=$?
  set -e
  cat "$output"
  # A filter that matches no case would pass without trying anything.
  if ! grep -Eq '^\[==========\] [1-9][0-9]* tests? from .* ran\.' "$output"; then
    echo "no test case matched $filter"
    status=1
  elif [ "$run" -ne 0 ]; then
    status=1
  fi
  rm -f -- "$output"
done
exit "$status"
