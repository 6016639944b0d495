# SPDX-License-Identifier: MIT
# Installing the Linux programs: fwtool and fwimage in bin/, fwtool-ide in sbin/ (on x86 only), their
# manual pages, the bash completions of fwtool and fwimage, the schema of fwtool --list --json, and the
# example definition files. The Debian package (debian/, `dpkg-buildpackage -b`) installs exactly this.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  return()
endif()
include(GNUInstallDirs)

set(FWTOOL_INSTALLED_PROGRAMS fwtool fwimage)
install(TARGETS fwtool fwimage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# fwtool-ide drives a PC's IDE ports as root, as hdparm does: an administrator's command, and one that
# only an x86 PC has ports for.
if(TARGET fwtool-ide AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  list(APPEND FWTOOL_INSTALLED_PROGRAMS fwtool-ide)
  install(TARGETS fwtool-ide RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/man/fwtool-ide.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
# The programs alone, without the bench, the sweeps and the tests: what a package build needs to build.
add_custom_target(installed-programs)
add_dependencies(installed-programs ${FWTOOL_INSTALLED_PROGRAMS})
# The schemas of fwtool --list --json and --backup --json (fwtool(1) describes them).
install(FILES docs/fwtool-list.schema.json docs/fwtool-backup.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/fwtool)

# The pages as cmake/release.cmake dated them.
install(FILES ${CMAKE_BINARY_DIR}/man/fwtool.1 ${CMAKE_BINARY_DIR}/man/fwimage.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/man/fwtool.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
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
  # The manual pages as man shows them: no warning, the examples' commands as written, fwimage(1)'s run.
  add_test(NAME manual_pages
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/manual/pages.sh check ${CMAKE_BINARY_DIR}/man
                   ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:fwimage>)
  # The README's first steps print what the README shows.
  add_test(NAME readme_first_steps
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/manual/readme_first_steps.sh ${CMAKE_CURRENT_SOURCE_DIR}/README.md
                   $<TARGET_FILE:fwimage>)
  # A report lost to a full disk or a closed pipe is a write error, exit 1.
  add_test(NAME fwimage_write_error
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/apps/fwimage_write_error.sh $<TARGET_FILE:fwimage>)
  # One version, debian/changelog's, and the licence, in every program's --version.
  set(FWTOOL_VERSIONED_PROGRAMS $<TARGET_FILE:fwtool> $<TARGET_FILE:fwimage> $<TARGET_FILE:fwtool-sim>)
  if(TARGET fwtool-ide)
    list(APPEND FWTOOL_VERSIONED_PROGRAMS $<TARGET_FILE:fwtool-ide>)
  endif()
  add_test(NAME versions
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/apps/versions.sh ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
                   ${FWTOOL_VERSIONED_PROGRAMS})
endif()
