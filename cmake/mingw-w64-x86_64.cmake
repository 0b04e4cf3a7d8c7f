# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads variant, whose
# libstdc++ has std::thread):
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Libraries and headers come from the MinGW tree only, never from the build machine's own;
# programs (pkg-config, the host compiler, wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread are linked in, so an executable runs on a bare Windows
# (or Wine) with nothing but the system's own DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine sees the build machine's root as drive Z:. Paths fixed at configure time that a program
# looks up when it runs are written in that form.
set(MARQUILL_BUILD_MACHINE_DRIVE "Z:")

# With Wine installed, the test programs run through it: ctest, and the test discovery. Debian's
# Wine has no preloader to reserve the addresses Windows programs need, so with the address space
# laid out at random a program now and then dies at start ("failed to map the shared user data");
# setarch -R runs it, and every process it starts, with the layout fixed.
find_program(MARQUILL_WINE wine)
find_program(MARQUILL_SETARCH setarch)
if(MARQUILL_WINE AND MARQUILL_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MARQUILL_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R
      ${MARQUILL_WINE})
endif()
