#!/usr/bin/env bash
# Measures the MS-DOS program's memory: the size of each of its segments
# (from the ELF files the build links, build/dos/KALSTERN.EXE.elf and
# INFLATER.BIN.elf), and in DOSBox, the least free conventional memory
# with which it starts and with which it unpacks an archive's member: one
# DOSBox start surveys a ZIP archive of one deflated game with LOADFIX
# leaving 1 KB less each time.
#
#   bench/dos_memory.sh
#
# Needs dosbox, zip, llvm-readelf and the MS-DOS build (cmake --workflow
# --preset dos).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-dos-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The end of the last section of a segment, and the size of a section.
symbol() { printf '%d' "0x$(llvm-readelf -s "$1" | awk -v name="$2" '$8 == name { print $2 }')"; }
section() {
    printf '%d' "0x$(llvm-readelf -S -W "$1" |
        awk -v name="$2" '{ for (i = 1; i < NF; ++i) if ($i == name) print $(i + 4) }')"
}
program=build/dos/KALSTERN.EXE.elf
inflater=build/dos/INFLATER.BIN.elf
echo "code segment: $(section $program .text) bytes of code"
top=$(symbol $inflater _stack_top)
echo "inflater: $(section $inflater .text) bytes of code; a data segment of $top bytes:" \
    "$(section $inflater .rodata) of constants, $((top - $(symbol $inflater _stack_bottom))) of stack"
echo "data segment: 65536 bytes, $(symbol $program __bss_end) of them data, the rest stack"

cp build/dos/KALSTERN.EXE "$work/"
head -c 8192 /dev/zero >"$work/GAME.EXE"
printf '\001\000\000\000' | dd of="$work/GAME.EXE" bs=1 seek=80 conv=notrunc status=none
printf '\143\021\000\000' | dd of="$work/GAME.EXE" bs=1 seek=100 conv=notrunc status=none
(cd "$work" && mkdir Z && zip -q Z/GAME.ZIP GAME.EXE && rm GAME.EXE)
{
    printf 'mem > MEM.TXT\r\n'
    for kb in $(seq 400 600); do
        printf 'LOADFIX -%s\r\nmem > M%s.TXT\r\nKALSTERN.EXE --survey Z > S%s.TXT\r\nLOADFIX -F\r\n' \
            "$kb" "$kb" "$kb"
    done
} >"$work/RUN.BAT"
printf '[sdl]\noutput=surface\n[cpu]\ncore=normal\ncputype=386\ncycles=max\n[mixer]\nnosound=true\n%b' \
    '[speaker]\npcspeaker=false\n[autoexec]\nmount c .\nc:\ncall RUN.BAT\nexit\n' >"$work/dosbox.conf"
(cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf dosbox.conf \
    >dosbox.log 2>&1 </dev/null)
free() { tr -d '\r' <"$1" | awk '/free conventional memory/ { print $1 }'; }
echo "DOSBox: $(free "$work/MEM.TXT") KB of conventional memory free"
unpacks="" starts=""
for kb in $(seq 400 600); do
    survey=$(tr -d '\r' <"$work/S$kb.TXT")
    if [[ "$survey" == *"1 patchable"* ]]; then
        unpacks=$(free "$work/M$kb.TXT")
    elif [[ "$survey" == *"too little memory"* ]]; then
        starts=$(free "$work/M$kb.TXT")
    fi
done
echo "least free memory to unpack archives' members: $unpacks KB; to start: $starts KB"
