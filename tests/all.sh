#!/usr/bin/env bash
# Builds the tool and runs every test: the Windows exe under wine, the
# aarch64, s390x, armhf, i686 and riscv64 builds under qemu, static checks,
# the sanitizer builds, a bounded fuzzing run, then the native Debug and
# Release builds, each also run as an x86-64 CPU without AVX2 and checked
# for AVX outside its back end, with the command-line tests on every build's
# tool; then, where the machine can make them, a real I/O error, a block
# device, a FUSE file whose size says more than it holds and a file cut
# inside a held huge page; last, the packages built from those builds
# (tests/package.sh).
#   tests/all.sh            (FUZZ_SECONDS=600 tests/all.sh fuzzes longer)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}
root=$PWD
step() { printf '\n==== %s (%ss in)\n' "$*" "$SECONDS"; }

step "Windows exe (mingw-w64), unit tests under wine"
# Both builds run Windows code under wine in one prefix.
wine_prefix="$root/build-win/wineprefix"
# Every build that has tests asks for them: without GoogleTest it fails to
# configure instead of building the tool alone.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DZERORUNS_WERROR=ON -DZERORUNS_TESTS=ON \
  -DZERORUNS_WINE_PREFIX="$wine_prefix"
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure

# Each other CPU: qemu's name for it, and the toolchain file in cmake/.
cross=("aarch64 aarch64-linux-gnu" "s390x s390x-linux-gnu" "arm arm-linux-gnueabihf"
  "i386 i686-linux-gnu" "riscv64 riscv64-linux-gnu")
cross_tools=()
for pair in "${cross[@]}"; do
  read -r cpu triple <<<"$pair"
  step "$cpu build ($triple), unit tests under qemu-$cpu-static"
  cmake -S . -B "build-$cpu" -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DZERORUNS_WERROR=ON -DZERORUNS_TESTS=ON
  cmake --build "build-$cpu" -j "$jobs"
  ctest --test-dir "build-$cpu" --output-on-failure
  cross_tools+=("-DZERORUNS_${cpu^^}_EXE=$root/build-$cpu/zeroruns")
done

step "Static checks"
native_options=(-DZERORUNS_TESTS=ON -DZERORUNS_WERROR=ON -DZERORUNS_QEMU64=ON
  -DZERORUNS_WINDOWS_EXE="$root/build-win/zeroruns.exe" -DZERORUNS_WINE_PREFIX="$wine_prefix"
  "${cross_tools[@]}")
# The Release build is the one packaged: with Debian's hardening flags, so
# that every test runs on what ships.
cmake -S . -B build "${native_options[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DZERORUNS_DEB_FLAGS=ON
bash tests/lint.sh build

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DZERORUNS_WERROR=ON -DZERORUNS_TESTS=ON -DZERORUNS_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "ThreadSanitizer"
cmake -S . -B build-tsan -DZERORUNS_WERROR=ON -DZERORUNS_TESTS=ON -DZERORUNS_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs"

step "Fuzzing the back ends for ${fuzz_seconds}s"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DZERORUNS_FUZZ=ON -DZERORUNS_SANITIZE=ON \
  -DZERORUNS_TESTS=OFF -DZERORUNS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$jobs" --target fuzz_scan
mkdir -p build-fuzz/corpus
if ! build-fuzz/fuzz_scan -max_total_time="$fuzz_seconds" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/corpus >build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "fuzzing found a fault; the input that shows it is in build-fuzz/" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' build-fuzz/fuzz.log

step "Native Debug build: tests, also as a CPU without AVX2; AVX only in its back end"
cmake -S . -B build-debug -DZERORUNS_TESTS=ON -DZERORUNS_WERROR=ON -DZERORUNS_QEMU64=ON \
  -DCMAKE_BUILD_TYPE=Debug
cmake --build build-debug -j "$jobs"
python3 tests/isa_check.py build-debug
ctest --test-dir build-debug --output-on-failure -j "$jobs"

step "Native Release build: tests, also as a CPU without AVX2, and on every other build's tool"
cmake --build build -j "$jobs"
python3 tests/isa_check.py build
ctest --test-dir build --output-on-failure -j "$jobs"

step "An I/O error in a page-cached file (a loop device that fails its reads)"
bash tests/io_error.sh build/zeroruns
step "A block device read on threads (a loop device)"
bash tests/block_device.sh build/zeroruns
step "A file whose size says more than its reads return (a FUSE filesystem)"
bash tests/stale_size.sh build/zeroruns
step "A file cut inside a huge page that a pipe holds (tmpfs huge=always)"
bash tests/cut_huge_pages.sh build/zeroruns
step "Packages: the .deb, the Windows .zip and the release archives"
bash tests/package.sh
step "done"
