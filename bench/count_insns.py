#!/usr/bin/env python3
"""Instructions per input byte of each back end, counted from qemu's trace of
every translated block it runs: emulated timing says nothing about a real
CPU, but the instruction counts of the scanning code are exact.

    bench/count_insns.py BUILD [--emulator qemu-aarch64-static] [--size BYTES]

BUILD holds a (cross-)built kernel_bench (cmake --build BUILD --target
kernel_bench). Only blocks inside the tool's own functions (the zeroruns
namespace) are counted, so reading the file into memory is left out.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def count(emulator, bench, backend, path, threshold, log):
    subprocess.run([emulator, "-d", "in_asm,exec,nochain", "-D", log, bench, backend, path,
                    str(threshold)], check=True, stdout=subprocess.DEVNULL)
    sizes, total = {}, 0
    block, pc = 0, None
    with open(log, errors="replace") as f:
        for line in f:
            if line.startswith("IN:"):
                block, pc = 0, None
            elif re.match(r"^0x[0-9a-f]+:", line):
                pc = pc or int(line.split(":")[0], 16)
                block += 1
            elif line.strip() == "" and pc is not None:
                sizes[pc] = block
                pc = None
            elif line.startswith("Trace"):
                m = re.search(r"\[[0-9a-f]+/([0-9a-f]+)/[0-9a-f]+/[0-9a-f]+\] (\S+)", line)
                if m and "zeroruns" in m.group(2):
                    total += sizes.get(int(m.group(1), 16), 0)
    os.remove(log)
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--emulator", default="qemu-aarch64-static")
    ap.add_argument("--size", type=int, default=1 << 20)
    ap.add_argument("--backends", default="portable,neon")
    args = ap.parse_args()
    bench = os.path.join(args.build, "kernel_bench")
    with tempfile.TemporaryDirectory(prefix="zeroruns-insns-") as tmp:
        gen = os.path.join(tmp, "gen")
        subprocess.run(["cc", "-O2", "-o", gen, os.path.join(HERE, "gen.c")], check=True)
        inputs = {}
        for shape in ("random", "runs", "zeros"):
            inputs[shape] = os.path.join(tmp, shape)
            with open(inputs[shape], "wb") as out:
                subprocess.run([gen, shape, str(args.size)], check=True, stdout=out)
        inputs["exec"] = os.path.join(tmp, "exec")
        with open(inputs["exec"], "wb") as out:
            left = args.size
            for name in sorted(os.listdir("/usr/bin")):
                p = os.path.join("/usr/bin", name)
                if left and os.path.isfile(p) and not os.path.islink(p):
                    with open(p, "rb") as src:
                        data = src.read(left)
                    if data[:4] == b"\x7fELF":
                        out.write(data)
                        left -= len(data)
        backends = args.backends.split(",")
        print(f"Instructions per byte, {args.size} bytes per input, under {args.emulator}\n")
        print("| input | T | " + " | ".join(backends) + " | ratio |")
        print("|---|---|" + "---|" * len(backends) + "---|")
        for shape, path in inputs.items():
            for t in (32, 1):
                per = [count(args.emulator, bench, b, path, t, os.path.join(tmp, "log")) / args.size
                       for b in backends]
                print(f"| {shape} | {t} | " + " | ".join(f"{p:.3f}" for p in per) +
                      f" | {per[0] / per[-1]:.1f}x |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
