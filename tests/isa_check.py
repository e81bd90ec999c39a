#!/usr/bin/env python3
"""Checks that AVX and POPCNT instructions appear only in code that the AVX2
back end alone can reach: functions taken from its object that are local to
it, or its entry point.

    tests/isa_check.py BUILD        (reads BUILD/zeroruns and BUILD/zeroruns.map)

A shared (weak) inline function built with -mavx2, and picked by the linker
for every caller, would run those instructions on CPUs that lack them. The
link map says which object each piece of code came from; the symbol table
says whether a function is local to its object.
"""
import re
import subprocess
import sys


def avx2_ranges(map_path):
    """Address ranges of the code sections taken from backend_avx2's object."""
    ranges = []
    pending = None
    for line in open(map_path, encoding="utf-8", errors="replace"):
        fields = line.split()
        if len(fields) == 1 and fields[0].startswith(".text"):
            pending = fields[0]  # a long name stands alone, the rest follows
            continue
        if pending and len(fields) == 3:
            fields = [pending] + fields
        pending = None
        if (len(fields) == 4 and fields[0].startswith(".text") and fields[1].startswith("0x")
                and re.search(r"backend_avx2\.cpp\.o\)?$", fields[3])):
            start, size = int(fields[1], 16), int(fields[2], 16)
            ranges.append((start, start + size))
    return ranges


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else sys.exit(__doc__)
    tool = f"{build}/zeroruns"
    ranges = avx2_ranges(f"{tool}.map")
    if not ranges:
        sys.exit("isa_check: the link map names no code of the AVX2 back end")
    binding = {}  # function address: nm's type letter, t for local, W for weak
    for line in subprocess.run(["nm", "--defined-only", tool], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3:
            binding.setdefault(int(fields[0], 16), set()).add(fields[1])
    dump = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", tool], check=True,
                          capture_output=True, text=True).stdout
    function, private = "?", False
    inside, outside = 0, {}
    for line in dump.splitlines():
        label = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if label:
            function = label.group(2)
            kinds = binding.get(int(label.group(1), 16), set())
            private = kinds == {"t"} or function.startswith("zeroruns::scan_block_avx2(")
            continue
        insn = re.match(r"^ *([0-9a-f]+):\t(\S+)(.*)$", line)
        if not insn:
            continue
        op = insn.group(2)
        if not (op.startswith("v") or op == "popcnt" or "%ymm" in insn.group(3)):
            continue
        addr = int(insn.group(1), 16)
        if private and any(lo <= addr < hi for lo, hi in ranges):
            inside += 1
        else:
            outside.setdefault(function, op)
    for function, op in sorted(outside.items()):
        print(f"isa_check: {op} in {function}, which is not the AVX2 back end's alone")
    if outside:
        sys.exit(1)
    if inside == 0:
        sys.exit("isa_check: no AVX instruction found at all: the check sees nothing")
    print(f"isa_check: {inside} AVX and POPCNT instructions, all in the AVX2 back end")


if __name__ == "__main__":
    main()
