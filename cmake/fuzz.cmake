# Fuzz targets (clang's libFuzzer with the address and undefined-behaviour sanitizers).
set(FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
# The code under test carries the coverage and sanitizer instrumentation: the shared program and, when
# the register-level build is configured, its runners.
set(FUZZ_INSTRUMENTED ${FWCORE_FLOORS})
if(TARGET fwide)
  list(APPEND FUZZ_INSTRUMENTED fwide)
endif()
foreach(lib ${FUZZ_INSTRUMENTED})
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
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
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE src tests/fuzz)
  target_compile_options(${name} PRIVATE ${FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE ${FUZZ_EXTRA_LIBS} fwcore)
  if(name STREQUAL "fuzz_ide")
    target_link_libraries(${name} PRIVATE fwide)
  endif()
  fwtool_warnings(${name})
  add_dependencies(fuzz-all ${name})
endforeach()
