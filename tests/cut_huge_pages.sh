#!/usr/bin/env bash
# A file cut short while it is scanned, on a tmpfs that keeps its pages in
# 2 MiB huge pages (huge=always): the 2 MiB page that straddles the new end
# stays whole while a pipe holds one of its pages, as a splice or sendfile
# reader does, and a mapping of it shows zeros for up to 2 MiB past that end
# without a fault. The tool must report only runs the file held: here the
# one run of 100 zeros at 1000, never zeros after the cut.
#
# 64 MiB of 0x01 bytes with zeros at [1000, 1100), page-cached; the tool is
# started under strace with its first thread start held for 1.5 s, so that
# the first chunk is scanned before the cut and every other one after it;
# meanwhile 4 KiB at 10 MiB are spliced into a pipe and held, and the file
# is cut to 10 MiB + 0x12345. Three rounds. Needs root (mount), strace and
# python3; says why and passes where the machine cannot.
#   tests/cut_huge_pages.sh TOOL
set -euo pipefail
tool=$(realpath "$1")
skip() { echo "cut_huge_pages: skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "not root"
for exe in mount umount strace python3 truncate; do
  command -v "$exe" >/dev/null || skip "no $exe"
done

work=$(mktemp -d)
holder=""
cleanup() {
  [ -n "$holder" ] && { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true; }
  mountpoint -q "$work/mnt" && { umount "$work/mnt" 2>/dev/null || { sleep 1; umount "$work/mnt"; }; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT PIPE TERM  # through the cleanup: no mount left behind

mkdir "$work/mnt"
mount -t tmpfs -o size=256M,huge=always tmpfs "$work/mnt" 2>/dev/null ||
  skip "no tmpfs with huge=always here (a kernel without transparent huge pages)"
strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"

file="$work/mnt/f"
cut=$(((10 << 20) + 0x12345))
want="Found 100 (0x64) bytes of free space at 3e8."
for round in 1 2 3; do
  python3 -c 'import sys
d = bytearray(b"\x01" * (64 << 20)); d[1000:1100] = bytes(100)
open(sys.argv[1], "wb").write(d)' "$file"
  cat "$file" >/dev/null
  status=0
  strace -o /dev/null -f -e inject=clone3,clone:delay_enter=1500000:when=1 \
    "$tool" "$file" 32 >"$work/got" 2>"$work/err" &
  tool_pid=$!
  sleep 0.5
  python3 - "$file" $((10 << 20)) >"$work/held" <<'EOF' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
r, w = os.pipe()
os.splice(fd, w, 4096, offset_src=int(sys.argv[2]))
print("held", flush=True)
time.sleep(30)
EOF
  holder=$!
  for _ in $(seq 50); do [ -s "$work/held" ] && break; sleep 0.02; done
  truncate -s "$cut" "$file"
  wait "$tool_pid" || status=$?
  kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true
  holder=""
  if [ "$status" != 0 ] || [ "$(cat "$work/got")" != "$want" ]; then
    echo "cut_huge_pages: round $round: exit $status; want only '$want', got:" >&2
    head -n 5 "$work/got" "$work/err" >&2
    exit 1
  fi
done
echo "cut_huge_pages: a file cut inside a held huge page: no zeros past its new end, 3 rounds"
