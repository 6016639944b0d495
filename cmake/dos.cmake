# SPDX-License-Identifier: MIT
# The DOS build: FWTOOL.EXE, the shared modules and the register-level layer compiled for real mode
# (clang -m16 -march=i386, freestanding, against the minimal C headers in src/dos/include), linked by
# ld.lld with src/dos/fwtool.ld (which writes the MZ header) and cut out of the ELF with llvm-objcopy.
# Small model: code in one 64 KiB segment, data and stack in another; DOS memory is reached in big real mode.
enable_language(ASM)
find_program(FWDOS_LLD NAMES ld.lld ld.lld-14 REQUIRED)
find_program(FWDOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(FWDOS_ARCH --target=i386-unknown-none-elf -m16 -march=i386)
function(fwdos_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE src ${CMAKE_CURRENT_BINARY_DIR}/generated)
  target_include_directories(${name} SYSTEM PRIVATE src/dos/include)
  target_compile_definitions(${name} PRIVATE FWTOOL_RW_KEY=${FWTOOL_RW_KEY})
  target_compile_options(${name} PRIVATE ${FWDOS_ARCH}
      $<$<COMPILE_LANGUAGE:CXX>:-ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
        -ffunction-sections -fdata-sections -fno-threadsafe-statics -fno-pic -nostdinc -nostdinc++>)
  fwtool_warnings(${name})
endfunction()
# The shared program split by floor as in the native build (fwbase ... fwrun), then the register-level layer
# and the DOS platform under it (start-up, C library, ports, machine checks), in that order on the link line.
set(FWDOS_FLOORS base command dvdrw dvdrom run ide dos)
set(FWDOS_PARTS)
foreach(floor ${FWDOS_FLOORS})
  file(GLOB sources CONFIGURE_DEPENDS src/${floor}/*.cpp)
  fwdos_objects(fwdos-${floor} ${sources})
  list(APPEND FWDOS_PARTS fwdos-${floor})
endforeach()
target_sources(fwdos-base PRIVATE ${JA_INC})
target_sources(fwdos-dos PRIVATE src/dos/start.S)
fwdos_objects(fwdos-main apps/fwtool_dos.cpp)
# The C library's own routines must not be turned back into calls of themselves.
set_source_files_properties(src/dos/libc.cpp src/dos/format.cpp src/dos/int64.cpp
                            PROPERTIES COMPILE_OPTIONS -fno-builtin)

# fwdos_link(OUT.EXE main [more object libraries]): the linker script writes the MZ header; llvm-objcopy
# cuts the file out.
set(FWDOS_LD ${CMAKE_CURRENT_SOURCE_DIR}/src/dos/fwtool.ld)
function(fwdos_link out main)
  set(shared)
  foreach(part ${FWDOS_PARTS})
    list(APPEND shared "$<TARGET_OBJECTS:${part}>")
  endforeach()
  set(objs "$<TARGET_OBJECTS:${main}>")
  foreach(more ${ARGN})
    list(APPEND objs "$<TARGET_OBJECTS:${more}>")
  endforeach()
  add_custom_command(OUTPUT ${out}
      COMMAND ${FWDOS_LLD} -T ${FWDOS_LD} --gc-sections --no-check-sections -Map ${out}.map
              -o ${out}.elf ${shared} ${objs}
      COMMAND ${FWDOS_OBJCOPY} -O binary ${out}.elf ${out}
      DEPENDS ${FWDOS_PARTS} ${main} ${ARGN} ${shared} ${objs} ${FWDOS_LD}
      COMMAND_EXPAND_LISTS
      COMMENT "Linking ${out}")
endfunction()
fwdos_link(FWTOOL.EXE fwdos-main)
add_custom_target(fwtool-dos ALL DEPENDS FWTOOL.EXE)

# ---- the test machines: a minimal DOS of our own, the emulated IDE drives behind a port protocol ----
set(MINIDOS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/minidos)
add_custom_command(OUTPUT minidos-boot.bin
    COMMAND ${CMAKE_ASM_COMPILER} ${FWDOS_ARCH} -c ${MINIDOS}/boot.S -o minidos-boot.o
    COMMAND ${FWDOS_LLD} -Ttext=0x7c00 -e _start -o minidos-boot.elf minidos-boot.o
    COMMAND ${FWDOS_OBJCOPY} -O binary minidos-boot.elf minidos-boot.bin
    DEPENDS ${MINIDOS}/boot.S
    COMMENT "Assembling the test DOS's boot sector")
add_library(minidos OBJECT ${MINIDOS}/entry.S ${MINIDOS}/loader.cpp)
target_include_directories(minidos SYSTEM PRIVATE src/dos/include)
target_compile_options(minidos PRIVATE ${FWDOS_ARCH}
    $<$<COMPILE_LANGUAGE:CXX>:-ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
      -ffunction-sections -fdata-sections -fno-pic -nostdinc -nostdinc++ -fno-builtin>)
fwtool_warnings(minidos)
add_custom_command(OUTPUT minidos-loader.bin
    COMMAND ${FWDOS_LLD} -T ${MINIDOS}/loader.ld --gc-sections -o minidos-loader.elf "$<TARGET_OBJECTS:minidos>"
    COMMAND ${FWDOS_OBJCOPY} -O binary minidos-loader.elf minidos-loader.bin
    DEPENDS minidos $<TARGET_OBJECTS:minidos> ${MINIDOS}/loader.ld
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the test DOS's loader")
add_custom_target(minidos-bin ALL DEPENDS minidos-boot.bin minidos-loader.bin)

# DOSCHECK.EXE: the test machines' look at the timer and the IDE positions before and after FWTOOL.EXE.
fwdos_objects(doscheck-main tests/dos/doscheck.cpp)
fwdos_link(DOSCHECK.EXE doscheck-main)
add_custom_target(doscheck ALL DEPENDS DOSCHECK.EXE)

# Small test programs of the machines, in assembly, with the MZ header of tests/dos/small_exe.ld:
# TICKHOOK.EXE, a resident INT 08h hook that lets a second tick into the handler above it; KEYWAIT.EXE,
# which waits until a key is typed and leaves it for the next program; IRQ0MASK.EXE, which turns the
# timer line's mask bit over; RATE4X.EXE, a resident program that runs the timer at four times its rate.
set(FWDOS_TEST_LD ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/small_exe.ld)
foreach(prog tickhook keywait irq0mask rate4x)
  string(TOUPPER ${prog} PROG)
  add_custom_command(OUTPUT ${PROG}.EXE
      COMMAND ${CMAKE_ASM_COMPILER} ${FWDOS_ARCH} -c ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/${prog}.S -o ${prog}.o
      COMMAND ${FWDOS_LLD} -T ${FWDOS_TEST_LD} --no-check-sections -o ${prog}.elf ${prog}.o
      COMMAND ${FWDOS_OBJCOPY} -O binary ${prog}.elf ${PROG}.EXE
      DEPENDS tests/dos/${prog}.S ${FWDOS_TEST_LD}
      COMMENT "Assembling ${PROG}.EXE")
  add_custom_target(${prog} ALL DEPENDS ${PROG}.EXE)
endforeach()

# FWTOOLRO.EXE: the same program with the bench's read-only entry installed through the definition hook
# (the test machines' read-only update; FWTOOL.EXE itself carries only the built-in entry).
fwdos_objects(fwdos-ro-main apps/fwtool_dos.cpp)
target_compile_definitions(fwdos-ro-main PRIVATE DosMain=FwtoolDosMain)
fwdos_objects(fwdos-ro-hook tests/dos/fwtoolro.cpp)
fwdos_link(FWTOOLRO.EXE fwdos-ro-main fwdos-ro-hook)
add_custom_target(fwtoolro ALL DEPENDS FWTOOLRO.EXE)

add_executable(ide-port-server tests/dos/port_server.cpp)
target_link_libraries(ide-port-server PRIVATE fwsim)
fwtool_warnings(ide-port-server)

option(FWTOOL_DOS_TESTS "Run FWTOOL.EXE on emulated PCs (needs node with v86, seabios)" ON)
if(FWTOOL_DOS_TESTS)
  enable_testing()
  set(DOSTEST ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos)
  set(DOSTEST_ENV "FWTOOL_EXE=${CMAKE_CURRENT_BINARY_DIR}/FWTOOL.EXE"
      "FWTOOLRO_EXE=${CMAKE_CURRENT_BINARY_DIR}/FWTOOLRO.EXE"
      "MINIDOS_BOOT=${CMAKE_CURRENT_BINARY_DIR}/minidos-boot.bin"
      "MINIDOS_LOADER=${CMAKE_CURRENT_BINARY_DIR}/minidos-loader.bin"
      "PORT_SERVER=$<TARGET_FILE:ide-port-server>" "FWTOOL_SIM=$<TARGET_FILE:fwtool-sim>"
      "DOSCHECK_EXE=${CMAKE_CURRENT_BINARY_DIR}/DOSCHECK.EXE"
      "TICKHOOK_EXE=${CMAKE_CURRENT_BINARY_DIR}/TICKHOOK.EXE" "KEYWAIT_EXE=${CMAKE_CURRENT_BINARY_DIR}/KEYWAIT.EXE"
      "IRQ0MASK_EXE=${CMAKE_CURRENT_BINARY_DIR}/IRQ0MASK.EXE" "RATE4X_EXE=${CMAKE_CURRENT_BINARY_DIR}/RATE4X.EXE")
  # The floors of the real-mode objects point one way, as the native build's (tools/check-link-layers.sh);
  # the DOS C library and compiler runtime stand under every floor, as libc does natively.
  add_test(NAME dos_link_layers COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/check-link-layers.sh ${CMAKE_BINARY_DIR}
           ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set_tests_properties(dos_link_layers PROPERTIES ENVIRONMENT
      "NM=${CMAKE_NM};OBJECTS=/fwdos-[a-z]+\\.dir/;RUNTIME=/src/dos/(libc|format|int64|runtime)\\.cpp\\.o$")
  # A whole update inside v86, the IDE ports answered by the emulated channel and drive.
  add_test(NAME dos_v86_rewritable_update COMMAND node ${DOSTEST}/v86_run.js rewritable)
  add_test(NAME dos_v86_read_only_drive COMMAND node ${DOSTEST}/v86_run.js read-only)
  add_test(NAME dos_v86_no_drive COMMAND node ${DOSTEST}/v86_run.js none)
  # The read-only drive updated by FWTOOLRO.EXE (the read-only entry installed).
  add_test(NAME dos_v86_read_only_update COMMAND node ${DOSTEST}/v86_run.js read-only-update)
  # Ctrl-C and Ctrl-Break typed after the first WRITE BUFFER are held: the update runs to its end.
  add_test(NAME dos_v86_ctrl_c_held_during_update COMMAND node ${DOSTEST}/v86_run.js rewritable-ctrl-c-held)
  add_test(NAME dos_v86_ctrl_break_held_during_update COMMAND node ${DOSTEST}/v86_run.js rewritable-ctrl-break-held)
  # A key and then Ctrl-C typed before the first WRITE BUFFER: the program ends, nothing is written.
  add_test(NAME dos_v86_ctrl_c_behind_a_key_stops COMMAND node ${DOSTEST}/v86_run.js rewritable-key-ctrl-c)
  set_tests_properties(dos_v86_rewritable_update dos_v86_read_only_drive dos_v86_no_drive dos_v86_read_only_update
                       dos_v86_ctrl_c_held_during_update dos_v86_ctrl_break_held_during_update
                       dos_v86_ctrl_c_behind_a_key_stops
                       PROPERTIES ENVIRONMENT "${DOSTEST_ENV}" TIMEOUT 300)
  # QEMU (no real-mode segment limit checks) and Bochs (checks them) with their own ATAPI drives.
  add_test(NAME dos_qemu_own_atapi_drive COMMAND node ${DOSTEST}/machine_run.js qemu)
  add_test(NAME dos_bochs_own_atapi_drive COMMAND node ${DOSTEST}/machine_run.js bochs)
  # Ctrl-Break while FWTOOL.EXE scans the positions (QEMU's monitor presses it).
  add_test(NAME dos_qemu_ctrl_break_during_scan COMMAND node ${DOSTEST}/machine_run.js qemu-break)
  # Ctrl-C the same way: it waits in the keyboard buffer until the program gives DOS its look.
  add_test(NAME dos_qemu_ctrl_c_during_scan COMMAND node ${DOSTEST}/machine_run.js qemu-ctrl-c)
  # A resident INT 08h hook loaded first lets ticks in while FWTOOL.EXE's tick handler is still running.
  add_test(NAME dos_qemu_resident_hook_lets_ticks_in COMMAND node ${DOSTEST}/machine_run.js qemu-tickhook)
  add_test(NAME dos_bochs_resident_hook_lets_ticks_in COMMAND node ${DOSTEST}/machine_run.js bochs-tickhook)
  # Ctrl-C typed behind another key: it ends the program as at the head, the key stays for DOS.
  add_test(NAME dos_qemu_ctrl_c_behind_a_key COMMAND node ${DOSTEST}/machine_run.js qemu-key-ctrl-c)
  # A resident program runs the timer at four times the standard rate: FWTOOL.EXE leaves it so.
  add_test(NAME dos_qemu_timer_rate_as_found COMMAND node ${DOSTEST}/machine_run.js qemu-rate4x)
  add_test(NAME dos_bochs_timer_rate_as_found COMMAND node ${DOSTEST}/machine_run.js bochs-rate4x)
  # The timer line masked before FWTOOL.EXE runs: it must be masked again afterwards.
  add_test(NAME dos_qemu_irq0_mask_as_found COMMAND node ${DOSTEST}/machine_run.js qemu-irq0-masked)
  add_test(NAME dos_bochs_irq0_mask_as_found COMMAND node ${DOSTEST}/machine_run.js bochs-irq0-masked)
  # A real DOS: DOSBox-X (npm emulators, WebAssembly in Node), with and without its IDE CD-ROM, and in its
  # EMM386 mode (virtual-8086), where the program must refuse.
  add_test(NAME dos_dosboxx_no_drive COMMAND node ${DOSTEST}/dosboxx_run.js plain)
  add_test(NAME dos_dosboxx_own_cdrom COMMAND node ${DOSTEST}/dosboxx_run.js cdrom)
  add_test(NAME dos_dosboxx_emm386_refused COMMAND node ${DOSTEST}/dosboxx_run.js emm386)
  # Ctrl-C typed before FWTOOL.EXE starts, under a DOS that leaves it waiting at INT 21h 0Bh.
  add_test(NAME dos_dosboxx_ctrl_c COMMAND node ${DOSTEST}/dosboxx_run.js ctrl-c)
  # A key and then Ctrl-C typed before it starts: the Ctrl-C behind the key ends it all the same.
  add_test(NAME dos_dosboxx_ctrl_c_behind_a_key COMMAND node ${DOSTEST}/dosboxx_run.js key-ctrl-c)
  set_tests_properties(dos_qemu_own_atapi_drive dos_bochs_own_atapi_drive dos_qemu_ctrl_break_during_scan
                       dos_qemu_ctrl_c_during_scan dos_qemu_ctrl_c_behind_a_key dos_qemu_timer_rate_as_found
                       dos_bochs_timer_rate_as_found
                       dos_qemu_resident_hook_lets_ticks_in dos_bochs_resident_hook_lets_ticks_in
                       dos_qemu_irq0_mask_as_found dos_bochs_irq0_mask_as_found
                       dos_dosboxx_no_drive dos_dosboxx_own_cdrom dos_dosboxx_emm386_refused dos_dosboxx_ctrl_c
                       dos_dosboxx_ctrl_c_behind_a_key
                       PROPERTIES ENVIRONMENT "${DOSTEST_ENV}" TIMEOUT 300)
endif()
