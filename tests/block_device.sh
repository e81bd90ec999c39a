#!/usr/bin/env bash
# A block device of known size is read like a file of that size, on
# threads: a loop device over a 64 MiB file of random runs gives byte for
# byte the report of the file itself, at several thresholds, on the tool's
# threads and on one CPU, and cold (direct I/O, its buffers flushed). Needs
# root and a loop device; says why and passes where the machine has none.
#   tests/block_device.sh TOOL
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "block_device: skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "not root"
for exe in losetup blockdev cc cmp taskset python3; do
  command -v "$exe" >/dev/null || skip "no $exe"
done

work=$(mktemp -d)
loop=""
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT PIPE TERM  # through the cleanup: no loop device left behind

cc -O2 -o "$work/gen" "$here/bench/gen.c"
"$work/gen" runs $((64 << 20)) >"$work/image"
loop=$(losetup --direct-io=on -f --show "$work/image" 2>/dev/null) || { loop=""; skip "no loop device"; }
[ "$(blockdev --getsize64 "$loop")" = $((64 << 20)) ] || { echo "block_device: $loop has the wrong size" >&2; exit 1; }

# One CPU of those this script was given, never the machine's first.
first_cpu=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
for t in 1 32 4096; do
  "$tool" "$work/image" "$t" >"$work/want"
  for how in threads one-cpu; do
    blockdev --flushbufs "$loop"
    status=0
    if [ "$how" = one-cpu ]; then
      taskset -c "$first_cpu" "$tool" "$loop" "$t" >"$work/got" 2>&1 || status=$?
    else
      "$tool" "$loop" "$t" >"$work/got" 2>&1 || status=$?
    fi
    if [ "$status" != 0 ] || ! cmp -s "$work/got" "$work/want"; then
      echo "block_device: threshold $t, $how: exit $status; the report differs from the file's:" >&2
      diff "$work/want" "$work/got" >"$work/diff" || true
      head -n 20 "$work/diff" >&2
      exit 1
    fi
  done
done
echo "block_device: $loop reports as its file does, thresholds 1, 32 and 4096, on threads and one CPU"
