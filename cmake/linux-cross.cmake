# What every static cross build for Linux shares, from the variables its
# toolchain file sets first: ZERORUNS_TRIPLE (Debian's g++-TRIPLE),
# ZERORUNS_PROCESSOR, ZERORUNS_QEMU (qemu-NAME-static, from
# qemu-user-static, runs the tests) and ZERORUNS_RELEASE_ARCH (the name in
# its release archive, zeroruns-VERSION-ARCH-linux.tar.gz). Statically
# linked, so that qemu's user-mode emulator runs it without the CPU's libc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZERORUNS_PROCESSOR})
set(CMAKE_C_COMPILER ${ZERORUNS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZERORUNS_TRIPLE}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_FIND_ROOT_PATH /usr/${ZERORUNS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${ZERORUNS_QEMU}-static)
