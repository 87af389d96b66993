#!/usr/bin/env bash
# Times the reader of members that unpacks small members whole with
# libdeflate (the release program, whose bound is 1 MiB) against zlib's
# streaming reader alone (the same source built with
# -DKALSTERN_MEMBERS=zlib), against main's release program (before), and
# against builds of other bounds, on three inputs: a survey of /usr; every folder
# of /usr/share zipped into an archive of its own (as bench/zip_survey.sh
# makes them); and /usr's own archives alone, linked from one folder. Each
# survey with the default threads and with --jobs 1, side by side in one
# hyperfine run per input, page cache warm; then each program's peak
# resident memory both ways, and its rate of unpacking on one thread: the
# bytes of the deflated members over the time of --jobs 1.
#
#   bench/inflate.sh
#   BOUNDS="256 4096" bench/inflate.sh   (other bounds, in KiB; default
#                                         256 4096 16384; "" for none)
#   BASE=v1.0 bench/inflate.sh           ("before" from another commit)
#
# Needs hyperfine, zip, python3 and /usr/bin/time. Builds the release
# preset, and the other programs into build/bench-* beside it. The
# zipped collection and the folder of links are made under $BENCH_DIR
# (default /tmp) in a new folder, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine zip python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
runs="${RUNS:-5}"
read -r -a bounds <<<"${BOUNDS-256 4096 16384}"

# The programs: name and path.
cmake --workflow --preset release >/dev/null
names=(libdeflate-1024 zlib)
programs=("$PWD/build/release/KALSTERN" "$PWD/build/bench-zlib/KALSTERN")
cmake --preset release -B build/bench-zlib -DKALSTERN_MEMBERS=zlib >/dev/null
cmake --build build/bench-zlib --target KALSTERN >/dev/null
# main's release program, from main's source as git holds it ($BASE, if
# set, names another commit), for "before".
base="${BASE:-main}"
rm -rf build/bench-base-source
mkdir -p build/bench-base-source
git archive "$base" | tar -x -C build/bench-base-source
(cd build/bench-base-source && cmake --preset release -B "$OLDPWD/build/bench-base" >/dev/null &&
    cmake --build "$OLDPWD/build/bench-base" --target KALSTERN >/dev/null)
names+=("$base")
programs+=("$PWD/build/bench-base/KALSTERN")
for kib in "${bounds[@]}"; do
    cmake --preset release -B "build/bench-bound-$kib" \
        -DCMAKE_CXX_FLAGS="-DKALSTERN_WHOLE_MEMBER_ROOM=$((kib * 1024))" >/dev/null
    cmake --build "build/bench-bound-$kib" --target KALSTERN >/dev/null
    names+=("libdeflate-$kib")
    programs+=("$PWD/build/bench-bound-$kib/KALSTERN")
done

work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-inflate-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Every folder of /usr/share zipped, side by side; unreadable files are
# left out.
mkdir "$work/zipped"
find /usr/share -mindepth 1 -maxdepth 1 -type d -print0 | xargs -0 -P"$(nproc)" -I{} sh -c \
    'cd /usr/share && zip -q -r -y "$1/$(basename "$2").zip" "$(basename "$2")" 2>/dev/null || true' \
    sh "$work/zipped" {}
# /usr's own archives (by their names, then by their content), linked.
mkdir "$work/archives"
find /usr -type f \( -iname '*.zip' -o -iname '*.jar' -o -iname '*.whl' -o -iname '*.xpi' \
    -o -iname '*.egg' -o -iname '*.war' \) -print0 |
    python3 -c '
import os, sys, zipfile
for i, path in enumerate(sys.stdin.buffer.read().split(b"\0")):
    if path and zipfile.is_zipfile(path):
        os.symlink(path, os.path.join(sys.argv[1].encode(), b"%06d" % i + os.path.basename(path)))
' "$work/archives"

