#!/usr/bin/env bash
# Times a survey of a disk image of a collection: a 1 GiB FAT32 image
# holding about 850 MiB in 13,000 files of this machine (libraries,
# sources, translations and documents, from 1 KiB to 8 MiB each, in
# folders of 100) and a few games, side by side in one hyperfine run
# with `cat IMAGE > /dev/null` and with mtools' `mcopy -s` of every file
# out of it; the same image in a dynamic VHD. Reports the medians, the
# ratios to cat, and the survey's peak resident memory.
#
#   bench/image_survey.sh
#
# With BEFORE set to another build of the program, that one's surveys are
# timed in the same run too, for a before and after.
#
# Needs hyperfine, /usr/bin/time, python3, mkfs.fat, mtools and
# qemu-img. Builds the release preset first. The inputs are made under
# $BENCH_DIR (default /tmp) in a new folder, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine /usr/bin/time python3 mkfs.fat mcopy qemu-img; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
runs="${RUNS:-5}"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
program="$PWD/build/release/KALSTERN"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-image-survey.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import os, random, shutil
files = []
for root in ["/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc", "/usr/share/fpcsrc",
             "/usr/share/locale", "/usr/share/doc"]:
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                size = os.path.getsize(path)
                if 1024 <= size <= 8 << 20:
                    files.append((size, path))
random.seed(7)
random.shuffle(files)
total = count = 0
for size, path in files:
    if total + size > 850 << 20:
        continue
    folder = "tree/D%03d" % (count // 100)
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(path, "%s/F%05d.BIN" % (folder, count))
    total += size
    count += 1
# A few games: a pair each, in a game-sized file.
for number in range(4):
    game = bytearray(os.urandom(300000))
    game = game.replace(b"\x63\x11\x00\x00", b"\x63\x12\x00\x00")
    game[5000:5004] = b"\x01\x00\x00\x00"
    game[5020:5024] = b"\x63\x11\x00\x00"
    os.makedirs("tree/GAMES/G%d" % number, exist_ok=True)
    open("tree/GAMES/G%d/GAME.EXE" % number, "wb").write(game)
print("%d files, %d bytes" % (count + 4, total + 4 * 300000))
PY
mkfs.fat -F 32 -C IMAGE.IMG 1048576 >/dev/null
(cd tree && mcopy -s -i ../IMAGE.IMG -- * ::/)
rm -rf tree
qemu-img convert -f raw -O vpc IMAGE.IMG IMAGE.VHD
"$program" --survey IMAGE.IMG | grep -q "^patchable +5000 IMAGE.IMG!/GAMES/G3/GAME.EXE" ||
    { echo "bench: the survey did not find the games" >&2; exit 1; }

before=()
if [ -n "${BEFORE:-}" ]; then
    before=(-n "before" "$BEFORE --survey IMAGE.IMG" -n "before, VHD" "$BEFORE --survey IMAGE.VHD")
fi
hyperfine -N --warmup 1 --runs "$runs" --export-json times.json \
    -n cat "sh -c 'cat IMAGE.IMG >/dev/null'" \
    -n "mcopy -s" --prepare "rm -rf out" "sh -c 'mkdir out && mcopy -s -n -i IMAGE.IMG ::/ out/'" \
    -n survey "$program --survey IMAGE.IMG" \
    -n "survey, VHD" "$program --survey IMAGE.VHD" "${before[@]}" >/dev/null
python3 - <<'PY'
import json
results = json.load(open("times.json"))["results"]
cat = results[0]["median"]
for r in results:
    print(f"  {r['command']:>12}: {r['median'] * 1000:8.1f} ms  {r['median'] / cat:5.2f}x cat")
print(f"  load average at the end: {open('/proc/loadavg').read().split()[0]}")
PY
for image in IMAGE.IMG IMAGE.VHD; do
    /usr/bin/time -f "  peak RSS, survey of $image: %M KiB" "$program" --survey "$image" >/dev/null
done
