# Read by CPack once for each package it makes.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "marquill-${CPACK_PACKAGE_VERSION}-setup")
endif()
