#!/usr/bin/env bash
# Builds the tool and runs every test: the Windows exe under wine, static
# checks, the sanitizer build, a bounded fuzzing run, then the native build
# with the command-line tests on both the Linux binary and the Windows exe.
#   tests/all.sh            (FUZZ_SECONDS=600 tests/all.sh fuzzes longer)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}
root=$PWD
step() { printf '\n==== %s\n' "$*"; }

step "Windows exe (mingw-w64), unit tests under wine"
# Both builds run Windows code under wine in one prefix.
wine_prefix="$root/build-win/wineprefix"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DZERORUNS_WERROR=ON \
  -DZERORUNS_WINE_PREFIX="$wine_prefix"
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure

step "Static checks"
cmake -S . -B build -DZERORUNS_TESTS=ON -DZERORUNS_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DZERORUNS_WINDOWS_EXE="$root/build-win/zeroruns.exe" -DZERORUNS_WINE_PREFIX="$wine_prefix"
bash tests/lint.sh build

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DZERORUNS_WERROR=ON -DZERORUNS_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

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

step "Native build, command-line tests on Linux and on the Windows exe"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
