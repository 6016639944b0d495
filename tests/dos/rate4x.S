/* SPDX-License-Identifier: MIT */
// RATE4X.EXE: a resident program that runs the timer at four times its standard rate, as programs that
// want a finer clock do: it sets channel 0 to divisor 16384 (mode 2, 72.8 Hz), hooks INT 08h, counts
// every tick for itself and hands every fourth one to the handler it replaced (the BIOS time of day keeps
// its 18.2 Hz); the others it acknowledges itself. It stays resident; run again, it finds itself through
// the vector and prints its own tick count and the BIOS ticks it handed on.
    .code16
    .text
    .globl _start
entry08:
    jmp 1f
signature:
    .ascii "RATE4X.."
old08:  .long 0
ticks:  .long 0              // every tick of the fast rate
passed: .long 0              // ticks handed to the replaced handler
1:  incl %cs:ticks
    testb $3, %cs:ticks
    jnz 2f
    incl %cs:passed
    ljmpw *%cs:old08
2:  pushw %ax
    movb $0x20, %al
    outb %al, $0x20
    popw %ax
    iret

_start:
    movw %cs, %ax
    movw %ax, %ds
    movw $0x3508, %ax
    int $0x21
    cmpl $0x45544152, %es:2(%bx)    // "RATE"
    jne .Linstall
    cmpl $0x2e2e5834, %es:6(%bx)    // "4X.."
    je .Lreport
.Linstall:
    movw %bx, old08
    movw %es, old08 + 2
    cli
    movw $0x2508, %ax
    movw $entry08, %dx
    int $0x21
    movb $0x34, %al                 // channel 0, low then high byte, mode 2, binary
    outb %al, $0x43
    xorb %al, %al
    outb %al, $0x40
    movb $0x40, %al                 // 4000h = 16384
    outb %al, $0x40
    sti
    movw $msg_installed, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x3100, %ax
    movw $__resident_paras, %dx
    int $0x21

.Lreport:
    movl %es:(ticks - entry08)(%bx), %eax
    movw $num_ticks, %di
    call Decimal
    movl %es:(passed - entry08)(%bx), %eax
    movw $num_passed, %di
    call Decimal
    movw $msg_report, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c00, %ax
    int $0x21

// EAX as eight decimal digits at DS:DI.
Decimal:
    movl $10, %ecx
    addw $8, %di
    movw $8, %si
3:  xorl %edx, %edx
    divl %ecx
    addb $'0', %dl
    decw %di
    movb %dl, (%di)
    decw %si
    jnz 3b
    ret

msg_installed:
    .ascii "rate4x installed\r\n$"
msg_report:
    .ascii "rate4x: "
num_ticks:
    .ascii "00000000 ticks, "
num_passed:
    .ascii "00000000 handed on\r\n$"
