/* SPDX-License-Identifier: MIT */
/* FWTOOL.EXE: a 64-byte MZ header written by this script, the code segment, then the data segment.
   Code and data are each linked at offset 0 of their own segment (small model); the uninitialised data,
   the interrupt stack and the main stack follow the data in memory but not in the file. DOS gives the
   program exactly what it needs (minimum = maximum allocation), so no shrink is needed before INT 21h 48h. */
ENTRY(_start)
STACK_SIZE = 0x3000;
ISTACK_SIZE = 0x800;

SECTIONS
{
  .mz 0 : AT(0) {
    SHORT(0x5A4D)                                   /* MZ */
    SHORT(__file_size % 512)                        /* bytes in the last page */
    SHORT((__file_size + 511) / 512)                /* pages */
    SHORT(0)                                        /* relocations: none */
    SHORT(4)                                        /* header paragraphs */
    SHORT(__extra_paras)                            /* minimum allocation */
    SHORT(__extra_paras)                            /* maximum allocation */
    SHORT(__code_paras)                             /* SS, relative to the load segment */
    SHORT(__stack_top)                              /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(_start)                                   /* IP */
    SHORT(0)                                        /* CS */
    SHORT(0x40)                                     /* relocation table */
    SHORT(0)                                        /* overlay */
    FILL(0)
    . = 0x40;
  }
  .text 0 : AT(0x40) {
    *(.startup)
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paras = __code_size / 16;
  .data 0 : AT(0x40 + __code_size) {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_file_size = SIZEOF(.data);
  __file_size = 0x40 + __code_size + __data_file_size;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    . += ISTACK_SIZE;
    __istack_top = .;
    . += STACK_SIZE;
    __stack_top = .;
  }
  __extra_paras = (__stack_top - __data_file_size + 15) / 16;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.ctors*) }
}
ASSERT(__code_size <= 0x10000, "code larger than one segment")
ASSERT(__stack_top <= 0x10000, "data and stack larger than one segment")
