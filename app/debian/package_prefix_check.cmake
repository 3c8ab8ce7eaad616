# Run by cpack before it packs (CPACK_PRE_BUILD_SCRIPTS): the program and its
# manual page name the data folder of the prefix the build was configured
# with, so a package installing into another prefix would point its users at a
# folder it does not install. Such a build is refused in one line.
if(NOT CPACK_VELMORA_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR
    "The package installs into ${CPACK_PACKAGING_INSTALL_PREFIX} but this build was configured "
    "for ${CPACK_VELMORA_CONFIGURED_PREFIX}: configure it with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} to make the package")
endif()
