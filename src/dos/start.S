/* SPDX-License-Identifier: MIT */
// Start-up and interrupt entry points of FWTOOL.EXE (small model: code in one segment, data, heap
// pointers and stack in another, both linked at offset 0).
//
// DOS enters at _start with DS = ES = the PSP and SS:SP set from the MZ header (SS = the data segment).
// Before anything touches a 32-bit register the processor is checked with 8086 instructions only; then
// virtual-8086 mode is refused (a memory manager owns protected mode: entering it ourselves would crash
// the machine). After that the data segment registers get 4 GiB limits (big real mode), so the compiled
// code reaches all DOS memory through 32-bit offsets from the data segment's base.
    .code16

    .section .startup, "ax"
    .globl _start
_start:
    // 8086/80186: FLAGS bits 12-15 always read as ones.
    pushf
    pop %ax
    mov %ax, %cx
    and $0x0fff, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    cmp $0xf000, %ax
    je .Lold_cpu
    // 80286 in real mode: bits 12-15 always read as zeros.
    mov %cx, %ax
    or $0xf000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %cx
    popf
    test $0xf000, %ax
    jz .Lold_cpu
    // A 386 or later: PE already set means virtual-8086 mode under a memory manager or multitasker.
    smsw %ax
    test $1, %al
    jnz .Lv86

    cli
    mov %ss, %ax
    mov %ax, %cs:dgroup_seg
    mov %es, %bx
    mov %ax, %ds
    mov %ax, %es
    movzwl %sp, %esp
    sti
    cld
    // Zero the uninitialised data (the stack lies above it).
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    mov %bx, gPspSeg
    mov %cs, %ax
    mov %ax, gCodeSeg
    mov %ds, %ax
    mov %ax, gDataSeg
    // Linear base of the descriptor table, for LGDT.
    mov %cs, %ax
    movzwl %ax, %eax
    shl $4, %eax
    add $gdt, %eax
    mov %eax, %cs:gdtr + 2
    calll BigRealEnter
    xor %ebp, %ebp
    calll DosMain
    mov $0x4c, %ah
    int $0x21

.Lold_cpu:
    mov $msg_old_cpu, %dx
    jmp .Lrefuse
.Lv86:
    mov $msg_v86, %dx
.Lrefuse:
    push %cs
    pop %ds
    mov $0x09, %ah
    int $0x21
    mov $0x4c01, %ax
    int $0x21

msg_old_cpu:
    .ascii "FWTOOL.EXE needs an 80386 or later processor.\r\n$"
msg_v86:
    .ascii "FWTOOL.EXE cannot run in virtual-8086 mode: a memory manager (EMM386, QEMM) or a\r\n"
    .ascii "multitasker is loaded. Start DOS without it (clean boot) and run FWTOOL.EXE again.\r\n$"

    .text
    // Variables kept in the code segment: interrupt entries find them through CS whatever DS holds.
    .balign 4
    .globl dgroup_seg
dgroup_seg:
    .word 0
    .word 0
saved_esp:
    .long 0
saved_ss:
    .word 0
    .word 0
int21_block:
    .long 0
timer_busy:
    .byte 0
    .balign 8
gdt:
    .quad 0
    .quad 0x008f92000000ffff      // data, base 0, limit 4 GiB (page granular), writable
gdtr:
    .word 15
    .long 0
    .globl gOld08, gOld0D, gOld1B, gOld23, gOld24
gOld08: .long 0
gOld0D: .long 0
gOld1B: .long 0
gOld23: .long 0
gOld24: .long 0
    .globl gGpCured
gGpCured: .long 0             // limit faults cured by entering big real mode again
gp_ip:  .word 0
gp_cs:  .word 0
gp_repeats: .word 0

// void BigRealEnter() (every register kept): DS, ES, FS and GS get base 0 / 4 GiB limits in their hidden descriptors and are
// then loaded again with their real-mode values (which keeps the limits). CS and SS keep 64 KiB.
    .globl BigRealEnter
BigRealEnter:
    pushf
    cli
    pushl %eax
    pushl %ebx
    push %ds
    push %es
    push %fs
    push %gs
    lgdtl %cs:gdtr
    mov %cr0, %eax
    or $1, %al
    mov %eax, %cr0
    jmp 1f
1:  mov $8, %bx
    mov %bx, %ds
    mov %bx, %es
    mov %bx, %fs
    mov %bx, %gs
    and $0xfe, %al
    mov %eax, %cr0
    jmp 2f
2:  pop %gs
    pop %fs
    pop %es
    pop %ds
    popl %ebx
    popl %eax
    popf
    retl

// void DosInt21(DosRegs* r): INT 21h with the registers of *r (DS and ES included), results back in
// *r (flags too); big real mode is entered again afterwards (a DOS or resident program's service may
// have run in protected mode).
// Layout of DosRegs: eax 0, ebx 4, ecx 8, edx 12, esi 16, edi 20, ds 24, es 26, flags 28.
    .globl DosInt21
