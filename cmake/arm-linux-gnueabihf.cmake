# Cross build for 32-bit ARM Linux (armhf: ARMv7 with hardware
# floating point) with Debian's g++-arm-linux-gnueabihf, statically linked so
# that qemu-arm-static (package qemu-user-static) runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
# The name in its release archive, zeroruns-VERSION-armhf-linux.tar.gz.
set(ZERORUNS_RELEASE_ARCH armhf)
