#!/usr/bin/env bash
# Times KALSTERN against plain reads of the same files: `cat FILE > /dev/null`
# and `grep -c -a -F` for the four vendor bytes, side by side in one run with
# hyperfine, and reports each median, the ratio KALSTERN/cat and KALSTERN's
# peak resident memory.
#
#   bench/run.sh [SIZE_MIB ...]      (default: 1024)
#
# Needs hyperfine and python3. Builds the release preset if the program is
# missing. Input files go to $BENCH_DIR (default: a new folder under /tmp)
# and are removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

program="$PWD/build/release/KALSTERN"
cmake --workflow --preset release >/dev/null
command -v hyperfine >/dev/null || { echo "bench: hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }

sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1024)
work="${BENCH_DIR:-$(mktemp -d /tmp/kalstern-bench.XXXXXX)}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
printf '\x63\x11\x00\x00' > "$work/vendor.pattern"

# Writes the three inputs of SIZE MiB: plain (no identifiers), pair (a
# vendor/device pair 64 KiB before the end) and decoys (63 11 every 64 bytes,
# never followed by 00 00).
make_inputs() {
    python3 - "$work" "$1" <<'PY'
import sys
work, mib = sys.argv[1], int(sys.argv[2])
size = mib << 20
chunk = 1 << 20
with open(f"{work}/plain.bin", "wb") as f:
    zeros = bytes(chunk)
    for _ in range(mib):
        f.write(zeros)
with open(f"{work}/pair.bin", "wb") as f:
    for _ in range(mib):
        f.write(zeros)
    at = size - 65536
    f.seek(at - 20)
    f.write(bytes([1, 0, 0, 0]))
    f.seek(at)
    f.write(bytes([0x63, 0x11, 0, 0]))
with open(f"{work}/decoys.bin", "wb") as f:
    block = (bytes([0x63, 0x11, 0xAA, 0xAA]) + bytes(60)) * (chunk // 64)
    for _ in range(mib):
        f.write(block)
PY
}

peak_kib() {
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
}

report() {
    python3 - "$1" "$2" "$3" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
label, rss = sys.argv[2], sys.argv[3]
median = {r["command"].split()[0]: r["median"] for r in results}
k, c, g = median["kalstern"], median["cat"], median["grep"]
print(f"{label:>14}  KALSTERN {k*1000:8.1f} ms   cat {c*1000:8.1f} ms   grep {g*1000:8.1f} ms"
      f"   KALSTERN/cat {k/c:5.2f}   KALSTERN/grep {k/g:5.2f}   peak RSS {rss} KiB")
PY
}

printf 'KALSTERN benchmark: %s, %s cores\n' "$(uname -sm)" "$(nproc)"
for mib in "${sizes[@]}"; do
    make_inputs "$mib"
    for input in plain pair decoys; do
        file="$work/$input.bin"
        copy="$work/copy.bin"
        cp "$file" "$copy"
        cat "$copy" "$file" >/dev/null # into the page cache
        hyperfine --style none --ignore-failure --warmup 2 --runs "${RUNS:-10}" --export-json "$work/result.json" \
            --prepare "cp --reflink=auto '$file' '$copy' && cat '$copy' >/dev/null" \
            -n kalstern "'$program' '$copy'" \
            -n cat "cat '$copy'" \
            -n grep "grep -c -a -F -f '$work/vendor.pattern' '$copy'" \
            --output null >/dev/null 2>&1 || true
        rss=$(peak_kib "$program" "$copy")
        report "$work/result.json" "$input ${mib} MiB" "$rss"
    done
    rm -f "$work"/*.bin
done
