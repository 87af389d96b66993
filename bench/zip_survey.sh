#!/usr/bin/env bash
# Times a survey of a collection kept as ZIP archives against merely
# unpacking the same archives: every folder of /usr/share (or of the
# folders given) zipped into an archive of its own, a few with game-like
# EXEs planted, surveyed with the default threads and with --jobs 1, side
# by side in one hyperfine run with
#   find ... -name '*.zip' -print0 | xargs -0 -P$(nproc) -n1 unzip -p >/dev/null
# and the same one archive after another. Reports the medians, the ratios
# and the survey's peak resident memory.
#
#   bench/zip_survey.sh [FOLDER...]      (default: /usr/share)
#
# Needs hyperfine, zip, unzip, python3 and /usr/bin/time. Builds the
# release preset first. The collection is made under $BENCH_DIR (default
# /tmp) in a new folder, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine zip unzip python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
program="$PWD/build/release/KALSTERN"
cmake --workflow --preset release >/dev/null
runs="${RUNS:-5}"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-zip-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
collection="$work/collection"
mkdir -p "$collection"
[ "$#" -gt 0 ] || set -- /usr/share

# One archive per folder, made side by side; unreadable files are left out.
for top in "$@"; do
    find "$top" -mindepth 1 -maxdepth 1 -type d -print0
done | xargs -0 -P"$(nproc)" -I{} sh -c \
    'cd "$(dirname "$1")" && zip -q -r -y "$2/$(basename "$1").zip" "$(basename "$1")" 2>/dev/null || true' \
    sh {} "$collection"
# Game-like EXEs: real executables with one pair, in every tenth archive.
python3 bench/make_input.py game 2 "$work/GAME.EXE"
i=0
for archive in "$collection"/*.zip; do
    if [ $((i % 10)) = 0 ]; then
        (cd "$work" && zip -q "$archive" GAME.EXE)
    fi
    i=$((i + 1))
done
count=$(find "$collection" -name '*.zip' | wc -l)
bytes=$(du -sb "$collection" | cut -f1)
unpacked=$(find "$collection" -name '*.zip' -print0 | xargs -0 -n1 unzip -l 2>/dev/null |
    awk '/ files$/ { sum += $1 } END { print sum }')

"$program" --survey "$collection" >"$work/survey.txt" 2>/dev/null || true
rss=$({ /usr/bin/time -f '%M' "$program" --survey "$collection" 2>&1 >/dev/null || true; } |
    tail -n 1)
rss1=$({ /usr/bin/time -f '%M' "$program" --jobs 1 --survey "$collection" 2>&1 >/dev/null ||
    true; } | tail -n 1)
hyperfine --style none --warmup 1 --runs "$runs" -i --export-json "$work/result.json" \
    -n survey "'$program' --survey '$collection'" \
    -n survey-j1 "'$program' --jobs 1 --survey '$collection'" \
    -n unzip-parallel "find '$collection' -name '*.zip' -print0 | xargs -0 -P$(nproc) -n1 unzip -p >/dev/null" \
    -n unzip "find '$collection' -name '*.zip' -print0 | xargs -0 -n1 unzip -p >/dev/null"
printf 'KALSTERN archive survey benchmark: %s, %s cores, %s runs each\n' "$(uname -sm)" \
    "$(nproc)" "$runs"
printf '%s archives, %s bytes, %s bytes unpacked\n' "$count" "$bytes" "$unpacked"
tail -c 400 "$work/survey.txt" | tr -d '\r' | tail -n 3
echo
python3 - "$work/result.json" "$rss" "$rss1" <<'PY'
import json, sys
median = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
s, s1, p, u = (median[n] for n in ("survey", "survey-j1", "unzip-parallel", "unzip"))
print("| survey | --jobs 1 | unzip -p, parallel | unzip -p | survey/parallel | --jobs 1/unzip |"
      " peak RSS | --jobs 1 |")
print("|---|---|---|---|---|---|---|---|")
print(f"| {s:.2f} s | {s1:.2f} s | {p:.2f} s | {u:.2f} s | {s/p:.2f} | {s1/u:.2f} | "
      f"{sys.argv[2]} KiB | {sys.argv[3]} KiB |")
PY
