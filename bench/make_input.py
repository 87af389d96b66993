#!/usr/bin/env python3
# Writes a benchmark input: make_input.py KIND SIZE_MIB PATH. No kind but
# "game" holds a device identifier in front of a vendor identifier, so none
# but "game" is patched.
import os, sys
kind, mib, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
size = mib << 20
vendor = bytes([0x63, 0x11, 0, 0])

def executables():
    # The machine's own programs, laid end to end, again and again.
    names = sorted(os.path.join("/usr/bin", n) for n in os.listdir("/usr/bin"))
    while True:
        for name in names:
            if os.path.isfile(name) and not os.path.islink(name):
                with open(name, "rb") as f:
                    yield f.read()

def neutralised(data):
    # Breaks up any vendor identifier the data holds by chance.
    return data.replace(vendor, bytes([0x64, 0x11, 0, 0]))

with open(path, "wb") as f:
    if kind == "zeros":
        for _ in range(mib):
            f.write(bytes(1 << 20))
    elif kind in ("executables", "game"):
        written = 0
        for data in executables():
            data = neutralised(data)[: size - written]
            f.write(data)
            written += len(data)
            if written >= size:
                break
        if kind == "game":
            at = size // 2
            f.seek(at - 30)
            f.write(bytes(10) + bytes([1, 0, 0, 0]) + bytes(16) + vendor)
    elif kind == "random":
        for _ in range(mib):
            f.write(neutralised(os.urandom(1 << 20)))
    elif kind == "decoys":
        # 63 11 every 64 bytes, never followed by 00 00.
        f.write((bytes([0x63, 0x11, 0xAA, 0xAA]) + bytes(60)) * (size // 64))
    elif kind == "lonely":
        # A vendor identifier every 2 KiB, with no device identifier.
        # The file ends in zeros, so that the last one is checked too.
        f.write((bytes(512) + vendor + bytes(1532)) * (size // 2048 - 2) + bytes(4096))
    elif kind == "all63":
        f.write(bytes([0x63]) * size)
