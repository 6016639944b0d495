/* SPDX-License-Identifier: MIT */
/* TICKHOOK.EXE, KEYWAIT.EXE, IRQ0MASK.EXE: a 32-byte MZ header, then code and data in one segment linked
   at offset 0, then a stack. */
ENTRY(_start)
SECTIONS
{
  .mz 0 : AT(0) {
    SHORT(0x5A4D)
    SHORT(__file_size % 512)
    SHORT((__file_size + 511) / 512)
    SHORT(0)                        /* relocations */
    SHORT(2)                        /* header paragraphs */
    SHORT(__extra_paras)
    SHORT(__extra_paras)
    SHORT(0)                        /* SS */
    SHORT(__stack_top)              /* SP */
    SHORT(0)
    SHORT(_start)                   /* IP */
    SHORT(0)                        /* CS */
    SHORT(0x1C)
    SHORT(0)
    FILL(0)
    . = 0x20;
  }
  .text 0 : AT(0x20) { *(.text .text.*) *(.data .data.*) *(.rodata .rodata.*) . = ALIGN(16); }
  __image = SIZEOF(.text);
  __file_size = 0x20 + __image;
  .bss __image (NOLOAD) : { . += 0x200; __stack_top = .; }
  __extra_paras = (__stack_top - __image + 15) / 16;
  /* The PSP, the code and the stack stay. */
  __resident_paras = 0x10 + (__stack_top + 15) / 16;
  /DISCARD/ : { *(.comment) *(.note*) }
}
