/* SPDX-License-Identifier: MIT */
// KEYWAIT.EXE: says so on the console and waits until a key is in the BIOS keyboard buffer, leaving it
// there for the next program (the test machines type a key while it waits).
    .code16
    .text
    .globl _start
_start:
    movw %cs, %ax
    movw %ax, %ds
    movw $msg_waiting, %dx
    movb $0x09, %ah
    int $0x21
1:  movb $0x01, %ah
    int $0x16
    jnz 2f
    sti
    hlt
    jmp 1b
2:  movw $0x4c00, %ax
    int $0x21

msg_waiting:
    .ascii "waiting for a key\r\n$"
