/* SPDX-License-Identifier: MIT */
/* The loader: one flat binary run at 0000:1000h. */
ENTRY(_start)
SECTIONS
{
  . = 0x1000;
  .text : { *(.startup) *(.text .text.*) }
  .data : { *(.rodata .rodata.*) *(.data .data.*) }
  .bss : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  . = ALIGN(16);
  __loader_end = .;
  . = 0xF000;
  __stack_top = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(__loader_end <= 0xA000, "loader too large")
