#!/usr/bin/env bash
# Builds the packages from the native Release build (build/) and the Windows
# build (build-win/) that tests/all.sh leaves, then installs the .deb on this
# machine, uses it as a user would and removes it again. Installing needs
# root; without it only the packages are built and listed.
#   tests/package.sh        (after tests/all.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package test: $*" >&2; exit 1; }

(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/zeroruns_*_"$(dpkg --print-architecture)".deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

(cd build-win && cpack -G ZIP >/dev/null)
zip=$(ls build-win/zeroruns-*-win64.zip)
python3 -m zipfile -l "$zip"
listing=$(python3 -m zipfile -l "$zip")
for f in zeroruns.exe README.md LICENSE; do
  grep -q "/$f " <<<"$listing" || fail "$zip has no $f"
done

if [ "$(id -u)" != 0 ]; then
  echo "package test: not root, so the .deb is not installed here"
  exit 0
fi
if dpkg-query -W -f='${Status}' zeroruns 2>/dev/null | grep -q 'install ok installed'; then
  fail "a zeroruns package is installed already; remove it first"
fi
dpkg -i "$deb"
trap 'dpkg -r zeroruns >/dev/null 2>&1 || true' EXIT
[ "$(command -v zeroruns)" = /usr/bin/zeroruns ] || fail "zeroruns on PATH is $(command -v zeroruns)"
sample=$(mktemp)
printf 'ab\0\0\0c\0' >"$sample"
got=$(cd / && zeroruns "$sample" 1)
rm -f "$sample"
[ "$got" = $'Found 3 (0x3) bytes of free space at 2.\nFound 1 (0x1) bytes of free space at 6.' ] ||
  fail "the installed tool printed: $got"
[ "$(man -w zeroruns)" = /usr/share/man/man1/zeroruns.1 ] || fail "man -w says: $(man -w zeroruns)"
[ -f /usr/share/doc/zeroruns/copyright ] || fail "no copyright file"
dpkg -r zeroruns
trap - EXIT
[ ! -e /usr/bin/zeroruns ] || fail "/usr/bin/zeroruns is still there after dpkg -r"
if dpkg-query -W -f='${Status}' zeroruns 2>/dev/null | grep -q 'install ok installed'; then
  fail "dpkg still lists zeroruns as installed"
fi
echo "package test: installed, ran, found its man page and removed $(basename "$deb")"