DosInt21:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %eax
    movl %eax, %cs:int21_block       // the block's offset, read back after the call
    movw 26(%eax), %dx
    movw %dx, %es
    pushw 24(%eax)
    movl 4(%eax), %ebx
    movl 8(%eax), %ecx
    movl 12(%eax), %edx
    movl 16(%eax), %esi
    movl 20(%eax), %edi
    movl 0(%eax), %eax
    popw %ds
    int $0x21
    pushf
    pushw %ds
    pushl %eax
    movw %cs:dgroup_seg, %ax
    movw %ax, %ds
    movl %cs:int21_block, %eax
    movl %ebx, 4(%eax)
    movl %ecx, 8(%eax)
    movl %edx, 12(%eax)
    movl %esi, 16(%eax)
    movl %edi, 20(%eax)
    movw %es, %dx
    movw %dx, 26(%eax)
    movl %eax, %ebx
    popl %eax
    movl %eax, 0(%ebx)
    popw %ax
    movw %ax, 24(%ebx)
    popw %ax
    movw %ax, 28(%ebx)
    movw %ds, %ax
    movw %ax, %es
    calll BigRealEnter
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

// INT 08h entry: saves every register, loads the program's segments, runs the C++ handler kept in
// gTimerTarget on a stack of its own and returns from the interrupt. A tick that comes while that runs
// (a handler it chains to may let interrupts in and acknowledge the controller before it returns) finds
// the saved stack pointer and the interrupt stack in use: on the stack it came on, it is acknowledged
// and counted in nested_count, which the handler adds to its ticks when the chained handler returns.
// Passing it on instead would hand the BIOS one of its own ticks for every millisecond tick.
    .globl TimerEntry
TimerEntry:
    cmpb $0, %cs:timer_busy
    jne .Lnested_tick
    movb $1, %cs:timer_busy
    pushal
    pushw %ds
    pushw %es
    movw %cs:dgroup_seg, %ax
    movw %ax, %ds
    movw %ax, %es
    movl %esp, %cs:saved_esp
    movw %ss, %cs:saved_ss
    movw %ax, %ss
    movl $__istack_top, %esp
    cld
    calll *gTimerTarget
    cli
    lssl %cs:saved_esp, %esp
    popw %es
    popw %ds
    popal
    movb $0, %cs:timer_busy
    iret
.Lnested_tick:
    pushw %ax
    pushw %ds
    movw %cs:dgroup_seg, %ax
    movw %ax, %ds
    addl $1, nested_count
    movb $0x20, %al
    outb %al, $0x20
    popw %ds
    popw %ax
    iret

// void ChainOld08(): the replaced INT 08h handler, called as an interrupt (flags pushed first).
    .globl ChainOld08
ChainOld08:
    pushf
    lcallw *%cs:gOld08
    retl

// INT 0Dh entry. The vector is shared by IRQ 5 and the general-protection fault, which in real mode is
// raised by an access past a segment limit: a service that ran in protected mode took the 4 GiB limits
// away. When IRQ 5 is in service at the master controller the interrupt is passed on; otherwise big real
// mode is entered again and the faulting instruction retried. A fault that repeats at one place without
// progress is fatal: the program ends through the exit that restores the machine.
    .globl GpEntry
GpEntry:
    pushw %ax
    movb $0x0b, %al
    outb %al, $0x20
    inb $0x20, %al
    testb $0x20, %al
    popw %ax
    jz 1f
    ljmpw *%cs:gOld0D
1:  pushw %bp
    movw %sp, %bp
    pushw %ax
    movw 2(%bp), %ax
    cmpw %cs:gp_ip, %ax
    jne 2f
    movw 4(%bp), %ax
    cmpw %cs:gp_cs, %ax
    jne 2f
    incw %cs:gp_repeats
    cmpw $8, %cs:gp_repeats
    ja 3f
    jmp 4f
2:  movw 2(%bp), %ax
    movw %ax, %cs:gp_ip
    movw 4(%bp), %ax
    movw %ax, %cs:gp_cs
    movw $0, %cs:gp_repeats
4:  popw %ax
    popw %bp
    incl %cs:gGpCured
    calll BigRealEnter
    iret
3:  movw %cs:dgroup_seg, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $__istack_top, %esp
    sti
    cld
    calll DosFatalFault

// INT 1Bh (Ctrl-Break from the keyboard: 1) and INT 23h (Ctrl-C seen by DOS, which has echoed "^C"
// already: 2): only noted here; the program decides at its next port access, step or console write
// whether it may end (never while a drive is updating). Returning by IRET tells DOS to carry on.
    .globl BreakEntry, DosBreakEntry
BreakEntry:
    pushw %ax
    movb $1, %al
    jmp 1f
DosBreakEntry:
    pushw %ax
    movb $2, %al
1:  pushw %ds
    pushw %cs:dgroup_seg
    popw %ds
    movb %al, gBreakPending
    popw %ds
    popw %ax
    iret

// INT 24h (critical error, e.g. a floppy that is not ready): fail the call instead of asking
// Abort, Retry, Ignore; the read then reports an error like any other.
    .globl CriticalEntry
CriticalEntry:
    movb $3, %al
    iret
