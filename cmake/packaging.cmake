# What "cmake --install" puts in place, and the packages CPack makes from it: a Debian package
# on Linux; on Windows a zip, into whose bin folder ffmpeg.exe is put beside marquill.exe, and an
# installer (NSIS) that can carry ffmpeg.exe itself.
include(GNUInstallDirs)

if(WIN32)
  # The window takes its icon from the folder above the program's own.
  install(TARGETS marquill RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/marquill.png DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/windows/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP NSIS)
  include(cmake/windows_installer.cmake)
else()
  install(TARGETS marquill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/marquill.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The user unit that watches a folder: systemctl --user enable --now marquill-watch@FOLDER.
  install(FILES ${PROJECT_SOURCE_DIR}/linux/marquill-watch@.service DESTINATION lib/systemd/user)
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME marquill)
set(CPACK_PACKAGE_VENDOR "Corvanta")
set(CPACK_PACKAGE_CONTACT "Corvanta Marquill <marquill@corvanta.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Burns the camera name, date and a running clock into camera recordings")
set(CPACK_PACKAGE_FILE_NAME "marquill-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, fonts-liberation, libutf8proc2, libssl3, libstdc++6 (>= 12), libgcc-s1, libc6 (>= 2.36)")
# Names in Arabic, with combining marks or in CJK are drawn with these when Liberation lacks them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-wqy-microhei")
set(CPACK_STRIP_FILES ON)
include(CPack)
