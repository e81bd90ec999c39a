#!/usr/bin/env python3
"""Times zeroruns against cat, GNU grep -P, ripgrep and a byte-at-a-time baseline.

    bench/bench.py [--size BYTES] [--repeats N] [--tool PATH] [--earlier PATH] [--only NAME[,NAME...]]

Each table is a named experiment, and --only runs just those (--list names
them): every figure in the README and in the code names the experiment that
gives it. An experiment is the function of its name, dashes written as
underscores (start-stack is start_stack), with its docstring saying what it
measures; the helpers they share come first.

Run it after building (build/zeroruns). It writes its inputs to a temporary
folder and leaves them cached as a read from storage does, builds the
baseline and the input generator from bench/*.c with cc, installs grep and
ripgrep from Debian's packages when missing (as root), runs every command in
turn, round after round so that drift hits all alike, and prints medians:
GB/s, ratios, lines per second for the output-bound case and peak resident
memory. Output goes to /dev/null unless a table says otherwise.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GIB = 1 << 30


def thread_cap():
    """The most threads the tool reads with, as its driver says."""
    with open(os.path.join(ROOT, "src", "readers", "scan_file.cpp")) as f:
        m = re.search(r"kMaxThreads\s*=\s*(\d+)", f.read())
    if m is None:
        sys.exit("bench: no kMaxThreads in src/readers/scan_file.cpp")
    return int(m.group(1))


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, **kw)


def ensure_tools(peers):
    """cc and cat for every experiment; with peers, also GNU grep and
    ripgrep, installed from Debian's packages when missing (as root)."""
    pairs = (("grep", "grep"), ("ripgrep", "rg")) if peers else ()
    need = [p for p, exe in pairs if shutil.which(exe) is None]
    if need and os.geteuid() == 0:
        sh("apt-get install -y -q --no-install-recommends " + " ".join(need), stdout=subprocess.DEVNULL)
    for exe in ("cc", "cat") + tuple(exe for _, exe in pairs):
        if shutil.which(exe) is None:
            sys.exit(f"bench: {exe} is missing")


def run_once(cmd, stdout_path="/dev/null"):
    """Wall time and peak RSS (KiB) of one run of cmd, started with
    posix_spawn so that the child's peak RSS is its own, not this script's."""
    fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(cmd[0], cmd, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1),
                                            (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):  # grep and rg say 1 when nothing matched
        sys.exit(f"bench: {' '.join(cmd)} failed with status {code}")
    return wall, usage.ru_maxrss


def interleaved_times(commands, repeats):
    """Every run's wall time and the max RSS per named command, the runs
    interleaved: round r holds each command's r-th run. A command is a
    list, or a (list, stdout path) pair."""
    times = {name: [] for name in commands}
    rss = {name: 0 for name in commands}
    for _ in range(repeats):
        for name, cmd in commands.items():
            argv, out = cmd if isinstance(cmd, tuple) else (cmd, "/dev/null")
            wall, peak = run_once(argv, out)
            times[name].append(wall)
            rss[name] = max(rss[name], peak)
    return times, rss


def interleaved(commands, repeats):
    """Median wall time and max RSS per named command, the runs interleaved."""
    times, rss = interleaved_times(commands, repeats)
    return {name: statistics.median(t) for name, t in times.items()}, rss


def pair_ratios(times, over, under):
    """over's time over under's, round by round: pairs taken in turn."""
    return [a / b for a, b in zip(times[over], times[under])]


def settle(path):
    """Leaves path in the page cache as a read from storage leaves it. Pages
    that were just written are kept in smaller pieces, which every reader
    copies more slowly (cat took a fifth longer here, zeroruns half as long
    again), and a file that is scanned was most often written long before."""
    with open(path, "rb") as f:
        os.fsync(f.fileno())
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        while f.read(1 << 20):
            pass


def make_inputs(tmp, size, gen):
    paths = {}
    for shape in ("random", "runs", "zeros"):
        paths[shape] = os.path.join(tmp, shape)
        sh(f"{gen} {shape} {size} > {paths[shape]}")
    # The machine's own executables and libraries, end to end.
    paths["exec"] = os.path.join(tmp, "exec")
    with open(paths["exec"], "wb") as out:
        left = size
        for top in ("/usr/bin", "/usr/lib", "/usr/libexec", "/usr/sbin"):
            for d, _, files in os.walk(top):
                for f in sorted(files):
                    p = os.path.join(d, f)
                    if left == 0 or os.path.islink(p) or not os.path.isfile(p):
                        continue
                    try:
                        with open(p, "rb") as src:
                            if src.read(4) != b"\x7fELF":
                                continue
                            src.seek(0)
                            data = src.read(left)
                    except OSError:
                        continue
                    out.write(data)
                    left -= len(data)
        if left:
            print(f"note: only {size - left} bytes of executables found", file=sys.stderr)
    for p in paths.values():
        settle(p)
    return paths


def fmt_gbs(size, t):
    return f"{size / t / 1e9:6.2f}"


def resident(path):
    """How much of path the page cache holds, as fincore reports it."""
    out = subprocess.run(["fincore", "--noheadings", "--output", "RES", path], capture_output=True,
                         text=True).stdout.strip()
    return out or "?"


def fresh(path):
    """Leaves path as a freshly written file: in 4 KiB pages of page cache.
    A real copy: on xfs and btrfs a plain cp shares the extents (reflink)
    and leaves the copy out of the page cache."""
    tmp = path + ".new"
    sh(f"cp --reflink=never {path} {tmp} && mv {tmp} {path}")


def drop(path):
    """Leaves path out of the page cache: a cold read comes from storage."""
    with open(path, "rb") as f:
        os.fsync(f.fileno())
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)


def cold_runs(commands, path, repeats):
    """Median wall time per command, each run on a cold file."""
    times = {name: [] for name in commands}
    for _ in range(repeats):
        for name, argv in commands.items():
            drop(path)
            times[name].append(run_once(argv)[0])
    return {name: statistics.median(t) for name, t in times.items()}


