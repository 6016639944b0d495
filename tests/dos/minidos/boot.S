/* SPDX-License-Identifier: MIT */
// Boot sector of the test machines' DOS: loads the loader (sectors 1..n of the boot disk) to 0000:1000h
// sector by sector with INT 13h (geometry from function 08h) and jumps to it with DL = the boot drive.
    .code16
    .section .text
    .globl _start
_start:
    jmp 1f
    nop
    .org 0x0b
    // (no BIOS parameter block: the disk carries no FAT file system)
1:  cli
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    mov $0x7c00, %sp
    sti
    mov %dl, boot_drive
    mov $0x08, %ah
    int $0x13                   // (leaves ES:DI at the diskette parameters)
    jc fail
    xor %ax, %ax
    mov %ax, %es
    and $0x3f, %cl
    mov %cl, spt
    inc %dh
    mov %dh, heads
    mov $1, %si                 // LBA
    mov $0x1000, %bx            // destination
next:
    cmp loader_sectors, %si
    ja done
    mov %si, %ax
    xor %dx, %dx
    movzbw spt, %cx
    div %cx                     // ax = track*heads+head, dx = sector-1
    mov %dl, %cl
    inc %cl
    xor %dx, %dx
    movzbw heads, %di
    div %di                     // ax = cylinder, dx = head
    mov %al, %ch
    shl $6, %ah
    or %ah, %cl
    mov %dl, %dh
    mov boot_drive, %dl
    mov $0x0201, %ax
    int $0x13
    jc fail
    add $512, %bx
    inc %si
    jmp next
done:
    mov boot_drive, %dl
    ljmp $0, $0x1000
fail:
    mov $'!', %al
    mov $0x3f8, %dx
    out %al, %dx
    cli
    hlt
boot_drive: .byte 0
spt:        .byte 0
heads:      .byte 0
    .org 0x1f0
    .globl loader_sectors
loader_sectors: .word 0          // patched by the disk builder
    .org 0x1fe
    .byte 0x55, 0xaa
