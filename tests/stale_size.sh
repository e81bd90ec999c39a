#!/usr/bin/env bash
# A file whose size says more than its reads return, on a real FUSE
# filesystem (tests/stale_size_fs.c), as network shares and FUSE mounts may
# show a file that another client cut or whose size is an estimate: the
# stated size is 5 MiB, the reads give 4 MiB, and SEEK_DATA says there is
# no data past 4 MiB. The report holds the one run the file really has, on
# one CPU and on threads, with and without the page cache, and never zeros
# counted past the real end. Needs root, /dev/fuse and libfuse3 (Debian's
# libfuse3-dev and fuse3); says why and passes where the machine lacks them.
#   tests/stale_size.sh TOOL
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "stale_size: skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "not root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
for exe in cc pkg-config fusermount3 mountpoint taskset python3; do
  command -v "$exe" >/dev/null || skip "no $exe"
done
pkg-config --exists fuse3 || skip "no libfuse3 (Debian's libfuse3-dev)"

work=$(mktemp -d)
fs_pid=""
cleanup() {
  if mountpoint -q "$work/mnt" 2>/dev/null; then fusermount3 -u "$work/mnt" || umount -l "$work/mnt" || true; fi
  [ -n "$fs_pid" ] && wait "$fs_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT PIPE TERM  # through the cleanup: no mount left behind

# shellcheck disable=SC2046  # pkg-config's flags are words
cc -O2 -o "$work/fs" "$here/tests/stale_size_fs.c" $(pkg-config --cflags --libs fuse3)
want='Found 4194302 (0x3ffffe) bytes of free space at 1.'
# The tool on the first CPU it may use, and on up to 4 of them: threads.
read -r first some < <(python3 -c 'import os
c = sorted(os.sched_getaffinity(0))
print(c[0], ",".join(map(str, c[:4])))')
for mode in direct cached; do
  mkdir -p "$work/mnt"
  "$work/fs" "$work/mnt" "$mode" </dev/null >"$work/fs.log" 2>&1 &
  fs_pid=$!
  for _ in $(seq 100); do
    mountpoint -q "$work/mnt" && break
    kill -0 "$fs_pid" 2>/dev/null || { cat "$work/fs.log" >&2; skip "the filesystem does not mount here"; }
    sleep 0.1
  done
  mountpoint -q "$work/mnt" || { echo "stale_size: the filesystem did not mount in 10 s" >&2; exit 1; }
  [ "$(stat -c %s "$work/mnt/f")" = $((5 << 20)) ] || { echo "stale_size: the file's size is not the stated one" >&2; exit 1; }
  [ "$(cat "$work/mnt/f" | wc -c)" = $((4 << 20)) ] || { echo "stale_size: the file's reads do not end at 4 MiB" >&2; exit 1; }
  for cpus in "$first" "$some" "$some" "$some"; do
    status=0
    got=$(taskset -c "$cpus" "$tool" "$work/mnt/f" 1) || status=$?
    if [ "$status" != 0 ] || [ "$got" != "$want" ]; then
      printf 'stale_size: %s, CPUs %s: exit %s, the report:\n%s\n' "$mode" "$cpus" "$status" "$got" >&2
      exit 1
    fi
  done
  fusermount3 -u "$work/mnt"
  wait "$fs_pid" || true
  fs_pid=""
done
echo "stale_size: a FUSE file said to be 5 MiB, that holds 4: the one true line, on one CPU and on threads, with and without the page cache"
