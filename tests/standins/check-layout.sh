#!/usr/bin/env bash
# Checks the layout of a build folder with the tests on:
#  - bin/, the folder users run the programs from, holds no stand-in: no
#    Utilities folder, no file named like a stand-in (the external tools, the
#    card module the HSM bridge loads from the working folder, the java
#    recorder) and no file with the bytes of one;
#  - testbin/, the tests' own folder, holds the tool stand-ins where the
#    programs look for the real tools, and the programs themselves as the
#    same files as in bin/ (hard links, so that each finds testbin/ as its
#    own folder), which find their shared libraries there.
#   bash check-layout.sh <bin> <testbin> <built stand-ins folder> <stand-in sources>
set -uo pipefail
for folder in "$@"; do
    [ -d "$folder" ] || { echo "FAILED: no folder $folder"; exit 1; }
done
bin=$(realpath "$1") testbin=$(realpath "$2") built=$(realpath "$3") sources=$(realpath "$4")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# bin/: nothing of the stand-ins.
[ -e "$bin/Utilities" ] && fail "$bin/Utilities exists: $(find "$bin/Utilities" | tr '\n' ' ')"
for name in PSA_ADAC.exe LicenseGenerator.exe imgtool standin_run.py libnrvp11_SAM.so java; do
    found=$(find "$bin" -name "$name" -print)
    [ -n "$found" ] && fail "stand-in name in bin/: $found"
done
# The stand-ins by size, then byte for byte.
declare -A standinsOfSize=()
count=0
while IFS= read -r -d '' entry; do
    size=${entry%% *} file=${entry#* }
    standinsOfSize[$size]+="$file"$'\n'
    count=$((count + 1))
done < <(find "$sources" "$built" -type f \( -perm -u+x -o -name '*.so' -o -name '*.py' \) -printf '%s %p\0')
[ "$count" -ge 6 ] || fail "only $count stand-ins found under $sources and $built"
while IFS= read -r -d '' entry; do
    size=${entry%% *} file=${entry#* }
    while IFS= read -r standin; do
        [ -n "$standin" ] && cmp -s "$file" "$standin" && fail "$file is the stand-in $standin"
    done <<< "${standinsOfSize[$size]:-}"
done < <(find "$bin" -type f -printf '%s %p\0')

# testbin/: the stand-ins where the programs look for the tools.
for tool in Windows/PSA_ADAC.exe Windows/LicenseGenerator.exe Linux/imgtool; do
    [ -x "$testbin/Utilities/$tool" ] || fail "no stand-in $testbin/Utilities/$tool"
done
# The programs as the very files of bin/, not symbolic links.
for program in Quillon_CLI Quillon; do
    if [ -L "$testbin/$program" ] || ! [ "$testbin/$program" -ef "$bin/$program" ]; then
        fail "$testbin/$program is not a hard link of $bin/$program"
    fi
    missing=$(ldd "$testbin/$program" 2>&1 | grep 'not found')
    [ -n "$missing" ] && fail "$testbin/$program misses libraries: $missing"
    for library in libPreparation.so libhsmlink.so; do
        # "name => path (address)": the path runs up to the address and may
        # hold blanks.
        resolved=$(ldd "$testbin/$program" | sed -n "s|^[[:space:]]*$library => \(.*\) (0x[0-9a-f]*)\$|\1|p")
        [ "$(dirname "$resolved")" = "$testbin" ] || fail "$program loads $library from '$resolved', not from $testbin"
    done
done

[ "$failures" -eq 0 ] && echo "layout of $bin and $testbin is as expected"
exit $((failures > 0))
