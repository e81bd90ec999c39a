# Cross build for IBM Z Linux (s390x, big-endian), on the portable back end: Debian's
# g++-s390x-linux-gnu, tests under qemu-s390x-static (linux-cross.cmake).
set(ZERORUNS_TRIPLE s390x-linux-gnu)
set(ZERORUNS_PROCESSOR s390x)
set(ZERORUNS_QEMU s390x)
set(ZERORUNS_RELEASE_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
