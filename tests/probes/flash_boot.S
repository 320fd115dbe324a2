/*
 * Probe: an image linked for the boot flash, booting from it at reset with
 * no boot ROM before it (flash_boot.ld: code at 0, results in SDRAM).
 *
 * It reads the memory controller's reset values, then runs a routine copied
 * to the internal SRAM (the flash cannot be read for code while in its ID
 * mode) that reads the flash's software ID and leaves the mode, and reads
 * its own reset vector again from the flash. It ends in a loop at `idle`.
 */
        .syntax unified
        .equ BWSCON,     0x01C80000
        .equ BANKCON0,   0x01C80004
        .equ BANKCON6,   0x01C8001C
        .equ REFRESH,    0x01C80024
        .equ SRAM,       0x10000000
        .equ SRAM_TOP,   0x10002000
        .equ DONE_MAGIC, 0x600DF00D

        .macro store reg, name
        ldr     r12, =res_\name
        str     \reg, [r12]
        .endm

        .section .text.start
        .arm
        .global _start
_start:
        b       reset
        .rept   7
        b       .
        .endr

reset:
        ldr     sp, =SRAM_TOP
        ldr     r0, =BWSCON
        ldr     r1, [r0]
        store   r1, bwscon
        ldr     r0, =BANKCON0
        ldr     r1, [r0]
        store   r1, bankcon0
        ldr     r0, =BANKCON6
        ldr     r1, [r0]
        store   r1, bankcon6
        ldr     r0, =REFRESH
        ldr     r1, [r0]
        store   r1, refresh

        @ the ID routine into the SRAM, and called there
        ldr     r0, =read_id
        ldr     r1, =SRAM
        ldr     r3, =read_id_end
1:      ldr     r2, [r0], #4
        str     r2, [r1], #4
        cmp     r0, r3
        blo     1b
        ldr     r2, =SRAM
        mov     lr, pc
        bx      r2
        store   r0, id_manufacturer
        store   r1, id_device
        mov     r0, #0
        ldr     r1, [r0]
        ldr     r2, =0xEA000006         @ b reset
        cmp     r1, r2
        moveq   r1, #1
        movne   r1, #0
        store   r1, vector_after_exit

        ldr     r0, =DONE_MAGIC
        ldr     r1, =done
        str     r0, [r1]
        .global idle
idle:   b       idle
        .ltorg

/* r0 <- manufacturer, r1 <- device; position-independent. */
read_id:
        mov     r3, #0xAA00
        orr     r3, r3, #0xAA           @ word 0x5555
        mov     r2, #0x5500
        orr     r2, r2, #0x54           @ word 0x2AAA
        mov     r12, #0xAA
        strh    r12, [r3]
        mov     r12, #0x55
        strh    r12, [r2]
        mov     r12, #0x90
        strh    r12, [r3]
        mov     r12, #0
        ldrh    r0, [r12]
        ldrh    r1, [r12, #2]
        mov     r2, #0xF0
        strh    r2, [r12]
        bx      lr
read_id_end:

        .data
        .balign 4
        .global done
done:   .word   0
        .irp    name, bwscon, bankcon0, bankcon6, refresh, id_manufacturer, id_device, vector_after_exit
        .global res_\name
res_\name: .word 0xDEADBEEF
        .endr
