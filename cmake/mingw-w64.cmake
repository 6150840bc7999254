# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, for std::thread).
# The libraries come from scripts/deps-windows, installed under KORVEX_DEPS_PREFIX; pkg-config and the
# find modules look there and in the MinGW sysroot, never in the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT KORVEX_DEPS_PREFIX)
    set(KORVEX_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/deps-windows/prefix")
endif()
get_filename_component(KORVEX_DEPS_PREFIX "${KORVEX_DEPS_PREFIX}" ABSOLUTE)
set(KORVEX_DEPS_PREFIX "${KORVEX_DEPS_PREFIX}" CACHE PATH "Where scripts/deps-windows installed the libraries")

set(CMAKE_FIND_ROOT_PATH "${KORVEX_DEPS_PREFIX}" /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The static OpenSSL of the prefix, with the Windows libraries it needs (ws2_32, crypt32).
set(OPENSSL_USE_STATIC_LIBS TRUE)

set(ENV{PKG_CONFIG_LIBDIR} "${KORVEX_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Self-contained programs: no libstdc++, libgcc or winpthread DLLs to carry next to them. GCC 12's
# static libstdc++ also defines std::type_info::operator==, which C++23 code gets inline as well; the
# two copies are the same function, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
# GNU ld takes minutes for each of the large static test programs; LLVM's linker, where it is
# installed, takes a second or two (see mingw-lld/collect2).
find_program(KORVEX_LLD ld.lld)
if(KORVEX_LLD)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -B${CMAKE_CURRENT_LIST_DIR}/mingw-lld/")
endif()
