#!/usr/bin/env bash
# Static checks: formatting, clang-tidy (.clang-tidy) and cppcheck, all as
# errors. BUILD is a configured build folder with compile_commands.json.
#   tests/lint.sh BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tests/lint.sh BUILD}
sources=(src/*/*.cpp src/*/*.h tests/*.cpp tests/*.h bench/*.cpp)

clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: clean"

# One file per process, as many at once as there are cores; the files the
# native build compiles (the Windows platform layer, the Windows test program
# and the NEON back end are checked by their own builds, with warnings as
# errors).
printf '%s\n' src/*/*.cpp tests/*_test.cpp bench/*.cpp |
  grep -vE '^(src/platform/platform_win32|src/kernel/backend_neon|tests/windows_test)\.cpp$' |
  xargs -P "$(nproc)" -I{} clang-tidy -p "$build" --quiet {} \
    2> >(grep -vE '^[0-9]+ warnings? generated\.$' >&2)
echo "clang-tidy: clean"

# useStlAlgorithm is taste, not a fault.
cppcheck --quiet --enable=warning,style,performance,portability --std=c++17 --language=c++ \
  --library=googletest --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
  -I src src tests bench/*.cpp
echo "cppcheck: clean"
