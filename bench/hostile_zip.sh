#!/usr/bin/env bash
# Times a survey of hostile archives: one deflated member of 100 MiB of
# zeros (about 100 KB packed), listed again and again by the central
# directory (100, 1,000 and 65,535 entries, all pointing at the same
# data), and one whose three members each declare 2^62 - 1 bytes. Each
# must end in about the time of reading the one member once, with its
# counts honest. Reports the seconds and the peak resident memory of each.
#
#   bench/hostile_zip.sh
#
# Needs python3 and /usr/bin/time. Builds the release preset first; the
# archives are made under $BENCH_DIR (default /tmp), removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
program="$PWD/build/release/KALSTERN"
cmake --workflow --preset release >/dev/null
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-hostile-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PYTHON'
import struct, sys, zipfile, zlib
work = sys.argv[1]
with zipfile.ZipFile(work + "/base.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("BIG.EXE", b"\0" * (100 << 20))
data = open(work + "/base.zip", "rb").read()
end = data.rfind(b"PK\x05\x06")
size, offset = struct.unpack("<II", data[end + 12:end + 20])
central = data[offset:offset + size]
for count in (100, 1000, 65535):
    record = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central) * count,
                                         offset, 0)
    open(f"{work}/overlap-{count}.zip", "wb").write(data[:offset] + central * count + record)
# Three stored members of a few bytes, each declaring 2^62 - 1 in ZIP64.
out = bytearray()
directory = bytearray()
for i in range(3):
    name = f"HUGE{i}.EXE".encode()
    body = b"MZ huge"
    crc = zlib.crc32(body)
    extra = struct.pack("<HHQQ", 1, 16, (1 << 62) - 1, len(body))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(extra))
    at = len(out)
    out += local + name + extra + body
    directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0, crc,
                             0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, at)
    directory += name + extra
start = len(out)
out += directory
out += b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 3, 3, len(directory), start, 0)
open(work + "/huge-sizes.zip", "wb").write(out)
PYTHON

printf '%-22s %10s %9s %12s  %s\n' archive size seconds "peak KiB" counts
for archive in "$work"/overlap-100.zip "$work"/overlap-1000.zip "$work"/overlap-65535.zip \
    "$work"/huge-sizes.zip; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$program" --survey "$archive" >"$work/out" \
        2>/dev/null || true
    read -r seconds peak < <(tail -n 1 "$work/time")
    counts=$(tr '\n' ' ' <"$work/out" | sed 's/.*Surveyed //; s/ in 0 folders//')
    printf '%-22s %10s %9s %12s  %s\n' "$(basename "$archive")" "$(stat -c %s "$archive")" \
        "$seconds" "$peak" "${counts:0:40}"
done