# What each input's deflated members hold, unpacked, and how many.
deflated() {
    python3 - "$1" <<'PY'
import os, sys, zipfile
size = count = 0
for name in sorted(os.listdir(sys.argv[1])):
    try:
        with zipfile.ZipFile(os.path.join(sys.argv[1], name)) as z:
            for info in z.infolist():
                if info.compress_type == zipfile.ZIP_DEFLATED:
                    size += info.file_size
                    count += 1
    except (zipfile.BadZipFile, OSError):
        pass
print(size, count)
PY
}

printf 'KALSTERN inflater benchmark: %s, %s cores, %s runs each\n' "$(uname -sm)" "$(nproc)" \
    "$runs"
for input in /usr "$work/zipped" "$work/archives"; do
    case "$input" in
    /usr) label="/usr" ;;
    */zipped) label="/usr/share, each folder zipped" ;;
    *) label="/usr's archives, linked" ;;
    esac
    # /usr's deflated members are its archives'; its survey's time is
    # mostly that of its other files, so no rate is told of it.
    read -r deflated_bytes deflated_count < <(
        if [ "$input" = /usr ]; then deflated "$work/archives"; else deflated "$input"; fi)
    [ "$input" != /usr ] || deflated_bytes=0
    # /usr takes long on one thread: there, the release program and main's
    # alone; the other readers and bounds on the archives.
    timed=("${!names[@]}")
    [ "$input" != /usr ] || timed=(0 2)
    commands=()
    timed_names=()
    for i in "${timed[@]}"; do
        timed_names+=("${names[$i]}")
        # One survey first, for the page cache, and the same lines from all.
        "${programs[$i]}" --survey "$input" >"$work/out-$i.txt" 2>&1 || true
        cmp -s "$work/out-0.txt" "$work/out-$i.txt" ||
            { echo "bench: ${names[$i]} surveys $label otherwise" >&2; exit 1; }
        commands+=(-n "${names[$i]}" "'${programs[$i]}' --survey '$input'"
            -n "${names[$i]} -j1" "'${programs[$i]}' --jobs 1 --survey '$input'")
    done
    hyperfine -N --style none --warmup 1 --runs "$runs" -i --export-json "$work/result.json" \
        "${commands[@]}" >/dev/null
    echo
    echo "$label: $(tail -c 400 "$work/out-0.txt" | tr -d '\r' | tr '\n' ' ' |
        sed 's/.*Surveyed/Surveyed/')"
    [ "$deflated_bytes" = 0 ] || echo "deflated members: $deflated_count, $deflated_bytes bytes unpacked"
    rss=()
    for i in "${timed[@]}"; do
        rss+=("$({ /usr/bin/time -f '%M' "${programs[$i]}" --survey "$input" 2>&1 >/dev/null ||
            true; } | tail -n 1)")
        rss+=("$({ /usr/bin/time -f '%M' "${programs[$i]}" --jobs 1 --survey "$input" 2>&1 \
            >/dev/null || true; } | tail -n 1)")
    done
    python3 - "$work/result.json" "$deflated_bytes" "$base" "${timed_names[@]}" -- "${rss[@]}" <<'PY'
import json, sys
before = sys.argv[3]
args = sys.argv[4:]
names, rss = args[:args.index("--")], args[args.index("--") + 1:]
median = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
deflated = int(sys.argv[2])
base, base1 = median[before], median[before + " -j1"]
print(f"| reader | survey | --jobs 1 | /{before}'s | --jobs 1 /{before}'s |"
      " deflated MB/s, one thread | peak RSS | --jobs 1 |")
print("|---|---|---|---|---|---|---|---|")
for i, name in enumerate(names):
    s, s1 = median[name], median[name + " -j1"]
    rate = f"{deflated / s1 / 1e6:.0f}" if deflated else "-"
    print(f"| {name} | {s:.3f} s | {s1:.3f} s | {s / base:.2f} | {s1 / base1:.2f} | {rate} | "
          f"{rss[2 * i]} KiB | {rss[2 * i + 1]} KiB |")
PY
done
