# SPDX-License-Identifier: MIT
# The register-level build: ATA/ATAPI on the IDE channels' ports, the tick timer, the real-mode command
# interface. fwtool-ide runs it on a Linux PC's real ports; ide-bench counts its port accesses on the
# emulated channel.
set(FWIDE_NATIVE OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  set(FWIDE_NATIVE ON)
endif()

file(GLOB FWIDE_SOURCES CONFIGURE_DEPENDS src/ide/*.cpp)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND FWIDE_SOURCES src/linux/ioports.cpp)  # the binding to a Linux PC's real ports
endif()
add_library(fwide STATIC ${FWIDE_SOURCES})
target_include_directories(fwide PUBLIC src)
target_link_libraries(fwide PUBLIC fwcommand)
# Device access of a build that must also stand freestanding later: no exceptions. (RTTI stays: the
# emulated PC's bench host derives from the real-mode host.)
target_compile_options(fwide PRIVATE -fno-exceptions)
fwtool_warnings(fwide)
fwtool_floor_link(fwide)

# The bench's IDE transport (src/sim/ide_transport.cpp) runs this layer on the emulated PC.
target_link_libraries(fwsim PUBLIC fwide)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(fwtool-ide apps/fwtool_ide.cpp)
  target_link_libraries(fwtool-ide PRIVATE fwide fwcore fwrelease)
  fwtool_warnings(fwtool-ide)
endif()

add_executable(ide-bench bench/ide_bench.cpp)
target_link_libraries(ide-bench PRIVATE fwsim)
fwtool_warnings(ide-bench)

list(APPEND FWTEST_EXTRA_LIBS fwide)

if(FWTOOL_TESTS AND FWIDE_NATIVE)
  enable_testing()
  # Without root the real program must refuse to start, say why, and exit 1.
  add_test(NAME ide_refuses_without_root
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/ide/refuses_without_root.sh $<TARGET_FILE:fwtool-ide>)
  # The port-access figures; it fails when the data phase takes other than one access per two bytes.
  add_test(NAME ide_bench COMMAND ide-bench)
endif()
