# Cross build for 64-bit ARM Linux with Debian's multiarch toolchain
# (crossbuild-essential-arm64 and the :arm64 -dev packages).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The arm64 libraries live beside the host's under /usr (multiarch); the
# cross compiler's own sysroot holds libc and libstdc++.
# Appended to: a static build adds the prefixes of its own libraries.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the arm64 .pc files (and the arch-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Lets gtest_discover_tests and ctest run the test program on the host. The
# loader and libc are libc6:arm64's (/lib/ld-linux-aarch64.so.1): with
# qemu's -L prefix instead, a forked child of the emulated program hangs.
find_program(TV_QEMU_AARCH64 qemu-aarch64-static)
if(TV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TV_QEMU_AARCH64})
endif()

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
