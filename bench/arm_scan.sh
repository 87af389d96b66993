#!/usr/bin/env bash
# Counts the instructions the arm64 program's scan executes, under qemu
# (where time means nothing), with NEON and with the word-at-a-time path,
# beside the x86-64 program's under valgrind, on each kind of file:
#
#   bench/arm_scan.sh [SIZE_MIB]      (default: 1; figures are per 32 MiB)
#
# Each count is a --check of the file less a --check of an empty file (the
# program's start), scaled to 32 MiB. Needs g++-aarch64-linux-gnu,
# qemu-user-static, valgrind and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
mib="${1:-1}"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-arm-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --preset arm64 >/dev/null && cmake --build --preset arm64 --target KALSTERN >/dev/null
cmake -S . -B "$work/word" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-arm64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKALSTERN_TESTS=OFF -DCMAKE_CXX_FLAGS=-DKALSTERN_WORD_SCAN_ONLY \
    >/dev/null
cmake --build "$work/word" --target KALSTERN >/dev/null
cmake --workflow --preset release >/dev/null

# Guest instructions of one run: qemu logs each one as a block of its own.
# A check ends with status 2 where a patch would not succeed.
arm_count() {
    { qemu-aarch64-static -singlestep -d nochain,exec -D /dev/stdout "$1" --check "$2" || true; } |
        grep -c '^Trace'
}
x86_count() {
    { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" --check "$2" 2>&1 >/dev/null ||
        true; } | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

: >"$work/empty"
neon0=$(arm_count build/arm64/KALSTERN "$work/empty")
word0=$(arm_count "$work/word/KALSTERN" "$work/empty")
x860=$(x86_count build/release/KALSTERN "$work/empty")
per32() { python3 -c "print(round(($1 - $2) * 32 / $mib / 1e6, 1))"; }

echo "Instructions of the scan, in millions per 32 MiB ($mib MiB files):"
echo
echo "| file | arm64 NEON | arm64 word | x86-64 (AVX2) | word / NEON |"
echo "|---|---|---|---|---|"
for kind in zeros random executables all63 decoys lonely; do
    python3 bench/make_input.py "$kind" "$mib" "$work/$kind.bin"
    neon=$(per32 "$(arm_count build/arm64/KALSTERN "$work/$kind.bin")" "$neon0")
    word=$(per32 "$(arm_count "$work/word/KALSTERN" "$work/$kind.bin")" "$word0")
    x86=$(per32 "$(x86_count build/release/KALSTERN "$work/$kind.bin")" "$x860")
    echo "| $kind | $neon | $word | $x86 | $(python3 -c "print(round($word / $neon, 2))") |"
done
