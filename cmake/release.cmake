# SPDX-License-Identifier: MIT
# The release of every program of the package, and the date of its manual pages, from one place: the
# newest entry of debian/changelog (its version and its date). The programs' --version lines and the
# installed pages take them from here.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog FWTOOL_CHANGELOG LIMIT_COUNT 40)
list(GET FWTOOL_CHANGELOG 0 FWTOOL_CHANGELOG_TOP)
if(NOT FWTOOL_CHANGELOG_TOP MATCHES "^fwtool \\(([^)]+)\\)")
  message(FATAL_ERROR "debian/changelog does not begin with an entry of fwtool: ${FWTOOL_CHANGELOG_TOP}")
endif()
set(FWTOOL_VERSION ${CMAKE_MATCH_1})
set(FWTOOL_DATE "")
foreach(line IN LISTS FWTOOL_CHANGELOG)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months "${CMAKE_MATCH_2}" month)
    if(month LESS 0)
      message(FATAL_ERROR "debian/changelog: no month in '${line}'")
    endif()
    math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
    if(month LESS 10)
      set(month 0${month})
    endif()
    set(FWTOOL_DATE ${year}-${month}-${day})
    break()
  endif()
endforeach()
if(FWTOOL_DATE STREQUAL "")
  message(FATAL_ERROR "debian/changelog: its newest entry has no trailer line with a date")
endif()
# The first year of the project and the year of this release, for the copyright line.
set(FWTOOL_COPYRIGHT_YEARS "2026-${year}")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/release.h.in ${CMAKE_BINARY_DIR}/release/release.h @ONLY)
add_library(fwrelease INTERFACE)
target_include_directories(fwrelease INTERFACE ${CMAKE_BINARY_DIR}/release)

# The manual pages with the release's date and version in their title lines.
set(FWTOOL_MAN_PAGES fwtool.1 fwimage.1 fwtool.5 fwtool-ide.8)
foreach(page IN LISTS FWTOOL_MAN_PAGES)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
endforeach()
