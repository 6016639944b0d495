# SPDX-License-Identifier: MIT
# The Windows build (mingw-w64, i686): fwtool.exe on the real system, fwtool-sim.exe, and the tests of the
# Windows layer, which run under Wine.
#
# This file also runs as a script (cmake -P) for the Wine smoke tests: it starts fwtool.exe in a fresh
# folder and checks that, with no drive, it prints the banner and the no-target line in text mode and
# exits 1 (see the end of the file).

if(CMAKE_SCRIPT_MODE_FILE)
  # Smoke test. EXE: fwtool.exe; PREFIX: the Wine prefix; WORK: a folder to run in; ASPI: ON when the
  # run must take the ASPI path (Windows 98), OFF for the pass-through.
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  execute_process(
    COMMAND env WINEPREFIX=${PREFIX} WINEDEBUG=-all,+loaddll WINEDLLOVERRIDES=mscoree,mshtml= wine ${EXE}
    WORKING_DIRECTORY "${WORK}"
    OUTPUT_FILE "${WORK}/stdout.bin" ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 180)
  # The bytes as written (a captured variable would lose the CR of every CR LF). "\n" leaves a
  # text-mode stream as CR LF, so "\r\n" becomes CR CR LF.
  file(READ "${WORK}/stdout.bin" outHex HEX)
  set(expected "\r\n/// ODD Firmware Update Utility Ver2.57C\r\n\r\r\nAvailable target is not found.")
  string(HEX "${expected}" expectedHex)
  if(NOT outHex STREQUAL expectedHex)
    message(FATAL_ERROR "standard output differs\n got:      ${outHex}\n expected: ${expectedHex}\n"
                        "stderr:\n${err}")
  endif()
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "exit code ${rc}, expected 1\nstderr:\n${err}")
  endif()
  string(TOLOWER "${err}" errLower)
  string(FIND "${errLower}" "wnaspi32" aspiLoaded)
  if(ASPI AND aspiLoaded EQUAL -1)
    message(FATAL_ERROR "WNASPI32.DLL was not loaded: the ASPI path was not taken\n${err}")
  elseif(NOT ASPI AND NOT aspiLoaded EQUAL -1)
    message(FATAL_ERROR "WNASPI32.DLL was loaded: the pass-through path was not taken\n${err}")
  endif()
  message(STATUS "fwtool.exe: banner, no target, exit code 1 (${WORK})")
  return()
endif()

if(NOT WIN32 OR NOT MINGW)
  return()
endif()

option(FWTOOL_WIN_TESTS "Build the tests of the Windows layer and run them under Wine" ON)

