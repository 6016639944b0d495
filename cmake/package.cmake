# Installing the Linux programs: fwtool, fwtool-ide and fwimage in bin/, their manual pages, the bash
# completions of fwtool and fwimage, the schema of fwtool --list --json, and the example definition files.
# The Debian package (debian/, `dpkg-buildpackage -b`) installs exactly this.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  return()
endif()
include(GNUInstallDirs)

set(FWTOOL_INSTALLED_PROGRAMS fwtool fwimage)
if(TARGET fwtool-ide)
  list(APPEND FWTOOL_INSTALLED_PROGRAMS fwtool-ide)
endif()
install(TARGETS ${FWTOOL_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The programs alone, without the bench, the sweeps and the tests: what a package build needs to build.
add_custom_target(installed-programs)
add_dependencies(installed-programs ${FWTOOL_INSTALLED_PROGRAMS})
# The schema of fwtool --list --json (fwtool(1) describes it).
install(FILES docs/fwtool-list.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/fwtool)

install(FILES docs/fwtool.1 docs/fwimage.1 docs/fwtool-ide.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/fwtool.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES scripts/bash-completion/fwtool scripts/bash-completion/fwimage
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The example definition files: the built-in entry and the bench's read-only KRM-610 entry.
install(FILES share/definitions/krw-340s-1.22.toml share/definitions/krm-610-1.08.toml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fwtool/definitions)

if(FWTOOL_TESTS)
  # Each completion offers every option its program's --help names.
  add_test(NAME linux_completion
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/tool/completion.sh $<TARGET_FILE:fwtool>
                   ${CMAKE_CURRENT_SOURCE_DIR}/scripts/bash-completion/fwtool)
  add_test(NAME fwimage_completion
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/apps/fwimage_completion.sh $<TARGET_FILE:fwimage>
                   ${CMAKE_CURRENT_SOURCE_DIR}/scripts/bash-completion/fwimage)
endif()
