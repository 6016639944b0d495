/* SPDX-License-Identifier: MIT */
// TICKHOOK.EXE: a resident INT 08h hook of the kind that lets a second tick into the handler above it.
// Run once, it hooks INT 08h and stays resident; run again, it finds itself through the vector and prints
// what it has seen. On every tick it first calls the handler it replaced (the BIOS: time of day, end of
// interrupt), and when the tick was passed on to it by a hook above (called with interrupts off), it then
// does its slow part with interrupts on: it halts until an interrupt comes, at most four times, or until
// a tick has come back down to it meanwhile. Such a tick is counted as nested; a hook above that took it
// on the stack it is still using would not survive it.
    .code16
    .text
    .globl _start
entry08:
    jmp 1f
signature:
    .ascii "TICKHOOK"
old08:  .long 0
waits:  .word 0              // slow parts run with interrupts on
nested: .word 0              // ticks that came down while a slow part ran
busy:   .byte 0
1:  pushf
    lcallw *%cs:old08
    cmpb $0, %cs:busy
    jne .Lnested
    pushw %bp
    movw %sp, %bp
    testb $0x02, 7(%bp)      // the interrupted code's IF: set for a tick straight from the controller
    popw %bp
    jnz .Ldone
    movb $1, %cs:busy
    incw %cs:waits
    pushw %ax
    pushw %cx
    movw %cs:nested, %ax
    movw $4, %cx
2:  sti
    hlt
    cli
    cmpw %cs:nested, %ax
    jne 3f
    loop 2b
3:  popw %cx
    popw %ax
    movb $0, %cs:busy
.Ldone:
    iret
.Lnested:
    incw %cs:nested
    iret

_start:
    movw %cs, %ax
    movw %ax, %ds
    movw $0x3508, %ax
    int $0x21
    cmpl $0x4b434954, %es:2(%bx)    // "TICK"
    jne .Linstall
    cmpl $0x4b4f4f48, %es:6(%bx)    // "HOOK"
    je .Lreport
.Linstall:
    movw %bx, old08
    movw %es, old08 + 2
    movw $0x2508, %ax
    movw $entry08, %dx
    int $0x21
    movw $msg_installed, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x3100, %ax
    movw $__resident_paras, %dx
    int $0x21

.Lreport:
    movw %es:(waits - entry08)(%bx), %ax
    movw $num_waits, %di
    call Decimal
    movw %es:(nested - entry08)(%bx), %ax
    movw $num_nested, %di
    call Decimal
    movw $msg_report, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c00, %ax
    int $0x21

// AX as five decimal digits at DS:DI.
Decimal:
    movw $10, %cx
    addw $5, %di
    movw $5, %si
4:  xorw %dx, %dx
    divw %cx
    addb $'0', %dl
    decw %di
    movb %dl, (%di)
    decw %si
    jnz 4b
    ret

msg_installed:
    .ascii "tick hook installed\r\n$"
msg_report:
    .ascii "tick hook: "
num_waits:
    .ascii "00000 slow parts with interrupts on, "
num_nested:
    .ascii "00000 nested ticks\r\n$"
