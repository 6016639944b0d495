/* SPDX-License-Identifier: MIT */
// Entry of the test machines' DOS loader (linked at 0000:1000h, one segment with base 0 for code, data
// and stack, so the C++ code's pointers are linear addresses) and its INT 21h / INT 20h doors.
    .code16
    .section .startup, "ax"
    .globl _start
_start:
    cli
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    mov $__stack_top, %esp
    cld
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    sti
    movzbl %dl, %eax
    push %eax
    // Big real mode for DS and ES: the loader copies to and from any memory below 1 MiB.
    calll BigReal
    calll LoaderMain
    cli
    hlt

    .text
    .balign 8
gdt:
    .quad 0
    .quad 0x008f92000000ffff
gdtr:
    .word 15
    .long gdt
    .globl BigReal
BigReal:
    pushf
    cli
    pushl %eax
    pushl %ebx
    push %ds
    push %es
    lgdtl %cs:gdtr
    mov %cr0, %eax
    or $1, %al
    mov %eax, %cr0
    jmp 1f
1:  mov $8, %bx
    mov %bx, %ds
    mov %bx, %es
    and $0xfe, %al
    mov %eax, %cr0
    jmp 2f
2:  pop %es
    pop %ds
    popl %ebx
    popl %eax
    popf
    retl

// INT 21h: the caller's registers go to gCall (layout of CallRegs in loader.cpp), Dos21 serves them on
// the loader's stack, and they come back (with the carry flag) to the caller. When Dos21 saw a Ctrl-C,
// INT 23h is raised with the caller's registers on the caller's stack first; a handler that returns
// (IRET) lets the call complete. INT 23h as this DOS leaves it ends the program.
    .globl Int21Entry, Int20Entry, Int23Entry
Int23Entry:
    mov $0x4c00, %ax
    int $0x21
Int20Entry:
    xor %ax, %ax
    mov $0x4c, %ah
Int21Entry:
    pushw %ds
    pushw %ax
    xor %ax, %ax
    mov %ax, %ds
    popw %ax
    movl %eax, gCall + 0
    movl %ebx, gCall + 4
    movl %ecx, gCall + 8
    movl %edx, gCall + 12
    movl %esi, gCall + 16
    movl %edi, gCall + 20
    popw %ax
    movw %ax, gCall + 24        // ds
    movw %es, %ax
    movw %ax, gCall + 26
    movl %esp, saved_esp
    movw %ss, saved_ss
    xor %ax, %ax
    mov %ax, %es
    mov %ax, %ss
    mov $__stack_top - 0x400, %esp
    sti
    cld
    calll Dos21
    cli
    lssl saved_esp, %esp
    // the flags image the IRET takes: carry from gCall
    pushw %bp
    mov %sp, %bp
    andw $0xfffe, 6(%bp)
    movw gCall + 28, %ax
    andw $1, %ax
    orw %ax, 6(%bp)
    popw %bp
    movw gCall + 26, %ax
    movw %ax, %es
    movl gCall + 4, %ebx
    movl gCall + 8, %ecx
    movl gCall + 12, %edx
    movl gCall + 16, %esi
    movl gCall + 20, %edi
    movl gCall + 0, %eax
    pushw gCall + 24
    popw %ds
    cmpb $0, %cs:gRaise23
    jne 1f
    iret
1:  movb $0, %cs:gRaise23
    int $0x23
    iret

    .globl RunProgram
// void RunProgram(uint32_t csip, uint32_t sssp, uint16_t psp): never returns (the program ends with 4Ch).
RunProgram:
    movl 4(%esp), %eax
    movl %eax, prog_csip
    movl 8(%esp), %eax
    movl 12(%esp), %ebx
    cli
    movw %ax, %sp
    shr $16, %eax
    movw %ax, %ss
    movzwl %sp, %esp
    movw %bx, %ds
    movw %bx, %es
    sti
    xor %eax, %eax
    xor %ebx, %ebx
    xor %ecx, %ecx
    xor %edx, %edx
    xor %esi, %esi
    xor %edi, %edi
    xor %ebp, %ebp
    ljmpw *%cs:prog_csip

    .balign 4
prog_csip: .long 0
saved_esp: .long 0
saved_ss:  .word 0