class Bench:
    """What every experiment shares: the tool, the helper programs, the
    inputs (made on first use) and the machine."""

    def __init__(self, args, tmp):
        self.args = args
        self.tool = os.path.abspath(args.tool)
        self.tmp = tmp
        self.size = args.size
        self.repeats = args.repeats
        self.gen = os.path.join(tmp, "gen")
        self.base = os.path.join(tmp, "baseline")
        self.maxrss = os.path.join(tmp, "maxrss")
        self.fill = os.path.join(tmp, "pipefill")
        self.plimit = os.path.join(tmp, "preadlimit")
        self.mlimit = os.path.join(tmp, "memlimit")
        self.floor = os.path.join(tmp, "copyfloor")
        self.sstack = os.path.join(tmp, "startstack")
        self.earlier = os.path.abspath(args.earlier) if args.earlier else None
        sh(f"cc -O2 -o {self.gen} {HERE}/gen.c && cc -O2 -o {self.base} {HERE}/baseline.c && "
           f"cc -O2 -o {self.maxrss} {HERE}/maxrss.c && cc -O2 -o {self.fill} {HERE}/pipefill.c && "
           f"cc -O2 -pthread -o {self.plimit} {HERE}/preadlimit.c && "
           f"cc -O2 -march=native -pthread -o {self.mlimit} {HERE}/memlimit.c && "
           f"cc -O3 -march=native -pthread -o {self.floor} {HERE}/copyfloor.c && "
           f"cc -O2 -o {self.sstack} {HERE}/startstack.c")
        self.cpus = len(os.sched_getaffinity(0))
        # The first CPU this process may use, for one-thread runs: never the
        # machine's first, which may be another's.
        self.one = str(min(os.sched_getaffinity(0)))
        self.two = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])
        self.threads = min(self.cpus, thread_cap())  # as the tool chooses
        self._inputs = None
        self._random0 = None

    @property
    def inputs(self):
        if self._inputs is None:
            self._inputs = make_inputs(self.tmp, self.size, self.gen)
        return self._inputs

    def random0(self):
        """The first 64 MiB (at most) of the random input, on its own."""
        if self._random0 is None:
            small = min(self.size, 64 << 20)
            self._random0 = os.path.join(self.tmp, "random0")
            sh(f"head -c {small} {self.inputs['random']} > {self._random0}")
        return self._random0


def ceiling(b, argv, mask=None):
    """Median seconds that bench/memlimit reports for its reading alone."""
    cmd = (["taskset", "-c", mask] if mask else []) + [b.mlimit] + argv
    times = [float(subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.split()[0])
             for _ in range(b.repeats)]
    return statistics.median(times)


def damon_note():
    """DAMON's page-out scheme, where a kernel runs one, evicts cached
    inputs between runs, so that "read back" rows read partly from storage."""
    state = "/sys/kernel/mm/damon/admin/kdamonds/0/state"
    try:
        with open(state) as f:
            if f.read().strip() == "on":
                print(f"note: DAMON is on ({state}); cached inputs may be paged out between runs",
                      file=sys.stderr)
    except OSError:
        pass


def chart(b, rows, out):
    """A bar chart of the filesystems table, by Debian's matplotlib (its
    python3, which has it, not necessarily the one running this)."""
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    script = f"""
import json, sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
rows = json.loads(sys.stdin.read())
series = [k for k in ("zeroruns", "earlier", "copying", "mapped") if k in rows[0]]
names = {{"zeroruns": "zeroruns", "earlier": "earlier build", "copying": "copying reader (pread, xor)",
         "mapped": "mapped ceiling (reading alone)"}}
fig, ax = plt.subplots(figsize=(10, 4.5))
w = 0.8 / len(series)
for i, k in enumerate(series):
    ax.bar([x + i * w for x in range(len(rows))], [r[k] for r in rows], w, label=names[k])
ax.set_xticks([x + w * (len(series) - 1) / 2 for x in range(len(rows))])
ax.set_xticklabels([r["fs"] + "\\n" + r["state"] for r in rows])
ax.set_ylabel("GB/s")
ax.set_title("{b.threads} threads, {os.path.getsize(b.inputs['random']) >> 20} MiB random, threshold 32; {cpu}, {b.cpus} CPUs")
ax.legend(fontsize=8)
fig.tight_layout()
fig.savefig({out!r}, dpi=90)
"""
    draw(script, rows, out)


def draw(script, rows, out=""):
    """Runs a matplotlib script on rows (as JSON on its standard input) with
    Debian's python3, which has matplotlib, not necessarily the one running
    this; installs it there when missing, as root."""
    import json
    py = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    got = subprocess.run([py, "-c", script], input=json.dumps(rows), text=True, capture_output=True)
    if got.returncode != 0:
        if os.geteuid() == 0 and "matplotlib" in got.stderr:
            sh("apt-get install -y -q --no-install-recommends python3-matplotlib", stdout=subprocess.DEVNULL)
            got = subprocess.run([py, "-c", script], input=json.dumps(rows), text=True, capture_output=True)
    print(f"\nchart: {out or 'drawn'}" if got.returncode == 0 else f"\nchart: not drawn ({got.stderr.strip()[-200:]})")


def programs(b):
    """The tool, cat and an earlier build when one is given, by name."""
    progs = {"zeroruns": b.tool, "cat": shutil.which("cat")}
    if b.earlier:
        progs["earlier"] = b.earlier
    return progs


def six_byte_file(b):
    """The 6-byte file both start-up experiments run over."""
    six = os.path.join(b.tmp, "six")
    with open(six, "wb") as f:
        f.write(b"ab\0\0\0c")
    return six


def spread_of(times):
    """A run's spread: the slowest over the median."""
    return max(times) / statistics.median(times)


def folio_copies(b, path):
    """Two page-cached copies of path: written through a pipe (4 KiB folios)
    and by dd in 4 MiB writes (2 MiB folios where the filesystem makes them)."""
    copies = {"4 KiB folios": path + ".4k", "2 MiB folios": path + ".2m"}
    if not os.path.exists(copies["4 KiB folios"]):
        sh(f"cat {path} | head -c {os.path.getsize(path)} > {copies['4 KiB folios']}")
        sh(f"dd if={path} of={copies['2 MiB folios']} bs=4M status=none")
    for p in copies.values():  # written back, but left in the folios the writes made
        with open(p, "rb") as f:
            os.fsync(f.fileno())
    return copies


