# SPDX-License-Identifier: MIT
# The Linux build: fwtool over SG_IO on the CD/DVD device nodes, with the terminal as its host.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# Linux device access: the SG_IO layer and the terminal host.
add_library(fwlinux STATIC src/linux/sg_layer.cpp src/linux/linux_host.cpp)
target_include_directories(fwlinux PUBLIC src)
target_link_libraries(fwlinux PUBLIC fwcommand)
fwtool_floor_link(fwlinux)
fwtool_warnings(fwlinux)

# Definition files (TOML, read with toml++: Debian's libtomlplusplus-dev), for fwtool and fwimage check.
# toml++ in its header-only form: one file reads definitions, and the programs (fwimage above all, a
# short-lived command) do not load a shared library at every start for it.
find_path(TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h REQUIRED)
add_library(fwdefinition STATIC src/tool/definition_file.cpp)
target_include_directories(fwdefinition PUBLIC src)
target_include_directories(fwdefinition SYSTEM PRIVATE ${TOMLPLUSPLUS_INCLUDE_DIR})
target_link_libraries(fwdefinition PUBLIC fwdvdrom)
fwtool_warnings(fwdefinition)
if(TARGET fwimage)
  target_link_libraries(fwimage PRIVATE fwdefinition)
endif()

# The operator's program: options, drive records and outcomes, held signals, the listing. --list --json
# writes its document with nlohmann-json (Debian: nlohmann-json3-dev); images are named by their SHA-256
# (OpenSSL's libcrypto, as fwimage).
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
file(GLOB FWTOOL_SOURCES CONFIGURE_DEPENDS src/tool/*.cpp)
list(FILTER FWTOOL_SOURCES EXCLUDE REGEX "/src/tool/definition_file\\.cpp$")
add_library(fwtoolrun STATIC ${FWTOOL_SOURCES})
target_include_directories(fwtoolrun PUBLIC src)
target_link_libraries(fwtoolrun PUBLIC fwdefinition fwlinux fwcore PRIVATE fwrelease nlohmann_json::nlohmann_json OpenSSL::Crypto)
fwtool_warnings(fwtoolrun)

list(APPEND FWTEST_EXTRA_LIBS fwtoolrun fwlinux)

# The bench can run the real SG_IO layer on its emulated drives (sim/sg_transport.h): fwtool-sim --via sg.
target_link_libraries(fwsim PUBLIC fwlinux)
target_compile_definitions(fwsim PUBLIC FWTOOL_SG_TRANSPORT)

# fwtool --rehearse runs the update on an emulated twin of the drive: the bench, over the SG_IO layer.
add_library(fwrehearse STATIC src/sim/rehearsal.cpp)
target_link_libraries(fwrehearse PUBLIC fwsim fwtoolrun fwlinux)
fwtool_warnings(fwrehearse)
list(APPEND FWTEST_EXTRA_LIBS fwrehearse)

# The many-drives run of the tool on the bench's drives (bench/run.sh).
add_executable(jobs-bench bench/jobs_bench.cpp)
target_link_libraries(jobs-bench PRIVATE fwrehearse fwtoolrun fwsim fwlinux fwcore)
fwtool_warnings(jobs-bench)

add_executable(fwtool apps/fwtool_linux.cpp)
set_target_properties(fwtool PROPERTIES OUTPUT_NAME fwtool)
target_link_libraries(fwtool PRIVATE fwrehearse fwtoolrun fwlinux fwcore)
fwtool_warnings(fwtool)

if(FWTOOL_TESTS)
  enable_testing()
  # The real program on this machine: without a drive it must say so and exit 1.
  add_test(NAME linux_no_drive_run
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/tool/no_drive_run.sh $<TARGET_FILE:fwtool>)
  # ... and with a standard output that takes nothing it says so and exits 1.
  add_test(NAME linux_write_error
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/tool/write_error.sh $<TARGET_FILE:fwtool>)
  # Eight bench drives at once through the tool's many-drives run: every drive holds the new firmware.
  add_test(NAME linux_jobs_bench COMMAND jobs-bench 8 8)
endif()

# The peer harness's user-space drive (tests/peers/): the emulated rewritable drive behind the kernel's
# target_core_user ring, statically linked for the guest (so not in a sanitized build, which cannot link
# statically; the harness uses the release build).
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_executable(tcmu-drive tests/peers/tcmu_drive.cpp)
  target_link_libraries(tcmu-drive PRIVATE fwemu fwcore)
  target_link_options(tcmu-drive PRIVATE -static)
  fwtool_warnings(tcmu-drive)
endif()
