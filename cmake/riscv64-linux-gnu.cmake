# Cross build for 64-bit RISC-V Linux, on the portable back end: Debian's
# g++-riscv64-linux-gnu, tests under qemu-riscv64-static (linux-cross.cmake).
set(ZERORUNS_TRIPLE riscv64-linux-gnu)
set(ZERORUNS_PROCESSOR riscv64)
set(ZERORUNS_QEMU riscv64)
set(ZERORUNS_RELEASE_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