def throughput(b):
    """Throughput at thresholds 32 and 1, in two page-cache states: read back
    after a drop (large folios) and freshly written (4 KiB pages). Against
    cat and the plain N-thread reader the report goes to /dev/null. GNU grep
    stops at its first match when its output is /dev/null, so against the
    peers every scanner writes to the same scratch file."""
    tool, size = b.tool, b.size
    sink = os.path.join(b.tmp, "sink")
    print("| cache | input | resident | T | zeroruns GB/s | vs cat | vs N-thread pread | of mapped ceiling | vs grep -P | vs rg | vs baseline |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for state in ("read back", "fresh"):
        for shape, path in b.inputs.items():
            os.sync()  # no writeback of earlier reports going on beside the rows
            (settle if state == "read back" else fresh)(path)
            res = resident(path)
            mapped = ceiling(b, ["mapped", path, str(b.threads)])
            for t in (32, 1):
                cmds = {
                    "zeroruns": [tool, path, str(t)],
                    "cat": ["cat", path],
                    "pread": [b.plimit, path, str(b.threads)],
                    "zeroruns_sink": ([tool, path, str(t)], sink),
                    "grep": (["grep", "-obUaP", "\\x00{%d,}" % t, path], sink),
                    "rg": (["rg", "--text", "--byte-offset", "--only-matching", "--no-line-number",
                            "(?-u:\\x00){%d,}" % t, path], sink),
                }
                if state == "read back" and (shape != "random" or t != 1):
                    cmds["baseline"] = ([b.base, path, str(t)], sink)
                med, _ = interleaved(cmds, b.repeats)
                z = med["zeroruns"]
                zs = med["zeroruns_sink"]
                vs_base = f"{med['baseline'] / zs:.1f}x" if "baseline" in med else "-"
                print(f"| {state} | {shape} | {res} | {t} | {fmt_gbs(size, z)} | {med['cat'] / z:.2f} | "
                      f"{med['pread'] / z:.2f} | {mapped / z:.2f} | {med['grep'] / zs:.1f}x | "
                      f"{med['rg'] / zs:.1f}x | {vs_base} |", flush=True)
    os.remove(sink)


def two_cores(b):
    """Two cores: the tool takes its thread count from its CPU affinity,
    which taskset sets."""
    print(f"On 2 cores (taskset -c {b.two}), threshold 32, read back:\n")
    print("| input | zeroruns GB/s | cat GB/s | vs cat | of mapped ceiling |")
    print("|---|---|---|---|---|")
    for shape, path in b.inputs.items():
        settle(path)
        med, _ = interleaved({"zeroruns": ["taskset", "-c", b.two, b.tool, path, "32"],
                              "cat": ["taskset", "-c", b.two, "cat", path]}, b.repeats)
        mapped = ceiling(b, ["mapped", path, "2"], b.two)
        print(f"| {shape} | {fmt_gbs(b.size, med['zeroruns'])} | {fmt_gbs(b.size, med['cat'])} | "
              f"{med['cat'] / med['zeroruns']:.2f} | {mapped / med['zeroruns']:.2f} |", flush=True)


def by_cpus(b):
    """Where more threads stop helping: the tool and the plain reader on as
    many CPUs as taskset allows. The tool's thread cap comes from here."""
    print("By CPUs allowed (taskset), random input, threshold 32, read back; the ceilings")
    print("(bench/memlimit.c) time their reading alone:\n")
    print("| CPUs | zeroruns GB/s | pread alone GB/s | mapped and xored GB/s | anonymous memory GB/s | of mapped ceiling |")
    print("|---|---|---|---|---|---|")
    random = b.inputs["random"]
    settle(random)
    for n in sorted({1, 2, 4, 6, 8, 12, b.cpus} & set(range(1, b.cpus + 1))):
        mask = f"0-{n - 1}"
        med, _ = interleaved({"zeroruns": ["taskset", "-c", mask, b.tool, random, "32"],
                              "pread": ["taskset", "-c", mask, b.plimit, random, str(n)]},
                             b.repeats)
        mapped = ceiling(b, ["mapped", random, str(n)], mask)
        anon = ceiling(b, ["anon", str(b.size), str(n)], mask)
        print(f"| {n} | {fmt_gbs(b.size, med['zeroruns'])} | {fmt_gbs(b.size, med['pread'])} | "
              f"{fmt_gbs(b.size, mapped)} | {fmt_gbs(b.size, anon)} | {mapped / med['zeroruns']:.2f} |",
              flush=True)


def exec_into_file(b):
    """Output-bound to a regular file: executables at threshold 1, against
    one CPU, where the tool reads and formats on one thread."""
    report = os.path.join(b.tmp, "report")
    os.sync()
    settle(b.inputs["exec"])
    med, _ = interleaved({"threads": ([b.tool, b.inputs["exec"], "1"], report),
                          "one": (["taskset", "-c", b.one, b.tool, b.inputs["exec"], "1"], report)},
                         b.repeats)
    print(f"Executables at threshold 1 into a regular file: {fmt_gbs(b.size, med['threads'])} GB/s, "
          f"one thread {fmt_gbs(b.size, med['one'])} GB/s: {med['one'] / med['threads']:.2f}x")
    os.remove(report)


def cold(b):
    """Cold: dropped from the cache before every run."""
    random = b.inputs["random"]
    med = cold_runs({"zeroruns": [b.tool, random, "32"], "cat": ["cat", random],
                "pread1": [b.plimit, random, "1"],
                "preadN": [b.plimit, random, str(b.threads)],
                "mappedN": [b.mlimit, "mapped", random, str(b.threads)]}, random, b.repeats)
    print(f"Cold cache, random input, threshold 32: zeroruns {fmt_gbs(b.size, med['zeroruns'])} GB/s, "
          f"cat {fmt_gbs(b.size, med['cat'])}, pread by 1 thread {fmt_gbs(b.size, med['pread1'])}, "
          f"mapped by {b.threads} threads {fmt_gbs(b.size, med['mappedN'])}, "
          f"by {b.threads} threads {fmt_gbs(b.size, med['preadN'])}")


def output_bound(b):
    """Threshold 0 on random bytes, one line per non-zero byte, to /dev/null
    and through a pipe, with the pipe alone as the ceiling."""
    tool, rnd0 = b.tool, b.random0()
    small = os.path.getsize(rnd0)
    settle(rnd0)
    with open(rnd0, "rb") as f:
        lines = small - f.read().count(0) + 1
    print(f"Threshold 0 on {small} random bytes ({lines} lines):\n")
    print("| output | zeroruns lines/s | baseline lines/s | ratio |")
    print("|---|---|---|---|")
    med, _ = interleaved({"zeroruns": [tool, rnd0, "0"], "baseline": [b.base, rnd0, "0"]}, b.repeats)
    print(f"| /dev/null | {lines / med['zeroruns'] / 1e6:.0f} M | {lines / med['baseline'] / 1e6:.0f} M | "
          f"{med['baseline'] / med['zeroruns']:.1f}x |")
    report_bytes = int(subprocess.run(f"'{tool}' {rnd0} 0 | wc -c", shell=True, check=True,
                                      capture_output=True, text=True).stdout)
    med, _ = interleaved({"zeroruns": ["sh", "-c", f"'{tool}' {rnd0} 0 | cat >/dev/null"],
                          "baseline": ["sh", "-c", f"{b.base} {rnd0} 0 | cat >/dev/null"],
                          "pipe": ["sh", "-c", f"{b.fill} {report_bytes} | cat >/dev/null"]}, b.repeats)
    print(f"| pipe | {lines / med['zeroruns'] / 1e6:.0f} M | {lines / med['baseline'] / 1e6:.0f} M | "
          f"{med['baseline'] / med['zeroruns']:.1f}x |")
    # The same bytes through the same pipe from a writer that does nothing
    # else: no report through a pipe can go faster.
    print(f"\nThe pipe alone ({report_bytes} bytes to cat, written by bench/pipefill.c): "
          f"{lines / med['pipe'] / 1e6:.0f} M lines/s, {med['baseline'] / med['pipe']:.1f}x the baseline")


def dense(b):
    """Dense reports at threshold 1 and 0, 8 and 64 MiB, into a pipe and to
    /dev/null, against one thread (taskset on one CPU): where one thread takes
    over from the others, and where a small file's dense report goes on
    threads."""
    print("Threshold 1, each zero with probability 1/K, and threshold 0 on random bytes; seconds:\n")
    print("| size | K | text per byte | pipe | one thread, pipe | /dev/null | one thread, /dev/null |")
    print("|---|---|---|---|---|---|---|")
    for size in sorted({min(b.size, 8 << 20), min(b.size, 64 << 20)}):
        for k in (2, 8, 32, 128, 0):
            path = os.path.join(b.tmp, f"dense{k}")
            sh(f"{b.gen} {'random' if k == 0 else f'dense{k}'} {size} > {path}")
            settle(path)
            t = "0" if k == 0 else "1"
            text = int(subprocess.run(f"{b.tool} {path} {t} | wc -c", shell=True, capture_output=True,
                                      text=True, check=True).stdout)
            pipe = f"{b.tool} {path} {t} | cat > /dev/null"
            med, _ = interleaved({"pipe": ["sh", "-c", pipe],
                                  "pipe1": ["sh", "-c", f"taskset -c {b.one} " + pipe],
                                  "null": [b.tool, path, t],
                                  "null1": ["taskset", "-c", b.one, b.tool, path, t]}, b.repeats)
            print(f"| {size >> 20} MiB | {'random, T=0' if k == 0 else k} | {text / size:.2f} | "
                  f"{med['pipe']:.3f} | {med['pipe1']:.3f} | {med['null']:.3f} | {med['null1']:.3f} |",
                  flush=True)
            os.remove(path)


def dense_outputs(b):
    """Dense reports into every kind of output: random bytes at thresholds 0
    (about 40 bytes of text per byte) and 1, 8 and 64 MiB, to /dev/null, a
    regular file on this folder's filesystem and on tmpfs, and a pipe into
    cat; seconds, the tool against the same build on one CPU. With --size of
    1 GiB or more also 1 GiB, where an output has room for the report (at
    threshold 0 about 43 GB of text, written twice a repeat)."""
    rnd0 = b.random0()
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else b.tmp
    outputs = {"/dev/null": "/dev/null", "file": os.path.join(b.tmp, "dense.out"),
               "tmpfs file": os.path.join(shm, f"zeroruns-dense-{os.getpid()}.out"), "pipe": None}
    print("| input | threshold | output | threads s | one CPU s | one CPU over threads |")
    print("|---|---|---|---|---|---|")
    try:
        for mib in (8, 64) + ((1024,) if b.size >= GIB else ()):
            path = os.path.join(b.tmp, f"dense-random{mib}")
            src = rnd0 if mib <= 64 else b.inputs["random"]
            sh(f"head -c {mib << 20} {src} > {path}")
            settle(path)
            mib = os.path.getsize(path) >> 20  # less where --size made the inputs smaller
            for t in ("0", "1"):
                for name, out in outputs.items():
                    need = (mib << 20) * (41 if t == "0" else 1)  # bytes of report, about
                    if out not in (None, "/dev/null") and shutil.disk_usage(os.path.dirname(out)).free < 2 * need:
                        print(f"| {mib} MiB | {t} | {name} | no room for {need / 1e9:.0f} GB of report | | |")
                        continue
                    if out is None:
                        pipe = f"'{b.tool}' {path} {t} | cat > /dev/null"
                        cmds = {"threads": ["sh", "-c", pipe], "one": ["sh", "-c", f"taskset -c {b.one} " + pipe]}
                    else:
                        cmds = {"threads": ([b.tool, path, t], out),
                                "one": (["taskset", "-c", b.one, b.tool, path, t], out)}
                    med, _ = interleaved(cmds, b.repeats)
                    print(f"| {mib} MiB | {t} | {name} | {med['threads']:.3f} | {med['one']:.3f} | "
                          f"{med['one'] / med['threads']:.2f} |", flush=True)
            os.remove(path)
    finally:
        for out in outputs.values():
            if out and out != "/dev/null" and os.path.exists(out):
                os.remove(out)


def memory(b):
    """Peak resident memory, the same on a small and a large input:
    executables at threshold 1 (a dense report, small chunks) and random
    bytes at threshold 32 (whole 4 MiB chunks, read a piece at a time)."""
    def peak_kib(path, t):
        out = subprocess.run([b.maxrss, b.tool, path, t], check=False, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        return int(out.stderr.strip().splitlines()[-1])

    for shape, t in (("exec", "1"), ("random", "32")):
        small64 = os.path.join(b.tmp, "small")
        sh(f"head -c {64 << 20} {b.inputs[shape]} > {small64}")
        large = os.path.join(b.tmp, "large")
        sh(f"cat {b.inputs[shape]} {b.inputs[shape]} > {large}")
        settle(small64)
        settle(large)
        print(f"Peak RSS: {peak_kib(small64, t) / 1024:.1f} MiB on {os.path.getsize(small64) >> 20} MiB, "
              f"{peak_kib(large, t) / 1024:.1f} MiB on {os.path.getsize(large) >> 20} MiB "
              f"(threshold {t}, {shape})")
        os.remove(large)
        os.remove(small64)


def sparse(b):
    """Sparse: 64 GiB apparent, 4 MiB of data in islands. The report is
    checked on a 4 GiB file of the same make against a full read through a
    pipe, where no hole can be seen."""
    tool, rnd0 = b.tool, b.random0()

    def make_sparse(path, apparent):
        with open(path, "wb") as f, open(rnd0, "rb") as src:
            island = src.read(1 << 20)
            for k in range(4):
                f.seek(k * (apparent // 4) + 12345)
                f.write(island)
            f.truncate(apparent)

    big = os.path.join(b.tmp, "sparse")
    make_sparse(big, 64 * GIB)
    dense = os.path.join(b.tmp, "dense64m")
    sh(f"head -c {64 << 20} {rnd0} > {dense}")
    settle(dense)
    med, _ = interleaved({"zeroruns": [tool, big, "32"], "cat64m": ["cat", dense]}, b.repeats)
    check = os.path.join(b.tmp, "sparse4g")
    make_sparse(check, 4 * GIB)
    via_holes = os.path.join(b.tmp, "holes.out")
    via_pipe = os.path.join(b.tmp, "pipe.out")
    run_once([tool, check, "32"], via_holes)
    sh(f"cat {check} | '{tool}' /dev/stdin 32 > {via_pipe}")
    with open(via_holes, "rb") as x, open(via_pipe, "rb") as y:
        same = x.read() == y.read()
    print(f"Sparse 64 GiB file with 4 MiB of data: zeroruns {med['zeroruns']:.3f} s, "
          f"cat of 64 MiB {med['cat64m']:.3f} s; on a 4 GiB one the report is "
          f"{'identical to' if same else 'DIFFERENT from'} a full read through a pipe")
    for p in (big, dense, check, via_holes, via_pipe):
        os.remove(p)


def fragmented(b):
    """Finely fragmented sparse files: 4 KiB islands between 4 KiB holes, on
    this folder's filesystem and on tmpfs. Asking where each small hole ends
    costs more than reading it, so the tool should take no longer than it
    does on a dense copy of the same bytes."""
    frag_size = min(b.size, 512 << 20)
    print(f"Fragmented sparse files of {frag_size} bytes (4 KiB data, 4 KiB holes), threshold 32:\n")
    print("| filesystem | zeroruns s | zeroruns on a dense copy s | cat s |")
    print("|---|---|---|---|")
    island = bytes((x % 255) + 1 for x in os.urandom(4096))
    for fs, folder in (("disk", b.tmp), ("tmpfs", "/dev/shm")):
        if not os.access(folder, os.W_OK):
            continue
        frag = os.path.join(folder, f"zeroruns-bench-frag-{os.getpid()}")
        dense = frag + ".dense"
        try:
            with open(frag, "wb") as f:
                for off in range(0, frag_size, 8192):
                    f.seek(off)
                    f.write(island)
                f.truncate(frag_size)
            sh(f"cat {frag} > {dense}")
            for p in (frag, dense):
                settle(p)
            med, _ = interleaved({"frag": [b.tool, frag, "32"], "dense": [b.tool, dense, "32"],
                                  "cat": ["cat", frag]}, b.repeats)
            print(f"| {fs} | {med['frag']:.3f} | {med['dense']:.3f} | {med['cat']:.3f} |", flush=True)
        finally:
            for p in (frag, dense):
                if os.path.exists(p):
                    os.remove(p)


def holes(b):
    """Sparse images read on threads: 4 KiB of random data every 512 KiB or
    1 MiB, 64 and 256 MiB, on this folder's filesystem, threshold 64; the
    bytes the tool reads from the file (strace's count of its pread64 and
    read calls' returns, on every thread), against the data the file
    holds, and the earlier build's where given. The goal: at most twice the
    data plus 1 MiB."""
    if not shutil.which("strace"):
        print("strace is not installed: no holes table")
        return
    earlier = " | earlier reads MB" if b.earlier else ""
    print(f"| file | data every | data MB | zeroruns reads MB{earlier} |")
    print("|---|---|---|---|" + ("---|" if b.earlier else ""))
    for size in (64 << 20, 256 << 20):
        for every in (512 << 10, 1 << 20):
            path = os.path.join(b.tmp, "holes")
            with open(path, "wb") as f:
                f.truncate(size)
                for at in range(0, size, every):
                    f.seek(at)
                    f.write(os.urandom(4096))
            settle(path)

            def read_mb(tool):
                log = os.path.join(b.tmp, "holes.strace")
                subprocess.run(["strace", "-f", "-e", "trace=pread64,read", "-o", log, tool, path, "64"],
                               check=True, stdout=subprocess.DEVNULL)
                total = 0  # a call cut in two by another thread's ends "resumed> ... = N"
                for line in open(log):
                    got = re.search(r"(?:\b(?:pread64|read)\(\d+,|resumed>).*= (\d+)$", line)
                    if got:
                        total += int(got.group(1))
                return total / 1e6
            extra = f" | {read_mb(b.earlier):.2f}" if b.earlier else ""
            print(f"| {size >> 20} MiB | {every >> 10} KiB | {size // every * 4096 / 1e6:.2f} | "
                  f"{read_mb(b.tool):.2f}{extra} |", flush=True)
            os.remove(path)


def filesystems(b):
    """Where users keep files: ext4, xfs and btrfs on loop images, and tmpfs;
    random bytes at threshold 32, fresh (just copied: 4 KiB pages) and read
    back (dropped and read once by cat: large folios where the filesystem
    makes them). The tool beside the mapped ceiling (mapped whole, xored on
    the tool's threads; its reading alone and its whole process) and the
    copying reader (the same threads taking 4 MiB preads from one cursor
    and xoring them), and an earlier build when --earlier names one; the
    spread is the tool's slowest run over its median. Writes
    bench/filesystems.png beside the table. Needs root."""
    if os.geteuid() != 0:
        print("filesystems: needs root for loop devices; skipped")
        return
    tools = {"mkfs.ext4": "e2fsprogs", "mkfs.xfs": "xfsprogs", "mkfs.btrfs": "btrfs-progs"}
    need = [pkg for exe, pkg in tools.items() if shutil.which(exe) is None]
    if need:
        sh("apt-get install -y -q --no-install-recommends " + " ".join(need), stdout=subprocess.DEVNULL)
    src = b.inputs["random"]
    size = os.path.getsize(src)
    rows = []
    print(f"{b.threads} threads, {size >> 20} MiB of random bytes, threshold 32, GB/s (median of {b.repeats}):\n")
    head = ("| filesystem | state | zeroruns | spread | mapped ceiling | mapped, whole process | copying reader "
            "| of mapped | of mapped process | vs copying |")
    if b.earlier:
        head += " earlier | earlier of mapped | earlier vs copying |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for fs in ("ext4", "xfs", "btrfs", "tmpfs"):
        mnt = os.path.join(b.tmp, "mnt-" + fs)
        os.makedirs(mnt, exist_ok=True)
        image = os.path.join(b.tmp, fs + ".img")
        loop = None
        try:
            if fs == "tmpfs":
                sh(f"mount -t tmpfs -o size={2 * size + (64 << 20)} tmpfs {mnt}")
            else:
                with open(image, "wb") as f:
                    f.truncate(3 * size + (512 << 20))  # room for the copy that fresh() makes
                loop = subprocess.run(["losetup", "-f", "--show", image], check=True,
                                      capture_output=True, text=True).stdout.strip()
                force = {"ext4": "-q -F", "xfs": "-q -f", "btrfs": "-q -f"}[fs]
                sh(f"mkfs.{fs} {force} {loop} >/dev/null && mount {loop} {mnt}")
            path = os.path.join(mnt, "random")
            sh(f"cp --reflink=never {src} {path} && sync")
            for state in (("fresh",) if fs == "tmpfs" else ("fresh", "read back")):
                if state == "fresh":
                    fresh(path)
                else:
                    drop(path)
                    sh(f"cat {path} > /dev/null")
                os.sync()
                cmds = {"zeroruns": [b.tool, path, "32"]}
                if b.earlier:
                    cmds["earlier"] = [b.earlier, path, "32"]
                times = {name: [] for name in cmds}
                mapped, mapped_process, copying = [], [], []
                said = os.path.join(b.tmp, "memlimit.out")
                for _ in range(b.repeats):
                    for name, argv in cmds.items():
                        times[name].append(run_once(argv)[0])
                    # The mapped ceiling's reading alone, as it says, and
                    # its whole process (start, mapping, exit), as the tool
                    # is timed.
                    mapped_process.append(run_once([b.mlimit, "mapped", path, str(b.threads)], said)[0])
                    with open(said) as f:
                        mapped.append(float(f.read().split()[0]))
                    copying.append(run_once([b.mlimit, "copied", path, str(b.threads)])[0])
                z = statistics.median(times["zeroruns"])
                m, c = statistics.median(mapped), statistics.median(copying)
                mp = statistics.median(mapped_process)
                row = {"fs": fs, "state": state, "zeroruns": size / z / 1e9, "mapped": size / m / 1e9,
                       "copying": size / c / 1e9}
                line = (f"| {fs} | {state} | {row['zeroruns']:.1f} | {max(times['zeroruns']) / z:.2f} | "
                        f"{row['mapped']:.1f} | {size / mp / 1e9:.1f} | {row['copying']:.1f} | {m / z:.2f} | "
                        f"{mp / z:.2f} | {c / z:.2f} |")
                if b.earlier:
                    e = statistics.median(times["earlier"])
                    row["earlier"] = size / e / 1e9
                    line += f" {row['earlier']:.1f} | {m / e:.2f} | {c / e:.2f} |"
                rows.append(row)
                print(line, flush=True)
        finally:
            # A mount can stay busy for a moment after its last reader exits.
            for _ in range(20):
                if not os.path.ismount(mnt) or subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL).returncode == 0:
                    break
                time.sleep(0.5)
            else:
                sh(f"umount -l {mnt}")
            if loop:
                sh(f"losetup -d {loop}")
            if os.path.exists(image):
                os.remove(image)
    chart(b, rows, os.path.join(HERE, "filesystems.png"))


def start_stack(b):
    """Starting under a small stack: the smallest ulimit -s at which 1000 of
    1000 starts of the tool pass, at a short and at a 200-character path,
    against cat copied beside it; and, with stack randomisation off, how many
    bytes more stack than cat's each needs. Every program is copied under a
    name of one length and reads a 6-byte file named so that its arguments
    are as long as the tool's."""
    six = six_byte_file(b)
    shutil.copy(six, six + "-1")  # cat's one argument, as long as the tool's two
    progs = programs(b)
    limits = (8, 12, 16, 20, 24, 32)
    print(f"Environment: {sum(len(k) + len(v) + 2 for k, v in os.environ.items())} bytes. Starts that "
          f"died (of 1000) by ulimit -s in KiB, stack randomisation on:\n")
    print("| program | path | " + " | ".join(f"{k} KiB" for k in limits) + " | least that passes all |")
    print("|---|---|" + "---|" * (len(limits) + 1))
    extra = {}
    for where, length in (("short", 1), ("200 characters", 200 - len(b.tmp) - 6)):
        folder = os.path.join(b.tmp, "d" * max(length, 1))
        os.makedirs(folder, exist_ok=True)
        for name, exe in progs.items():
            copy = os.path.join(folder, name[:3].ljust(3, "_"))
            shutil.copy(exe, copy)
            args = [copy, six + "-1"] if name == "cat" else [copy, six, "1"]

            def died(kib, runs, fixed=0, pad=0):
                out = subprocess.run([b.sstack, str(kib), str(runs), str(fixed), str(pad)] + args,
                                     capture_output=True, text=True)
                return int(out.stdout) if out.returncode == 0 else None

            row = [died(k, 1000) for k in limits]
            least = next((k for k, d in zip(limits, row) if d == 0 and all(
                x == 0 for x in row[limits.index(k):])), None)
            print(f"| {name} | {where} | " + " | ".join("?" if d is None else str(d) for d in row) +
                  f" | {least if least else '-'} |", flush=True)
            if where != "short":
                # The largest environment padding with which it starts, stack fixed.
                lo, hi = 0, 16384
                if died(16, 1, 1, 0) != 0:
                    continue
                while hi - lo > 1:
                    mid = (lo + hi) // 2
                    lo, hi = (mid, hi) if died(16, 1, 1, mid) == 0 else (lo, mid)
                extra[name] = lo
    if "cat" in extra:
        print("\nStack randomisation off, 200-character path, ulimit -s 16: bytes more stack than cat's: " +
              ", ".join(f"{n} {extra['cat'] - v:+d}" for n, v in extra.items() if n != "cat"))


def startup(b):
    """Start-up time: one run over a 6-byte file, as a script over many small
    files makes them; medians of 300 starts, interleaved, against cat."""
    six = six_byte_file(b)
    progs = programs(b)
    times = {name: [] for name in progs}
    for _ in range(300):
        for name, exe in progs.items():
            times[name].append(run_once([exe, six] + ([] if name == "cat" else ["1"]))[0])
    print("| program | median ms | quartiles ms |")
    print("|---|---|---|")
    for name, t in times.items():
        q = statistics.quantiles(t, n=4)
        print(f"| {name} | {statistics.median(t) * 1e3:.3f} | {q[0] * 1e3:.3f}-{q[2] * 1e3:.3f} |")


# In the order a full run prints them.
def devices(b):
    """A block device read cold: a loop device with direct I/O over a file
    of random runs on the disk (a disk image on a real device), its buffers
    flushed and the backing file's pages dropped before each run. The tool
    beside dd with 1 MiB blocks and N positional readers of the same device
    (bench/memlimit.c copied: 4 MiB preads from one cursor on the tool's
    threads), and the earlier build where --earlier names one; GB/s,
    medians, with the tool's spread. Needs root."""
    if os.geteuid() != 0:
        print("devices: needs root for loop devices; skipped")
        return
    size = max(b.size, 256 << 20)
    backing = os.path.join(b.tmp, "device.img")
    sh(f"{b.gen} runs {size} > {backing} && sync")
    loop = subprocess.run(["losetup", "--direct-io=on", "-f", "--show", backing], check=True,
                          capture_output=True, text=True).stdout.strip()
    try:
        cmds = {"zeroruns": [b.tool, loop, "32"],
                "dd bs=1M": ["dd", f"if={loop}", "of=/dev/null", "bs=1M", "status=none"],
                f"{b.threads} preaders": [b.mlimit, "copied", loop, str(b.threads)]}
        if b.earlier:
            cmds["earlier"] = [b.earlier, loop, "32"]
        times = {name: [] for name in cmds}
        for _ in range(b.repeats):
            for name, argv in cmds.items():
                sh(f"blockdev --flushbufs {loop}")
                drop(backing)
                times[name].append(run_once(argv)[0])
        print(f"{size >> 20} MiB on {loop} (direct I/O), cold, threshold 32, GB/s (median of {b.repeats}):\n")
        print("| reader | GB/s | spread | vs zeroruns |")
        print("|---|---|---|---|")
        z = statistics.median(times["zeroruns"])
        for name, t in times.items():
            m = statistics.median(t)
            print(f"| {name} | {size / m / 1e9:.2f} | {spread_of(t):.2f} | {m / z:.2f} |")
    finally:
        sh(f"losetup -d {loop}")
        os.remove(backing)


def sizes(b):
    """Small files to large: the machine's executables cut to 64 KiB up to
    the input size, page-cached in 4 KiB and in 2 MiB folios, threshold 32,
    against cat and the copying floor (bench/copyfloor.c) on one thread and
    on the tool's, as medians of pairs taken in turn, with the spread of
    the pairs against cat (their 10th to 90th percentile); writes
    bench/sizes.png, time against size. 'vs' columns: the other's time over
    the tool's (above 1: the tool is faster)."""
    exe = b.inputs["exec"]
    rows = []
    repeats = max(b.repeats, 21)
    earlier = " | vs earlier" if b.earlier else ""
    print(f"{b.threads} threads, threshold 32, executables, page-cached, ms (median of {repeats}):\n")
    print(f"| size | page cache | zeroruns ms | vs cat | spread vs cat | vs floor, 1 thread | vs floor, {b.threads} threads{earlier} |")
    print("|---|---|---|---|---|---|---|" + ("---|" if b.earlier else ""))
    n = 64 << 10
    while n <= b.size:
        path = os.path.join(b.tmp, f"exec-{n}")
        sh(f"head -c {n} {exe} > {path}")
        for state, copy in folio_copies(b, path).items():
            cmds = {"zeroruns": [b.tool, copy, "32"], "cat": ["cat", copy],
                    "floor 1": [b.floor, copy, "1"], "floor N": [b.floor, copy, str(b.threads)]}
            if b.earlier:
                cmds["earlier"] = [b.earlier, copy, "32"]
            times = {name: [] for name in cmds}
            for _ in range(repeats):
                for name, argv in cmds.items():
                    times[name].append(run_once(argv)[0])
            med = {name: statistics.median(t) for name, t in times.items()}
            z = med["zeroruns"]
            if state == "4 KiB folios":
                rows.append((n, z, med["cat"], min(med["floor 1"], med["floor N"])))
            label = f"{n >> 10} KiB" if n < (1 << 20) else f"{n >> 20} MiB"
            vs = {name: sorted(pair_ratios(times, name, "zeroruns")) for name in cmds if name != "zeroruns"}
            cat = vs["cat"]
            spread = f"{cat[len(cat) // 10]:.2f}-{cat[len(cat) - 1 - len(cat) // 10]:.2f}"
            extra = f" | {statistics.median(vs['earlier']):.2f}" if b.earlier else ""
            print(f"| {label} | {state} | {z * 1e3:.2f} | {statistics.median(cat):.2f} | {spread} | "
                  f"{statistics.median(vs['floor 1']):.2f} | {statistics.median(vs['floor N']):.2f}{extra} |",
                  flush=True)
            os.remove(copy)
        os.remove(path)
        n *= 4 if n < (1 << 20) else 2
    script = f"""
import json, sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
rows = json.loads(sys.stdin.read())
fig, ax = plt.subplots(figsize=(7, 4))
xs = [r[0] for r in rows]
for i, name in ((1, "zeroruns"), (2, "cat"), (3, "copying floor, the faster of 1 and N threads")):
    ax.plot(xs, [r[i] * 1e3 for r in rows], marker="o", label=name)
ax.set_xscale("log", base=2)
ax.set_yscale("log")
ax.set_xlabel("file size (bytes)")
ax.set_ylabel("ms, whole process")
ax.set_title("Page-cached executables (4 KiB folios), threshold 32, {b.threads} threads")
ax.legend()
fig.tight_layout()
fig.savefig({os.path.join(HERE, "sizes.png")!r}, dpi=90)
"""
    draw(script, rows, os.path.join(HERE, "sizes.png"))


def shapes(b):
    """Every kind of data against the copying floor: random bytes, runs,
    mostly zeros and the machine's executables, page-cached in 4 KiB and in
    2 MiB folios, at thresholds 16, 32, 64 and 4096, on the tool's threads
    and on 2 CPUs. Each cell is the floor's time over the tool's
    (bench/copyfloor.c, a whole process on the same file, CPUs and
    threads: above 0.9 is the goal), medians of pairs taken in turn, with
    their spread at T=32; the mapped ceiling's whole process
    (bench/memlimit.c mapped) and the earlier build, where given, at T=32
    beside them."""
    print(f"the copying floor's time over the tool's, median of {b.repeats} pairs taken in turn, "
          "and the spread of those at T=32:\n")
    earlier = " | earlier over tool at 32" if b.earlier else ""
    print(f"| input | page cache | CPUs | T=16 | T=32 | T=64 | T=4096 | spread at 32 | mapped at 32 | "
          f"zeroruns GB/s at 32{earlier} |")
    print("|---|---|---|---|---|---|---|---|---|---|" + ("---|" if b.earlier else ""))
    for shape in ("random", "runs", "zeros", "exec"):
        for state, path in folio_copies(b, b.inputs[shape]).items():
            for mask in (None, b.two):
                threads = b.threads if mask is None else 2
                pre = ["taskset", "-c", mask] if mask else []
                cmds = {t: pre + [b.tool, path, str(t)] for t in (16, 32, 64, 4096)}
                cmds["floor"] = pre + [b.floor, path, str(threads)]
                cmds["mapped"] = pre + [b.mlimit, "mapped", path, str(threads)]
                if b.earlier:
                    cmds["earlier"] = pre + [b.earlier, path, "32"]
                times, _ = interleaved_times(cmds, b.repeats)
                ratio = {t: pair_ratios(times, "floor", t) for t in (16, 32, 64, 4096)}
                size = os.path.getsize(path)
                cells = " | ".join(f"{statistics.median(ratio[t]):.2f}" for t in (16, 32, 64, 4096))
                spread = f"{min(ratio[32]):.2f}-{max(ratio[32]):.2f}"
                mapped = statistics.median(pair_ratios(times, "mapped", 32))
                speed = size / statistics.median(times[32]) / 1e9
                extra = f" | {statistics.median(pair_ratios(times, 'earlier', 32)):.2f}" if b.earlier else ""
                print(f"| {shape} | {state} | {threads if mask is None else '2 (taskset)'} | {cells} | {spread} | "
                      f"{mapped:.2f} | {speed:.1f}{extra} |", flush=True)


EXPERIMENTS = {
    "throughput": throughput,
    "two-cores": two_cores,
    "by-cpus": by_cpus,
    "exec-into-file": exec_into_file,
    "cold": cold,
    "output-bound": output_bound,
    "dense": dense,
    "dense-outputs": dense_outputs,
    "memory": memory,
    "sparse": sparse,
    "fragmented": fragmented,
    "holes": holes,
    "filesystems": filesystems,
    "start-stack": start_stack,
    "startup": startup,
    "devices": devices,
    "sizes": sizes,
    "shapes": shapes,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size", type=int, default=GIB, help="bytes per input (default 1 GiB)")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "zeroruns"))
    ap.add_argument("--only", default="", help="comma-separated experiments to run (default: all)")
    ap.add_argument("--earlier", default="", help="an earlier build of the tool, timed beside it where a table says")
    ap.add_argument("--list", action="store_true", help="name the experiments and what each measures")
    args = ap.parse_args()
    if args.list:
        for name, fn in EXPERIMENTS.items():
            first = re.split(r"[.](?:\s|$)", fn.__doc__)[0]  # its first sentence
            print(f"{name}: {' '.join(first.split())}")
        return
    chosen = [n for n in args.only.split(",") if n] or list(EXPERIMENTS)
    unknown = [n for n in chosen if n not in EXPERIMENTS]
    if unknown:
        sys.exit(f"bench: no experiment {', '.join(unknown)} (--list names them)")
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit(f"bench: build the tool first ({tool} not found)")
    ensure_tools(peers="throughput" in chosen)  # the one table that times grep and rg
    damon_note()
    os.environ["LC_ALL"] = "C"  # byte semantics for grep -P

    with tempfile.TemporaryDirectory(prefix="zeroruns-bench-") as tmp:
        b = Bench(args, tmp)
        cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
        print(f"CPU: {cpu}; {b.cpus} cores; the tool reads with {b.threads} threads; inputs of {b.size} bytes; "
              f"median of {b.repeats}")
        for name in chosen:
            print(f"\n[{name}]\n", flush=True)
            EXPERIMENTS[name](b)


if __name__ == "__main__":
    main()
