#!/usr/bin/env bash
# Times KALSTERN, with its default threads and with --jobs 1, against
# plain reads of the same files, side by side in one hyperfine run per
# file: `cat FILE > /dev/null`, `grep -c -a -F` and `rg -c -a` for the four
# vendor bytes. Reports each median, the ratios KALSTERN/cat (both ways)
# and KALSTERN/rg, and KALSTERN's peak resident memory with its threads.
#
#   bench/run.sh [SIZE_MIB]      (default: 512)
#
# Needs hyperfine, ripgrep, python3 and /usr/bin/time (Debian packages
# hyperfine, ripgrep, python3, time). Builds the release preset first.
# Inputs go to a new folder under $BENCH_DIR (default /tmp), which is
# removed afterwards; nothing else there is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

need() {
    command -v "$1" >/dev/null || { echo "bench: $1 is needed (apt-get install $2)" >&2; exit 1; }
}
need hyperfine hyperfine
need rg ripgrep
need python3 python3
need /usr/bin/time time

program="$PWD/build/release/KALSTERN"
cmake --workflow --preset release >/dev/null
mib="${1:-512}"
runs="${RUNS:-10}"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '\x63\x11\x00\x00' >"$work/vendor.pattern"

# Writes the input of kind $1 and size $2 MiB to $3 (see make_input.py).
make_input() {
    python3 bench/make_input.py "$1" "$2" "$3"
}

# The outcome line a run on each kind must end with.
outcome() {
    case "$1" in
    game) echo "Replacement deviceID (0x00002000) successfully written." ;;
    *) echo "Patch failed..algorithm ended in vendor-seek state" ;;
    esac
}

report() {
    python3 - "$@" <<'PY'
import json, sys
path, label, size, rss = sys.argv[1:5]
median = {r["command"]: r["median"] for r in json.load(open(path))["results"]}
k, k1, c, g, r = (median[n] for n in ("kalstern", "kalstern-j1", "cat", "grep", "rg"))
print(f"| {label} | {size} | {k*1000:.1f} ms | {k1*1000:.1f} ms | {c*1000:.1f} ms | "
      f"{g*1000:.1f} ms | {r*1000:.1f} ms | {k/c:.2f} | {k1/c:.2f} | {k/r:.2f} | {rss} KiB |")
PY
}

printf 'KALSTERN benchmark: %s, %s cores, %s, %s runs each\n' "$(uname -sm)" "$(nproc)" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" "$runs"
echo
echo "| file | size | KALSTERN | --jobs 1 | cat | grep | rg | KALSTERN/cat | --jobs 1/cat |" \
    "KALSTERN/rg | peak RSS |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for kind in zeros executables random decoys lonely all63 game; do
    size=$mib
    [ "$kind" = game ] && size=2 # a game-sized file: start-up dominates
    file="$work/$kind.bin"
    copy="$work/copy.bin"
    make_input "$kind" "$size" "$file"
    cp "$file" "$copy"

    # One run, checked: its status and its last line must be the kind's.
    out=$("$program" "$copy") || { echo "bench: KALSTERN failed on $kind" >&2; exit 1; }
    if [ "$(printf '%s' "$out" | tail -n 1)" != "$(outcome "$kind")" ]; then
        echo "bench: unexpected outcome on $kind: $(printf '%s' "$out" | tail -n 1)" >&2
        exit 1
    fi
    cp "$file" "$copy"
    rss=$(/usr/bin/time -f '%M' "$program" "$copy" 2>&1 >/dev/null | tail -n 1)

    # The patched kind gets a fresh copy before every run of every command.
    prepare=(--prepare true)
    [ "$kind" = game ] && prepare=(--prepare "cp '$file' '$copy' && cat '$copy' >/dev/null")
    cat "$copy" >/dev/null
    # grep and rg end with status 1 when they find nothing: that is their
    # answer, not a failure. grep reads a file without line breaks as one
    # line, so on those kinds it measures that too.
    hyperfine --style none --warmup 2 --runs "$runs" --export-json "$work/result.json" \
        "${prepare[@]}" \
        -n kalstern "'$program' '$copy'" \
        -n kalstern-j1 "'$program' --jobs 1 '$copy'" \
        -n cat "cat '$copy'" \
        -n grep "grep -c -a -F -f '$work/vendor.pattern' '$copy'; [ \$? -le 1 ]" \
        -n rg "rg -c -a '(?-u:\\x63\\x11\\x00\\x00)' '$copy'; [ \$? -le 1 ]" \
        >/dev/null
    "$program" "$copy" >/dev/null || { echo "bench: KALSTERN failed on $kind" >&2; exit 1; }
    [ "$kind" = game ] || cmp -s "$file" "$copy" || { echo "bench: $kind was changed" >&2; exit 1; }
    report "$work/result.json" "$kind" "$size MiB" "$rss"
    rm -f "$file" "$copy"
done
