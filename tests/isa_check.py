#!/usr/bin/env python3
"""Checks that instructions beyond the baseline CPU (AVX of any width,
AVX-512's mask registers, POPCNT, LZCNT and BMI but TZCNT) appear only in code that
one back end alone can reach: functions taken from that back end's object
(src/kernel/backend_NAME.cpp) that are local to it, or its entry point
zeroruns::scan_block_NAME.

    tests/isa_check.py BUILD        (reads BUILD/zeroruns and BUILD/zeroruns.map)

A shared (weak) inline function built with a back end's flags (-mavx2 and
the like), and picked by the linker for every caller, would run those
instructions on CPUs that lack them. The link map says which object each
piece of code came from; the symbol table says whether a function is local
to its object. The outcome alone could hold by luck: with the back ends'
shared inline functions left external, the linker may happen to keep the
portable copy of each. So the mechanism is checked too: each back end's
object exports nothing but its entry point. Every back end is checked the
same way, so a new one needs no change here.
"""
import re
import subprocess
import sys

# Mnemonics outside the baseline that do not start with "v" (VEX and EVEX).
# Not tzcnt: compilers emit it for a count of trailing zeros of a non-zero
# word, which CPUs without BMI run as the bsf it also encodes.
EXTRA = {"popcnt", "lzcnt", "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx",
         "pdep", "pext", "rorx", "sarx", "shlx", "shrx"}
MASK_OP = re.compile(r"^k(add|and|andn|mov|not|or|ortest|shiftl|shiftr|test|unpck|xnor|xor)[bwdq]")
WIDE_REG = re.compile(r"%(ymm|zmm)[0-9]|%k[0-7]\b")


def backend_ranges(map_path):
    """Address ranges of the code sections taken from each backend_NAME's object, by NAME."""
    ranges = {}
    pending = None
    for line in open(map_path, encoding="utf-8", errors="replace"):
        fields = line.split()
        if len(fields) == 1 and fields[0].startswith(".text"):
            pending = fields[0]  # a long name stands alone, the rest follows
            continue
        if pending and len(fields) == 3:
            fields = [pending] + fields
        pending = None
        if len(fields) == 4 and fields[0].startswith(".text") and fields[1].startswith("0x"):
            source = re.search(r"backend_(\w+)\.cpp\.o\)?$", fields[3])
            if source:
                start, size = int(fields[1], 16), int(fields[2], 16)
                ranges.setdefault(source.group(1), []).append((start, start + size))
    return ranges


def exported_beyond_entry(build, map_path):
    """Symbols that a back end's object defines for others to link with,
    besides its entry point: (back end, symbol) pairs."""
    archives = set()
    for line in open(map_path, encoding="utf-8", errors="replace"):
        m = re.search(r"(\S*libzeroruns_core\.a)\(backend_\w+\.cpp\.o\)", line)
        if m:
            archives.add(m.group(1))
    found = []
    for archive in sorted(archives):
        path = archive if archive.startswith("/") else f"{build}/{archive}"
        member = None
        listing = subprocess.run(["nm", "-C", "--defined-only", "--extern-only", path], check=True,
                                 capture_output=True, text=True).stdout
        for line in listing.splitlines():
            head = re.match(r"^backend_(\w+)\.cpp\.o:$", line)
            if head or line.endswith(".o:"):
                member = head.group(1) if head else None
                continue
            fields = line.split(None, 2)
            if member and len(fields) == 3 and not fields[2].startswith(f"zeroruns::scan_block_{member}("):
                found.append((member, fields[2]))
    return found, archives


def beyond_baseline(op, operands):
    return op.startswith("v") or op in EXTRA or MASK_OP.match(op) or WIDE_REG.search(operands)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else sys.exit(__doc__)
    tool = f"{build}/zeroruns"
    ranges = backend_ranges(f"{tool}.map")
    if not ranges:
        sys.exit("isa_check: the link map names no back end's code")
    shared, archives = exported_beyond_entry(build, f"{tool}.map")
    if not archives:
        sys.exit("isa_check: the link map names no archive of the back ends")
    for name, symbol in shared:
        print(f"isa_check: backend_{name}.cpp exports {symbol}, which other objects may link to")
    if shared:
        sys.exit(1)
    binding = {}  # function address: nm's type letter, t for local, W for weak
    for line in subprocess.run(["nm", "--defined-only", tool], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3:
            binding.setdefault(int(fields[0], 16), set()).add(fields[1])
    dump = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", tool], check=True,
                          capture_output=True, text=True).stdout
    function, local = "?", False
    inside, outside = {}, {}
    for line in dump.splitlines():
        label = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if label:
            function = label.group(2)
            local = binding.get(int(label.group(1), 16), set()) == {"t"}
            continue
        insn = re.match(r"^ *([0-9a-f]+):\t(\S+)(.*)$", line)
        if not insn or not beyond_baseline(insn.group(2), insn.group(3)):
            continue
        addr = int(insn.group(1), 16)
        owner = next((name for name, spans in ranges.items()
                      if any(lo <= addr < hi for lo, hi in spans)), None)
        if owner and (local or function.startswith(f"zeroruns::scan_block_{owner}(")):
            inside[owner] = inside.get(owner, 0) + 1
        else:
            outside.setdefault(function, insn.group(2))
    for function, op in sorted(outside.items()):
        print(f"isa_check: {op} in {function}, which is not one back end's alone")
    if outside:
        sys.exit(1)
    if not inside:
        sys.exit("isa_check: no instruction beyond the baseline found at all: the check sees nothing")
    counts = ", ".join(f"{n} in {name}" for name, n in sorted(inside.items()))
    print(f"isa_check: instructions beyond the baseline only in their back ends: {counts}")


if __name__ == "__main__":
    main()
