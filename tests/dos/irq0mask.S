/* SPDX-License-Identifier: MIT */
// IRQ0MASK.EXE: turns the master interrupt controller's mask bit for IRQ 0 (the timer) over, masked when
// it was open and open when it was masked, and says which it is now. The test machines run it before
// FWTOOL.EXE so that the program finds the timer line masked, and again afterwards.
    .code16
    .text
    .globl _start
_start:
    movw %cs, %ax
    movw %ax, %ds
    cli
    inb $0x21, %al
    xorb $0x01, %al
    outb %al, $0x21
    sti
    movw $msg_open, %dx
    testb $0x01, %al
    jz 1f
    movw $msg_masked, %dx
1:  movb $0x09, %ah
    int $0x21
    movw $0x4c00, %ax
    int $0x21

msg_masked:
    .ascii "IRQ 0 masked now\r\n$"
msg_open:
    .ascii "IRQ 0 open now\r\n$"
