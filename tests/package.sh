#!/usr/bin/env bash
# Builds the packages from the native Release build (build/), the Windows
# build (build-win/) and the static cross builds (build-CPU/) that
# tests/all.sh leaves, checks the .deb with lintian
# (any error or warning fails; the two informational tags on the tool's own
# misspelt message are overridden in the package, with why) and with
# hardening-check, checks the .zip's texts for Windows line ends, runs each
# cross build's release archive's tool under qemu, then
# installs the .deb on this machine, uses it as a user would and removes it
# again.
# Installing needs root; without it the packages are only built and checked.
#   tests/package.sh        (tests/all.sh runs it last; by itself, after tests/all.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package test: $*" >&2; exit 1; }
# The tool given (and the emulator before it, if any) on a small sample, from
# another folder, prints the sample's report.
check_sample() {
  local sample got
  sample=$(mktemp)
  printf 'ab\0\0\0c\0' >"$sample"
  got=$(cd / && "$@" "$sample" 1)
  rm -f "$sample"
  [ "$got" = $'Found 3 (0x3) bytes of free space at 2.\nFound 1 (0x1) bytes of free space at 6.' ] ||
    fail "$* printed: $got"
}

(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/zeroruns_*_"$(dpkg --print-architecture)".deb)
dpkg-deb --info "$deb"
# Tested as a captured listing: a reader that stops at its first match
# (grep -q, head) can kill its writer, which pipefail counts a failure.
contents=$(dpkg-deb --contents "$deb")
printf '%s\n' "$contents"
command -v lintian >/dev/null || fail "no lintian (Debian's package lintian)"
# lintian says "running with root privileges is not recommended" on stderr.
tags=$(lintian --display-info --pedantic "$deb" 2>/dev/null) || true
echo "lintian: ${tags:-no tags}"
if grep -E '^[EW]: ' <<<"$tags"; then fail "lintian reports errors or warnings"; fi
grep -q ' ./usr/share/lintian/overrides/zeroruns$' <<<"$contents" || fail "no lintian overrides in the .deb"

# Debian's hardening, checked by Debian's own tool on the packaged binary.
# Control-flow protection shows only where every object linked in has it:
# where this toolchain's own start files lack it (Debian 12's), not even
# a one-line program gets it, and it is not asked for.
command -v hardening-check >/dev/null || fail "no hardening-check (Debian's package devscripts)"
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
skip_cf=()
probe=$(mktemp -d)
printf 'int main(void) { return 0; }\n' >"$probe/p.c"
if cc -fcf-protection -o "$probe/p" "$probe/p.c" && ! hardening-check "$probe/p" >/dev/null 2>&1; then
  echo "package test: this toolchain cannot mark even a one-line program for control-flow protection; not asked for"
  skip_cf=(--nocfprotection)
fi
rm -rf "$probe"
hardening-check "${skip_cf[@]}" "$unpacked/usr/bin/zeroruns" || { rm -rf "$unpacked"; fail "hardening-check finds something missing"; }
rm -rf "$unpacked"

(cd build-win && cpack -G ZIP >/dev/null)
zip=$(ls build-win/zeroruns-*-win64.zip)
python3 -m zipfile -l "$zip"
listing=$(python3 -m zipfile -l "$zip")
for f in zeroruns.exe README.txt LICENSE.txt; do
  grep -q "/$f " <<<"$listing" || fail "$zip has no $f"
done
# The texts with Windows line ends, every line of them.
for f in README.txt LICENSE.txt; do
  python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
text = z.read(next(n for n in z.namelist() if n.endswith("/" + sys.argv[2])))
sys.exit(0 if text.count(b"\n") > 0 and text.count(b"\n") == text.count(b"\r\n") else 1)' "$zip" "$f" ||
    fail "$f in $zip is not all CR LF"
done

# A release archive for each static cross build: its name, its four files,
# and its tool run under qemu.
for cpu in aarch64 s390x arm i386 riscv64; do
  [ -d "build-$cpu" ] || fail "no build-$cpu: run tests/all.sh first"
  cmake --build "build-$cpu" --target release_archive >/dev/null
  archive=$(ls "build-$cpu"/zeroruns-*-linux.tar.gz)
  name=$(basename "$archive" .tar.gz)
  tar tzvf "$archive"
  listing=$(tar tzf "$archive")
  for f in zeroruns zeroruns.1 README.md LICENSE; do
    grep -qx "$name/$f" <<<"$listing" || fail "$archive has no $f"
  done
  unpacked=$(mktemp -d)
  tar xzf "$archive" -C "$unpacked"
  check_sample "qemu-$cpu-static" "$unpacked/$name/zeroruns"
  rm -rf "$unpacked"
  echo "package test: $archive runs under qemu-$cpu-static"
done

if [ "$(id -u)" != 0 ]; then
  echo "package test: not root, so the .deb is not installed here"
  exit 0
fi
if [ "$(dpkg-query -W -f='${Status}' zeroruns 2>/dev/null)" = 'install ok installed' ]; then
  fail "a zeroruns package is installed already; remove it first"
fi
dpkg -i "$deb"
trap 'dpkg -r zeroruns >/dev/null 2>&1 || true' EXIT
[ "$(command -v zeroruns)" = /usr/bin/zeroruns ] || fail "zeroruns on PATH is $(command -v zeroruns)"
check_sample zeroruns
[ "$(man -w zeroruns)" = /usr/share/man/man1/zeroruns.1.gz ] || fail "man -w says: $(man -w zeroruns)"
page=$(man zeroruns 2>/dev/null) || fail "man zeroruns fails"
grep -q 'runs of zero bytes' <<<"$page" || fail "man zeroruns shows no page"
[ -f /usr/share/doc/zeroruns/copyright ] || fail "no copyright file"
changelog=$(zcat /usr/share/doc/zeroruns/changelog.gz)
grep -q "^zeroruns ($(dpkg-deb -f "$deb" Version))" <<<"${changelog%%$'\n'*}" ||
  fail "the changelog's first entry is not this version"
dpkg -r zeroruns
trap - EXIT
[ ! -e /usr/bin/zeroruns ] || fail "/usr/bin/zeroruns is still there after dpkg -r"
if [ "$(dpkg-query -W -f='${Status}' zeroruns 2>/dev/null)" = 'install ok installed' ]; then
  fail "dpkg still lists zeroruns as installed"
fi
echo "package test: installed, ran, found its man page and removed $(basename "$deb")"
