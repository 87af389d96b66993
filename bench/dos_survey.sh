#!/usr/bin/env bash
# Times the MS-DOS program's survey of one folder of N small files (default
# 2000) in DOSBox, from DOSBox's start to its end:
#
#   bench/dos_survey.sh [N]
#
# Needs dosbox and the MS-DOS build (cmake --workflow --preset dos).
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-2000}"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-dos-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp build/dos/KALSTERN.EXE "$work/"
mkdir "$work/BIG"
for i in $(seq 1 "$count"); do
    printf 'small file\n' >"$work/BIG/$(printf 'F%07d.EXE' "$i")"
done
cat >"$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c .
c:
KALSTERN.EXE --survey C:\BIG > OUT.TXT
exit
CONF
cd "$work"
start=$(date +%s.%N)
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf dosbox.conf >dosbox.log 2>&1 </dev/null
end=$(date +%s.%N)
tail -c 200 OUT.TXT | tr -d '\r'
echo
echo "survey of $count files in one folder: $(awk "BEGIN { print $end - $start }") s in DOSBox"
