#!/usr/bin/env bash
# Installs a build folder with `cmake --install` into a scratch prefix whose
# path holds a blank and a letter other than ASCII, and checks that:
#  - PREFIX/bin holds the programs, their shared libraries and the data
#    folders of the sources, each file the very bytes of the build's bin/
#    (or of its source), and nothing else: no stand-in of an external tool,
#    no test, no benchmark;
#  - the installed programs load their libraries from PREFIX/bin;
#  - the installed Quillon_CLI, run from another folder, makes the same KPV
#    package of the shipped examples as the build's program, and writes the
#    ULK sample's key file from a copy of examples/templates with the
#    installed schemas.
#   bash check-install.sh <build folder> <source folder>
set -uo pipefail
build=$(realpath "$1") source=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillon-install-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix with blank é"
# The leak checker of a sanitizer build leaves Qt's process-lifetime
# allocations to the suppressions, as the suites do.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions='$source/tests/lsan.supp':print_suppressions=0}"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" > "$scratch/install.txt" 2>&1; then
    cat "$scratch/install.txt"
    echo "FAILED: cmake --install $build"
    exit 1
fi
installed="$prefix/bin"

# What an installation holds, by path below PREFIX.
programs=(Quillon Quillon_CLI bundlestart libPreparation.so libhsmlink.so)
expected=(bin)
for name in "${programs[@]}"; do
    expected+=("bin/$name")
done
for data in Template QLN_KPV_OB_Data_Base QLN_CertifGen_Data_Base; do
    expected+=("bin/$data")
    while IFS= read -r -d '' file; do
        expected+=("bin/$data/${file#"$source/Preparation/$data/"}")
        cmp -s "$file" "$installed/$data/${file#"$source/Preparation/$data/"}" \
            || fail "$installed/$data/${file#"$source/Preparation/$data/"} is not $file"
    done < <(find "$source/Preparation/$data" -type f -print0)
done
expectedList=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
foundList=$(cd "$prefix" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
if [ "$expectedList" != "$foundList" ]; then
    fail "the installation differs from the expected layout:"
    diff <(echo "$expectedList") <(echo "$foundList") | sed -n 's/^< /    missing: /p;s/^> /    not expected: /p' | head -40
fi
for name in "${programs[@]}"; do
    cmp -s "$build/bin/$name" "$installed/$name" || fail "$installed/$name is not the build's $build/bin/$name"
done
for name in Quillon Quillon_CLI bundlestart; do
    [ -x "$installed/$name" ] || fail "$installed/$name is not executable"
done

# Nothing that serves only the tests: the stand-ins (sources, built and
# copied into the test layout), the suites and the benchmarks, by size, then
# byte for byte.
declare -A testFilesOfSize=()
count=0
while IFS= read -r -d '' entry; do
    size=${entry%% *} file=${entry#* }
    testFilesOfSize[$size]+="$file"$'\n'
    count=$((count + 1))
done < <(find "$source/tests/standins" "$build/standins" "$build/testbin/Utilities" -type f -printf '%s %p\0' 2>/dev/null
         find "$build/testbin" -maxdepth 1 -type f -name 'test_*' -printf '%s %p\0'
         find "$build/bin" -maxdepth 1 -type f \( -name '*benchmark*' -o -name '*.py' \) -printf '%s %p\0')
[ "$count" -ge 6 ] || fail "only $count test files found to compare with"
while IFS= read -r -d '' entry; do
    size=${entry%% *} file=${entry#* }
    while IFS= read -r other; do
        [ -n "$other" ] && cmp -s "$file" "$other" && fail "$file is the test file $other"
    done <<< "${testFilesOfSize[$size]:-}"
done < <(find "$prefix" -type f -printf '%s %p\0')

for program in Quillon_CLI Quillon; do
    missing=$(ldd "$installed/$program" 2>&1 | grep 'not found')
    [ -n "$missing" ] && fail "$installed/$program misses libraries: $missing"
    for library in libPreparation.so libhsmlink.so; do
        resolved=$(ldd "$installed/$program" | sed -n "s|^[[:space:]]*$library => \(.*\) (0x[0-9a-f]*)\$|\1|p")
        [ "$(dirname "$resolved")" = "$installed" ] || fail "$program loads $library from '$resolved', not from $installed"
    done
done

# The main job with the installed program, from a folder of its own, beside
# the same job with the build's program. With the key and nonce given, the
# package is the same bytes.
work="$scratch/work ü"
mkdir -p "$work/installed" "$work/built"
examples="$source/examples"
kpv() {
    (cd "$1" && "$2" -kpv -fir "$examples/firmware.hex" -k "$examples/key.bin" -n "$examples/nonce.bin" -v 1 \
        -ob "$examples/option-bytes.csv" -o example.kpv -l example.log > run.txt 2>&1)
}
kpv "$work/installed" "$installed/Quillon_CLI" || { cat "$work/installed/run.txt"; fail "the installed Quillon_CLI -kpv failed"; }
kpv "$work/built" "$build/bin/Quillon_CLI" || { cat "$work/built/run.txt"; fail "the build's Quillon_CLI -kpv failed"; }
[ -s "$work/installed/example.kpv" ] || fail "the installed Quillon_CLI wrote no package"
cmp "$work/installed/example.kpv" "$work/built/example.kpv" || fail "the installed program's package differs from the build's"

# The ULK sample, as the README shows it, with the installed schemas; the
# password file goes beside the installed program.
cp -r "$examples/templates" "$work/my-templates"
if (cd "$work/my-templates" && "$installed/Quillon_CLI" -ulk ulk-template.xml > run.txt 2>&1); then
    [ -s "$work/my-templates/keys.ulk" ] || fail "the ULK sample wrote no key file"
    [ -s "$installed/password.bin" ] || fail "the ULK sample wrote no password file beside the installed program"
else
    cat "$work/my-templates/run.txt"
    fail "the installed Quillon_CLI -ulk ulk-template.xml failed"
fi

[ "$failures" -eq 0 ] && echo "installation into $prefix is as expected"
exit $((failures > 0))
