/*
 * Probe: a second console. It writes "uart1 echo\r\n" on UART1 (8N1,
 * FIFOs off, polled), then sends back every byte UART1 receives, and runs
 * until the board stops it.
 */
#include "probe.inc"

        .equ UART1,     0x01D04000
        .equ ULCON,     0x00
        .equ UCON,      0x04
        .equ UFCON,     0x08
        .equ UTRSTAT,   0x10
        .equ UTXH,      0x20
        .equ URXH,      0x24
        .equ UBRDIV,    0x28

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r0, =UART1
        mov     r1, #0
        str     r1, [r0, #UFCON]
        mov     r1, #3
        str     r1, [r0, #ULCON]
        mov     r1, #7
        str     r1, [r0, #UBRDIV]
        mov     r1, #5
        str     r1, [r0, #UCON]
        ldr     r4, =banner
1:      ldrb    r3, [r4], #1
        cmp     r3, #0
        beq     2f
        bl      putc
        b       1b
2:      ldr     r1, [r0, #UTRSTAT]      @ a byte received: back it goes
        tst     r1, #1
        beq     2b
        ldrb    r3, [r0, #URXH]
        bl      putc
        b       2b

/* r3 out on UART1 (r0 its base) once the transmit holding register is empty. */
putc:
        ldr     r1, [r0, #UTRSTAT]
        tst     r1, #0x2
        beq     putc
        str     r3, [r0, #UTXH]
        bx      lr

        .ltorg
banner: .asciz  "uart1 echo\r\n"
        .balign 4

        probe_common
