# SPDX-License-Identifier: MIT
# Fuzz targets (clang's libFuzzer with the address and undefined-behaviour sanitizers). Every report
# ends the run: the code under test is compiled with the non-recovering handlers too, or undefined
# behaviour there would be printed and the target go on as if nothing had happened.
set(FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
# The code under test carries the coverage and sanitizer instrumentation: the shared program's floors,
# the definition reader and, when the register-level build is configured, its runners.
set(FUZZ_INSTRUMENTED ${FWCORE_FLOORS})
foreach(lib fwide fwdefinition)
  if(TARGET ${lib})
    list(APPEND FUZZ_INSTRUMENTED ${lib})
  endif()
endforeach()
foreach(lib ${FUZZ_INSTRUMENTED})
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
endforeach()

# The other programs of this build link the instrumented libraries too: give them the sanitizer
# runtimes (which also hold the coverage callbacks), so that a whole `cmake --build --preset fuzz` links.
get_property(FUZZ_OTHER_TARGETS DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(t ${FUZZ_OTHER_TARGETS})
  get_target_property(kind ${t} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    target_link_options(${t} PRIVATE -fsanitize=address,undefined)
  endif()
endforeach()

file(GLOB FUZZ_TARGETS CONFIGURE_DEPENDS tests/fuzz/fuzz_*.cpp)
add_custom_target(fuzz-all)
foreach(src ${FUZZ_TARGETS})
  get_filename_component(name ${src} NAME_WE)
  # The IDE runners' target needs the register-level layer (cmake/ide.cmake).
  if(name STREQUAL "fuzz_ide" AND NOT TARGET fwide)
    continue()
  endif()
  # The definition reader's target needs toml++ (cmake/linux.cmake).
  if(name STREQUAL "fuzz_definition" AND NOT TARGET fwdefinition)
    continue()
  endif()
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE src tests/fuzz)
  target_compile_options(${name} PRIVATE ${FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE ${FUZZ_EXTRA_LIBS} fwcore)
  if(name STREQUAL "fuzz_ide")
    target_link_libraries(${name} PRIVATE fwide)
  endif()
  if(name STREQUAL "fuzz_definition")
    target_link_libraries(${name} PRIVATE fwdefinition)
  endif()
  fwtool_warnings(${name})
  add_dependencies(fuzz-all ${name})
endforeach()
