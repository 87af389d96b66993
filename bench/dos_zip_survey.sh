#!/usr/bin/env bash
# Times the MS-DOS program's survey of 1 MiB of x86 code (the first MiB of
# DOSBox's own program) in DOSBox: as a file, as a stored member of a ZIP
# archive and as a deflated one (zip -6), each surveyed RUNS times
# (default 10) in one DOSBox start, less a start that runs the program as
# often with --version:
#
#   bench/dos_zip_survey.sh [RUNS]
#
# Needs dosbox, zip and the MS-DOS build (cmake --workflow --preset dos).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10}"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-dos-zip-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp build/dos/KALSTERN.EXE "$work/"
head -c 1048576 "$(command -v dosbox)" >"$work/CODE.EXE"
(cd "$work" && zip -q -0 STORED.ZIP CODE.EXE && zip -q -6 DEFLATED.ZIP CODE.EXE)

# Seconds for one DOSBox start that runs `KALSTERN.EXE $1` RUNS times.
timed() {
    {
        printf '[sdl]\noutput=surface\n[cpu]\ncore=normal\ncputype=386\ncycles=max\n'
        printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\nmount c .\nc:\n'
        for _ in $(seq 1 "$runs"); do
            printf 'KALSTERN.EXE %s > OUT.TXT\n' "$1"
        done
        printf 'exit\n'
    } >"$work/dosbox.conf"
    local start end
    start=$(date +%s.%N)
    (cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf dosbox.conf \
        >dosbox.log 2>&1 </dev/null)
    end=$(date +%s.%N)
    awk "BEGIN { print $end - $start }"
}

base=$(timed --version)
echo "packed: $(stat -c %s "$work/DEFLATED.ZIP") bytes deflated, $(stat -c %s "$work/STORED.ZIP") stored"
for kind in "CODE.EXE|the file" "STORED.ZIP|a stored member" "DEFLATED.ZIP|a deflated member"; do
    name=${kind%%|*}
    seconds=$(timed "--survey $name")
    tr -d '\r' <"$work/OUT.TXT" | tr '\n' ' ' | grep -q "Surveyed 1 file in 0 folders (1048576 bytes).* 0 archived-unread" ||
        { echo "the survey of $name did not read 1 MiB"; exit 1; }
    echo "$(awk "BEGIN { printf \"%.2f\", ($seconds - $base) / $runs }") s a survey: ${kind#*|}"
done
