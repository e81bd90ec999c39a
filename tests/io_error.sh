#!/usr/bin/env bash
# A real I/O error in the middle of a page-cached file: a file on an ext4
# filesystem in a loop device, in the page cache but for 16 KiB in its
# middle, whose device then fails every read (its backing file cut short).
# The tool reads its chunks on several threads; the one that reaches the
# missing pages gets EIO, and the tool must report exactly the lines of the
# bytes before them, then "File PATH couldn't be read!", exit 1. Three runs,
# since which thread reads what differs from run to run. Needs root, a loop
# device and mount; says why and passes where the machine cannot make the
# error.
#   tests/io_error.sh TOOL
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "io_error: skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "not root"
for exe in losetup mkfs.ext4 mount umount python3 cc; do
  command -v "$exe" >/dev/null || skip "no $exe"
done

work=$(mktemp -d)
loop=""
holder=""
cleanup() {
  [ -n "$holder" ] && { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true; }
  # A tool that died may hold the mount for a moment longer.
  mountpoint -q "$work/mnt" && { umount "$work/mnt" 2>/dev/null || { sleep 1; umount "$work/mnt"; }; }
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT PIPE TERM  # through the cleanup: no mount or loop device left behind

truncate -s 128M "$work/image"
loop=$(losetup -f --show "$work/image" 2>/dev/null) || { loop=""; skip "no loop device"; }
mkfs.ext4 -q "$loop"
mkdir "$work/mnt"
mount "$loop" "$work/mnt" 2>/dev/null || skip "cannot mount"

cc -O2 -o "$work/gen" "$here/bench/gen.c"
"$work/gen" runs $((48 << 20)) >"$work/data"  # read on threads
cp "$work/data" "$work/mnt/f"
sync
# Out of the page cache, then in again page by page and held there, all but
# [6 MiB, 6 MiB + 16 KiB): locked from another process, so that nothing the
# machine runs (a page-out scheme, memory pressure) drops a good page once
# the device fails (a run that found one gone failed early, in a page the
# test took for readable). MADV_RANDOM: no read-around, which would bring
# the bad pages in with the good.
python3 - "$work/mnt/f" >"$work/held" <<'EOF' &
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
libc.mlock.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
libc.madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
size, bad, bad_len = 48 << 20, 6 << 20, 16 << 10
base = libc.mmap(None, size, 1, 1, fd, 0)  # PROT_READ, MAP_SHARED
if base in (None, ctypes.c_void_p(-1).value) or libc.madvise(base, size, 1) != 0 or \
        libc.mlock(base, bad) != 0 or \
        libc.mlock(base + bad + bad_len, size - bad - bad_len) != 0:
    print("not held:", os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(0)
print("held", flush=True)
while True:
    time.sleep(60)
EOF
holder=$!
for _ in $(seq 100); do [ -s "$work/held" ] && break; sleep 0.1; done
grep -q '^held' "$work/held" || skip "the good pages cannot be held in memory: $(cat "$work/held")"
truncate -s 4M "$work/image"  # every data block of the file now fails to read

head -c $((6 << 20)) "$work/data" >"$work/before"
# The lines of the bytes before the bad pages; the run the failure cuts off
# (one that reaches 6 MiB) is not among them.
"$tool" "$work/before" 16 >"$work/want"
last=$(tail -n 1 "$work/want")
if [ -n "$last" ]; then
  start=$(echo "$last" | sed -E 's/.* at ([0-9a-f]+)\.$/\1/')
  length=$(echo "$last" | sed -E 's/^Found ([0-9]+) .*/\1/')
  [ $((16#$start + length)) -lt $((6 << 20)) ] || sed -i '$d' "$work/want"
fi
echo "File $work/mnt/f couldn't be read!" >>"$work/want"
for run in 1 2 3; do
  status=0
  "$tool" "$work/mnt/f" 16 >"$work/got" 2>&1 || status=$?
  if [ "$status" != 1 ] || ! cmp -s "$work/got" "$work/want"; then
    echo "io_error: run $run: exit $status; the report differs from the lines before the bad pages:" >&2
    diff "$work/want" "$work/got" >"$work/diff" || true
    head -n 20 "$work/diff" >&2
    exit 1
  fi
done
echo "io_error: an I/O error in a page-cached file: $(($(wc -l <"$work/got") - 1)) lines, then the failure, exit 1"
