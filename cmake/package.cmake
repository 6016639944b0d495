# Installing and packaging the Linux programs: fwtool, fwtool-ide and fwimage in bin/, their manual pages
# in share/man/man1, the bash completion of fwtool; `cpack -G DEB` in the build folder makes the .deb.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS fwtool fwimage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET fwtool-ide)
  install(TARGETS fwtool-ide RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES docs/fwtool.1 docs/fwimage.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES scripts/bash-completion/fwtool DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES docs/fwtool.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES share/definitions/krw-340s-1.22.toml share/definitions/krm-610-1.08.toml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fwtool/definitions)

set(CPACK_PACKAGE_NAME fwtool)
set(CPACK_PACKAGE_VERSION 2.57C)
set(CPACK_PACKAGE_CONTACT "fwtool developers <fwtool@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for KALMORE ATAPI DVD drives")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# What the three programs link against dynamically (the C and C++ runtimes).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
include(CPack)

if(FWTOOL_TESTS)
  # The completion offers every option fwtool --help names.
  add_test(NAME linux_completion
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/tool/completion.sh $<TARGET_FILE:fwtool>
                   ${CMAKE_CURRENT_SOURCE_DIR}/scripts/bash-completion/fwtool)
endif()
