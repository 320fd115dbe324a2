/*
 * Probe: the push-buttons from the command line. It writes "1" or "2" on
 * the UART0 console (8N1, polled) for every falling edge of PG6 (EINT6) or
 * PG7 (EINT7) that EXTINTPND shows, and runs until the board stops it.
 */
#include "probe.inc"

        .equ UART0,     0x01D00000
        .equ ULCON,     0x00
        .equ UCON,      0x04
        .equ UFCON,     0x08
        .equ UTRSTAT,   0x10
        .equ UTXH,      0x20
        .equ UBRDIV,    0x28
        .equ PCONE,     0x01D20028
        .equ PCONG,     0x01D20040
        .equ EXTINT,    0x01D20050
        .equ EXTINTPND, 0x01D20054

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r0, =PCONE              @ PE1 TxD0, PE2 RxD0
        mov     r1, #0x28
        str     r1, [r0]
        ldr     r0, =UART0
        mov     r1, #0
        str     r1, [r0, #UFCON]
        mov     r1, #3
        str     r1, [r0, #ULCON]
        str     r1, [r0, #UBRDIV]
        mov     r1, #5
        str     r1, [r0, #UCON]
        ldr     r0, =EXTINT             @ EINT6, EINT7: falling edge
        ldr     r1, =0x22000000
        str     r1, [r0]
        ldr     r0, =PCONG
        mov     r1, #0xF000
        str     r1, [r0]
        ldr     r4, =EXTINTPND
        ldr     r0, =UART0
        mov     r1, #0xF
        str     r1, [r4]
1:      ldr     r2, [r4]
        tst     r2, #0xC
        beq     1b
        str     r2, [r4]                @ the edges seen, cleared
        tst     r2, #0x4
        movne   r3, #'1'
        blne    putc
        tst     r2, #0x8
        movne   r3, #'2'
        blne    putc
        b       1b

/* r3 out on UART0 (r0 its base) once the transmit holding register is empty. */
putc:
        ldr     r1, [r0, #UTRSTAT]
        tst     r1, #0x2
        beq     putc
        str     r3, [r0, #UTXH]
        bx      lr

        probe_common
