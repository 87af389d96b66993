#!/usr/bin/env bash
# Times the readers of disk images: a walk of an image that reads every
# file in it (tests/support/image_bench.cpp), on a partitioned FAT32 disk
# (raw, and in a dynamic VHD) and an ISO 9660 image of the same files,
# side by side in one hyperfine run with `cat` of the files themselves
# and mtools' `mtype` of every file in the raw disk. Reports the medians
# and the walks' peak resident memory.
#
#   bench/image_walk.sh [FILES [KIB]]   (default: 1000 files of 512 KiB)
#
# Needs hyperfine, /usr/bin/time, sfdisk, mkfs.fat, mtools, qemu-img and
# xorriso. Builds the test preset's kalstern_image_bench first. The
# inputs are made under $BENCH_DIR (default /tmp) in a new folder,
# removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine /usr/bin/time sfdisk mkfs.fat mcopy mtype qemu-img xorriso; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
files="${1:-1000}"
kib="${2:-512}"
runs="${RUNS:-5}"
cmake --preset test >/dev/null
cmake --build --preset test --target kalstern_image_bench >/dev/null
program="$PWD/build/test/tests/kalstern_image_bench"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-image-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The files: random bytes, ten folders of them.
for ((i = 0; i < files; ++i)); do
    mkdir -p "tree/D$((i % 10))"
    head -c "$((kib * 1024))" /dev/urandom >"tree/D$((i % 10))/FILE$i.BIN"
done
total=$((files * kib / 1024 + 64))
truncate -s "${total}M" DISK
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q DISK
mkfs.fat -F 32 --offset 2048 DISK >/dev/null 2>&1
mcopy -s -i DISK@@1M tree/* ::/
qemu-img convert -f raw -O vpc DISK DISK.VHD
xorriso -outdev CD.ISO -joliet on -map tree / >/dev/null 2>&1
for image in DISK DISK.VHD CD.ISO; do
    "$program" "$image" | grep -q "^$files files" || { echo "bench: $image not read" >&2; exit 1; }
done

hyperfine -N --warmup 1 --runs "$runs" --export-json times.json \
    -n cat "sh -c 'cat tree/*/* >/dev/null'" \
    -n mtype "sh -c 'mtype -i DISK@@1M ::/D*/* >/dev/null'" \
    -n raw "$program DISK" -n vhd "$program DISK.VHD" -n iso "$program CD.ISO" >/dev/null
echo "$files files of $kib KiB; medians:"
python3 - <<'PY'
import json
for r in json.load(open("times.json"))["results"]:
    print(f"  {r['command']:>5}: {r['median'] * 1000:.1f} ms")
PY
for image in DISK DISK.VHD CD.ISO; do
    /usr/bin/time -f "  peak RSS, $image: %M KiB" "$program" "$image" >/dev/null
done
