#!/usr/bin/env bash
# Installs what is missing, builds the programs (Release) and runs the main
# job: a KPV package made from the shipped example inputs, checked by the
# program's own read-back, then listed area by area.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_TESTS=OFF
cmake --build "$build"

examples="$root/examples"
out="$build/example"
mkdir -p "$out"
rm -f "$out/example.kpv"

"$build/bin/Quillon_CLI" -kpv \
  -fir "$examples/firmware.hex" \
  -k "$examples/key.bin" \
  -n "$examples/nonce.bin" \
  -v 1 \
  -ob "$examples/option-bytes.csv" \
  -o "$out/example.kpv" \
  -l "$out/example.log"

echo
echo "Package $out/example.kpv ($(stat -c %s "$out/example.kpv") bytes):"
/usr/bin/python3 - "$out/example.kpv" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
magic, protocol, count = data[:8], *struct.unpack_from("<HH", data, 8)
print(f"  magic {magic.decode()}  protocol {protocol}  areas {count}  header tag {data[12:28].hex()}")
at, lead = 28, 30 if protocol == 1 else 46
for _ in range(count):
    kind, version, index, size, address, _n = struct.unpack_from("<cBHIIH", data, at)
    tag = data[at + lead - 16:at + lead]
    print(f"  area {index}: type {kind.decode()}  version {version}  address 0x{address:08X}  size {size}  tag {tag.hex()}")
    at += lead + size
PY
