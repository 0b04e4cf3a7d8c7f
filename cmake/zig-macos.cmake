# Cross build of macOS executables with Zig, whose toolchain carries macOS's libc headers and
# libc++ and links Mach-O without Apple's SDK. scripts/lib/macos_build.sh fetches Zig and runs:
#   cmake -S . -B build-macos-arm64 -G Ninja --toolchain cmake/zig-macos.cmake \
#     -DMARQUILL_ZIG=/path/to/zig -DMARQUILL_MACOS_ARCH=arm64      (or x86_64)
# Apple's frameworks are not there; the program needs none, as it runs osascript as a child.
set(CMAKE_SYSTEM_NAME Darwin)

# Compiler checks build their small projects with the wrappers of the build that asked for them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARQUILL_ZIG_WRAPPERS MARQUILL_MACOS_ARCH)

if(NOT MARQUILL_MACOS_ARCH)
  set(MARQUILL_MACOS_ARCH arm64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${MARQUILL_MACOS_ARCH})
if(MARQUILL_MACOS_ARCH STREQUAL "arm64")
  set(zig_target aarch64-macos)
elseif(MARQUILL_MACOS_ARCH STREQUAL "x86_64")
  set(zig_target x86_64-macos)
else()
  message(FATAL_ERROR "MARQUILL_MACOS_ARCH is arm64 or x86_64, not ${MARQUILL_MACOS_ARCH}")
endif()

# CMake runs each tool as one program, so each of Zig's is reached through a small script that
# names the tool and the target; the scripts are written once into the build tree.
if(NOT MARQUILL_ZIG_WRAPPERS)
  if(NOT MARQUILL_ZIG OR NOT EXISTS "${MARQUILL_ZIG}")
    message(FATAL_ERROR "Set MARQUILL_ZIG to the zig executable (scripts/lib/macos_build.sh does)")
  endif()
  set(MARQUILL_ZIG_WRAPPERS ${CMAKE_BINARY_DIR}/zig-${MARQUILL_MACOS_ARCH})
  # CMake's look at the compiler asks the linker to say what it does with -Wl,-v, which Zig's
  # linker refuses; the compilers drop it.
  set(drop_verbose_link [=[
for argument do
  shift
  [ "$argument" = -Wl,-v ] || set -- "$@" "$argument"
done
]=])
  foreach(tool cc c++ ar ranlib)
    if(tool MATCHES "^c")
      set(script "${drop_verbose_link}exec '${MARQUILL_ZIG}' ${tool} -target ${zig_target} \"$@\"\n")
    else()
      set(script "exec '${MARQUILL_ZIG}' ${tool} \"$@\"\n")
    endif()
    file(WRITE ${MARQUILL_ZIG_WRAPPERS}/${tool} "#!/bin/sh\n${script}")
    file(CHMOD ${MARQUILL_ZIG_WRAPPERS}/${tool}
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)
  endforeach()
endif()

set(CMAKE_C_COMPILER ${MARQUILL_ZIG_WRAPPERS}/cc)
set(CMAKE_CXX_COMPILER ${MARQUILL_ZIG_WRAPPERS}/c++)
set(CMAKE_AR ${MARQUILL_ZIG_WRAPPERS}/ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${MARQUILL_ZIG_WRAPPERS}/ranlib CACHE FILEPATH "Archive indexer")

# Nothing is looked up in the build machine's own libraries or headers; programs are its own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
