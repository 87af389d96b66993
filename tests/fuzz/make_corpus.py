#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: the end-to-end fixtures in the
target's structured input form (see kalstern_fuzz.cpp)."""
import os
import struct

VENDOR, DEVICE = 0, 1
SEEDS = {
    "empty": (0, []),
    "size-1028": (1028, []),
    "pair": (8192, [(80, DEVICE), (100, VENDOR)]),
    "pair-2052": (2052, [(80, DEVICE), (100, VENDOR)]),
    "pair-2051": (2051, [(80, DEVICE), (100, VENDOR)]),
    "vendor-first-bytes": (8192, [(10, VENDOR)]),
    "boundary-1024": (8192, [(1014, DEVICE), (1024, VENDOR)]),
    "two-vendors": (8192, [(80, DEVICE), (100, VENDOR), (280, DEVICE), (300, VENDOR)]),
    "false-alarm": (8192, [(100, VENDOR), (2100, DEVICE), (2120, VENDOR)]),
    "second-vendor": (8192, [(80, DEVICE), (100, VENDOR), (1104, VENDOR), (1500, VENDOR)]),
    "device-69": (8192, [(69, DEVICE), (100, VENDOR)]),
}
ARGUMENTS = {"pair": b"2100", "two-vendors": b"-1", "second-vendor": b"zz"}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for name, (size, values) in SEEDS.items():
    argument = ARGUMENTS.get(name)
    head = bytes([0x80, len(argument) if argument else 15]) + (argument or b"")
    body = struct.pack(">H", size) + b"".join(struct.pack(">HB", at, kind) for at, kind in values)
    with open(os.path.join(here, name), "wb") as f:
        f.write(head + body)
# One raw seed: the pair in a file given byte for byte.
raw = bytearray(4096)
raw[80:84] = bytes([1, 0, 0, 0])
raw[100:104] = bytes([0x63, 0x11, 0, 0])
with open(os.path.join(here, "raw-pair"), "wb") as f:
    f.write(bytes([0x00, 15]) + raw)
