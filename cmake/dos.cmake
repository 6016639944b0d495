# The DOS build: FWTOOL.EXE, the shared modules and the register-level layer compiled for real mode
# (clang -m16 -march=i386, freestanding, against the minimal C headers in src/dos/include), linked by
# ld.lld with src/dos/fwtool.ld (which writes the MZ header) and cut out of the ELF with llvm-objcopy.
# Small model: code in one 64 KiB segment, data and stack in another; DOS memory is reached in big real mode.
enable_language(ASM)
find_program(FWDOS_LLD NAMES ld.lld ld.lld-14 REQUIRED)
find_program(FWDOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(FWDOS_ARCH --target=i386-unknown-none-elf -m16 -march=i386)
file(GLOB FWDOS_SOURCES CONFIGURE_DEPENDS
     src/driver/*.cpp src/command/*.cpp src/dvdrw/*.cpp src/dvdrom/*.cpp src/ide/*.cpp src/dos/*.cpp)
add_library(fwdos OBJECT ${FWDOS_SOURCES} apps/fwtool_dos.cpp src/dos/start.S ${JA_INC})
target_include_directories(fwdos PRIVATE src ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_include_directories(fwdos SYSTEM PRIVATE src/dos/include)
target_compile_definitions(fwdos PRIVATE FWTOOL_RW_KEY=${FWTOOL_RW_KEY})
target_compile_options(fwdos PRIVATE ${FWDOS_ARCH}
    $<$<COMPILE_LANGUAGE:CXX>:-ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
      -ffunction-sections -fdata-sections -fno-threadsafe-statics -fno-pic -nostdinc -nostdinc++>)
# The C library's own routines must not be turned back into calls of themselves.
set_source_files_properties(src/dos/libc.cpp src/dos/format.cpp src/dos/int64.cpp
                            PROPERTIES COMPILE_OPTIONS -fno-builtin)
fwtool_warnings(fwdos)

set(FWDOS_LD ${CMAKE_CURRENT_SOURCE_DIR}/src/dos/fwtool.ld)
add_custom_command(OUTPUT FWTOOL.EXE fwtool-dos.map
    COMMAND ${FWDOS_LLD} -T ${FWDOS_LD} --gc-sections --no-check-sections -Map fwtool-dos.map
            -o fwtool-dos.elf "$<TARGET_OBJECTS:fwdos>"
    COMMAND ${FWDOS_OBJCOPY} -O binary fwtool-dos.elf FWTOOL.EXE
    DEPENDS fwdos ${FWDOS_LD}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking FWTOOL.EXE")
add_custom_target(fwtool-dos ALL DEPENDS FWTOOL.EXE)
