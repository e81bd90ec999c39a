# Cross build for 64-bit ARM Linux, with its NEON back end: Debian's
# g++-aarch64-linux-gnu, tests under qemu-aarch64-static (linux-cross.cmake).
set(ZERORUNS_TRIPLE aarch64-linux-gnu)
set(ZERORUNS_PROCESSOR aarch64)
set(ZERORUNS_QEMU aarch64)
set(ZERORUNS_RELEASE_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
