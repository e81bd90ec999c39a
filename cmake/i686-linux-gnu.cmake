# Cross build for 32-bit x86 Linux, on the portable back end: Debian's
# g++-i686-linux-gnu, tests under qemu-i386-static (linux-cross.cmake).
set(ZERORUNS_TRIPLE i686-linux-gnu)
set(ZERORUNS_PROCESSOR i686)
set(ZERORUNS_QEMU i386)
set(ZERORUNS_RELEASE_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
