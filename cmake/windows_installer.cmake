# The Windows installer: a per-user install (no administrator rights) with a Start-menu entry, a
# "Send To" shortcut and an uninstaller, made by CPack's NSIS generator from our own script,
# cmake/nsis/NSIS.template.in. The zip stays as it is: FFmpeg goes only into the installer, and
# only when the build is given one.
set(MARQUILL_WINDOWS_FFMPEG "" CACHE FILEPATH
    "ffmpeg.exe for the installer to carry beside marquill.exe (none when empty)")
set(MARQUILL_WINDOWS_FFMPEG_NOTICE ${PROJECT_SOURCE_DIR}/windows/FFmpeg-NOTICE.txt CACHE FILEPATH
    "What the carried ffmpeg.exe is, its licence's terms and where its source is")
set(MARQUILL_WINDOWS_FFMPEG_LICENCE /usr/share/common-licenses/GPL-2 CACHE FILEPATH
    "The full text of the licence the carried ffmpeg.exe was built under")

# CPack reads the NSIS script from the first folder of this path that has one.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Corvanta Marquill")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "CorvantaMarquill")
set(CPACK_NSIS_PACKAGE_NAME "Corvanta Marquill")
set(CPACK_NSIS_DISPLAY_NAME "Corvanta Marquill")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# The installer's name; the zip keeps the system's name in its own.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/nsis/per_generator.cmake)

if(MARQUILL_WINDOWS_FFMPEG)
  foreach(file IN ITEMS ${MARQUILL_WINDOWS_FFMPEG} ${MARQUILL_WINDOWS_FFMPEG_NOTICE}
                        ${MARQUILL_WINDOWS_FFMPEG_LICENCE})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "The installer is to carry ${file}, which does not exist")
    endif()
  endforeach()
  # NSIS reads these paths as the build machine's; it runs here, not under Wine.
  set(CPACK_MARQUILL_FFMPEG ${MARQUILL_WINDOWS_FFMPEG})
  set(CPACK_MARQUILL_FFMPEG_NOTICE ${MARQUILL_WINDOWS_FFMPEG_NOTICE})
  set(CPACK_MARQUILL_FFMPEG_LICENCE ${MARQUILL_WINDOWS_FFMPEG_LICENCE})
endif()
