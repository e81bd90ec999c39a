# Cross build for 32-bit ARM Linux (armhf: ARMv7 with hardware floating
# point), on the portable back end: Debian's
# g++-arm-linux-gnueabihf, tests under qemu-arm-static (linux-cross.cmake).
set(ZERORUNS_TRIPLE arm-linux-gnueabihf)
set(ZERORUNS_PROCESSOR arm)
set(ZERORUNS_QEMU arm)
set(ZERORUNS_RELEASE_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