# Wine for everything this build runs (the catalogue tool, the tests): a prefix of its own in the build
# folder, without the .NET and HTML runtimes that a new prefix would otherwise try to install.
set(FWTOOL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(FWTOOL_WINE env WINEPREFIX=${FWTOOL_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FWTOOL_WINE})
set_target_properties(mkcatalog PROPERTIES CROSSCOMPILING_EMULATOR "${FWTOOL_WINE}")
# mingw's C runtime has no iconv: the catalogue tool converts through the system's code pages.
target_include_directories(mkcatalog PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/win)
# The register-level layer comes along for the emulated PC of the bench, but its binding to a Linux PC's
# real ports (and fwtool-ide, which uses it) has no place in this build.
if(TARGET fwide)
  get_target_property(fwide_sources fwide SOURCES)
  list(FILTER fwide_sources EXCLUDE REGEX "src/linux/")
  set_target_properties(fwide PROPERTIES SOURCES "${fwide_sources}")
endif()
if(TARGET fwtool-ide)
  set_target_properties(fwtool-ide PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

file(GLOB FWWIN_SOURCES CONFIGURE_DEPENDS src/win/*.cpp)
add_library(fwwin STATIC ${FWWIN_SOURCES})
target_include_directories(fwwin PUBLIC src)
target_link_libraries(fwwin PUBLIC fwcommand winmm)
fwtool_warnings(fwwin)
fwtool_floor_link(fwwin)

# The bench of this build can also run the real Windows layer on the emulated Windows pieces
# (sim/win_transport.h): fwtool-sim.exe --via spti / --via win-aspi.
target_link_libraries(fwsim PUBLIC fwwin)
target_compile_definitions(fwsim PUBLIC FWTOOL_WIN_TRANSPORTS)

add_executable(fwtool apps/fwtool_win.cpp)
set_target_properties(fwtool PROPERTIES OUTPUT_NAME fwtool)
target_link_libraries(fwtool PRIVATE fwwin fwcore)
fwtool_warnings(fwtool)
# A release fwtool.exe carries neither debug sections (mingw's static libraries bring theirs) nor a symbol
# table: the linker leaves them out, before FWTOOL.EXE goes in as the DOS part.
set(FWTOOL_WIN_STRIPPED $<CONFIG:Release,MinSizeRel>)
target_link_options(fwtool PRIVATE $<${FWTOOL_WIN_STRIPPED}:-s>)

# One file for Windows and DOS: FWTOOL.EXE, built by the DOS configuration (clang, ld.lld) in a folder of
# its own, becomes the DOS part of fwtool.exe right after the link (tools/dosstub.cpp, run under Wine).
include(ExternalProject)
set(FWDOS_PART ${CMAKE_BINARY_DIR}/dos-part)
ExternalProject_Add(fwtool-dos-part
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
  BINARY_DIR ${FWDOS_PART}
  CMAKE_ARGS -DFWTOOL_DOS=ON -DFWTOOL_DOS_TESTS=OFF -DFWTOOL_TESTS=OFF -DCMAKE_BUILD_TYPE=MinSizeRel
             -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_ASM_COMPILER=clang -DFWTOOL_WERROR=${FWTOOL_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target fwtool-dos
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${FWDOS_PART}/FWTOOL.EXE)
add_executable(dosstub tools/dosstub.cpp)
fwtool_warnings(dosstub)
set_target_properties(dosstub PROPERTIES CROSSCOMPILING_EMULATOR "${FWTOOL_WINE}")
add_dependencies(fwtool fwtool-dos-part dosstub)
add_custom_command(TARGET fwtool POST_BUILD
  COMMAND dosstub $<TARGET_FILE:fwtool> ${FWDOS_PART}/FWTOOL.EXE $<TARGET_FILE:fwtool>
  COMMENT "Putting FWTOOL.EXE into fwtool.exe as its DOS part")

if(FWTOOL_WIN_TESTS)
  enable_testing()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  file(GLOB FWWIN_TEST_SOURCES CONFIGURE_DEPENDS tests/win/*.cpp)
  # The whole update on every transport, here with the Windows layer's two among them.
  list(APPEND FWWIN_TEST_SOURCES tests/scenarios/transports_test.cpp)
  add_executable(fwwin-tests ${FWWIN_TEST_SOURCES})
  target_include_directories(fwwin-tests PRIVATE tests src)
  target_link_libraries(fwwin-tests PRIVATE fwwin fwsim gtest gtest_main)
  fwtool_warnings(fwwin-tests)
  include(GoogleTest)
  gtest_discover_tests(fwwin-tests DISCOVERY_TIMEOUT 180 NO_PRETTY_VALUES)

  # fwtool.exe under Wine with no drive: as Windows 7 (pass-through) and as Windows 98 (ASPI, through
  # Wine's own WNASPI32.DLL, which finds no adapter).
  set(smoke ${CMAKE_BINARY_DIR}/smoke)
  add_test(NAME wine_smoke_win7
           COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:fwtool> -DPREFIX=${FWTOOL_WINEPREFIX}
                   -DWORK=${smoke}/win7 -DASPI=OFF -P ${CMAKE_CURRENT_LIST_FILE})
  add_test(NAME wine_win98_prefix
           COMMAND env WINEPREFIX=${CMAKE_BINARY_DIR}/wine98 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
                   wine reg add "HKCU\\Software\\Wine" /v Version /d win98 /f)
  set_tests_properties(wine_win98_prefix PROPERTIES FIXTURES_SETUP wine98)
  add_test(NAME wine_smoke_win98
           COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:fwtool> -DPREFIX=${CMAKE_BINARY_DIR}/wine98
                   -DWORK=${smoke}/win98 -DASPI=ON -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(wine_smoke_win98 PROPERTIES FIXTURES_REQUIRED wine98)

  # The release fwtool.exe: no debug sections left, and its DOS part still FWTOOL.EXE's program.
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    add_test(NAME win_release_exe
             COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:fwtool> -DDOS=${FWDOS_PART}/FWTOOL.EXE
                     -DOBJDUMP=${CMAKE_OBJDUMP} -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/release_exe.cmake)
  endif()
endif()
