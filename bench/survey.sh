#!/usr/bin/env bash
# Times a survey of a tree, with its default threads and with --jobs 1,
# against ripgrep counting the vendor bytes in the same tree, with its
# default threads and with one, side by side in one hyperfine run, and
# reports the survey's peak resident memory both ways. The survey opens
# the ZIP archives in the tree, which ripgrep does not.
#
#   bench/survey.sh [TREE]      (default: /usr)
#
# Needs hyperfine, ripgrep and /usr/bin/time; the commands run without a
# shell between (hyperfine -N), whose start would weigh on trees of small
# files. Builds the release preset first. The tree is read, never
# written; its files should be in the page
# cache (a first run puts them there).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine rg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
program="$PWD/build/release/KALSTERN"
cmake --workflow --preset release >/dev/null
tree="${1:-/usr}"
runs="${RUNS:-5}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pattern='(?-u)\x63\x11\x00\x00'

# One survey first, for its last line and for the page cache.
"$program" --survey "$tree" >"$work/survey.txt" 2>/dev/null || true
rss=$({ /usr/bin/time -f '%M' "$program" --survey "$tree" 2>&1 >/dev/null || true; } | tail -n 1)
rss1=$({ /usr/bin/time -f '%M' "$program" --jobs 1 --survey "$tree" 2>&1 >/dev/null || true; } |
    tail -n 1)
# The survey ends with status 1 where a file cannot be read, and ripgrep
# with 1 where it finds nothing: their answers, not failures.
hyperfine -N --style none --warmup 1 --runs "$runs" -i --export-json "$work/result.json" \
    -n survey "'$program' --survey '$tree'" \
    -n survey-j1 "'$program' --jobs 1 --survey '$tree'" \
    -n rg-j1 "rg -j1 -c -a --no-ignore --hidden '$pattern' '$tree'" \
    -n rg "rg -c -a --no-ignore --hidden '$pattern' '$tree'"
printf 'KALSTERN survey benchmark: %s, %s cores, %s runs each, tree %s\n' "$(uname -sm)" \
    "$(nproc)" "$runs" "$tree"
tail -c 400 "$work/survey.txt" | tr -d '\r' | tail -n 1
echo
python3 - "$work/result.json" "$rss" "$rss1" <<'PY'
import json, sys
median = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
s, s1, one, many = median["survey"], median["survey-j1"], median["rg-j1"], median["rg"]
print("| survey | --jobs 1 | rg | rg -j1 | survey/rg | --jobs 1/rg -j1 | peak RSS | --jobs 1 |")
print("|---|---|---|---|---|---|---|---|")
def shown(seconds):
    return f"{seconds:.2f} s" if seconds >= 1 else f"{seconds * 1000:.1f} ms"
print(f"| {shown(s)} | {shown(s1)} | {shown(many)} | {shown(one)} | {s/many:.2f} | {s1/one:.2f} | "
      f"{sys.argv[2]} KiB | {sys.argv[3]} KiB |")
PY
