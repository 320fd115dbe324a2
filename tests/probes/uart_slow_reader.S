/*
 * Probe: a console driver that reads too late. UART0 (8N1, FIFOs off,
 * polled) is left alone for about 0.3 s, then every byte received is sent
 * back, and a '!' for each overrun UERSTAT shows. Bytes typed at the start
 * all come back when they wait for room; at the line's rate all but the
 * first are lost while nobody reads.
 */
#include "probe.inc"

        .equ UART0,     0x01D00000
        .equ ULCON,     0x00
        .equ UCON,      0x04
        .equ UTRSTAT,   0x10
        .equ UERSTAT,   0x14
        .equ UTXH,      0x20
        .equ URXH,      0x24
        .equ UBRDIV,    0x28

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r0, =UART0
        mov     r1, #3
        str     r1, [r0, #ULCON]
        mov     r1, #7
        str     r1, [r0, #UBRDIV]
        mov     r1, #5
        str     r1, [r0, #UCON]
        ldr     r2, =200000             @ from SDRAM uncached: some 0.3 s
1:      subs    r2, r2, #1
        bne     1b
2:      ldr     r1, [r0, #UERSTAT]
        tst     r1, #1
        movne   r3, #'!'
        blne    putc
        ldr     r1, [r0, #UTRSTAT]
        tst     r1, #1
        beq     2b
        ldrb    r3, [r0, #URXH]
        bl      putc
        b       2b

/* r3 out on UART0 (r0 its base) once the transmit holding register is empty. */
putc:
        ldr     r1, [r0, #UTRSTAT]
        tst     r1, #0x2
        beq     putc
        str     r3, [r0, #UTXH]
        bx      lr

        .ltorg
        probe_common
