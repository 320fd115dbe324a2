/*
 * Probe: UART1 receiving from the host. The test sets `cfg_ufcon` and
 * `cfg_ucon` (and `cfg_ulcon`, 8N1 by default) before the run; the probe
 * sets UART1 up with them (UBRDIV 7, FIFOs reset, interrupts masked and
 * cleared), writes 1 to
 * `ready` and waits, without touching the UART, until the test writes
 * `go`: meanwhile the host's bytes arrive, the interrupts pend and the
 * test reads their times. Then it stores UFSTAT, UERSTAT twice (a read
 * clears it), INTPND's URXD1 and UERR01 bits, and reads the receive FIFO
 * empty: how many bytes, the last one, and the first 16 into `bytes`.
 */
#include "probe.inc"

        .equ UART1,     0x01D04000
        .equ ULCON,     0x00
        .equ UCON,      0x04
        .equ UFCON,     0x08
        .equ UERSTAT,   0x14
        .equ UFSTAT,    0x18
        .equ URXH,      0x24
        .equ UBRDIV,    0x28
        .equ INTPND,    0x01E00004
        .equ I_ISPC,    0x01E00024

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r10, =UART1
        ldr     r1, =cfg_ulcon
        ldr     r1, [r1]
        str     r1, [r10, #ULCON]
        mov     r1, #7
        str     r1, [r10, #UBRDIV]
        ldr     r1, =cfg_ufcon
        ldr     r1, [r1]
        orr     r1, r1, #6
        str     r1, [r10, #UFCON]
        ldr     r1, =cfg_ucon
        ldr     r1, [r1]
        str     r1, [r10, #UCON]
        ldr     r0, =I_ISPC
        ldr     r1, =0x03FFFFFF
        str     r1, [r0]
        ldr     r0, =ready
        mov     r1, #1
        str     r1, [r0]
        ldr     r0, =go
1:      ldr     r1, [r0]
        cmp     r1, #0
        beq     1b

        ldr     r1, [r10, #UFSTAT]
        store   r1, ufstat
        ldr     r1, [r10, #UERSTAT]
        store   r1, uerstat
        ldr     r1, [r10, #UERSTAT]
        store   r1, uerstat_again
        ldr     r0, =INTPND
        ldr     r1, [r0]
        ldr     r2, =((1 << 6) | (1 << 14))
        and     r1, r1, r2
        store   r1, pending
        mov     r4, #0
        mov     r5, #0
        ldr     r2, =0x10F
        ldr     r6, =bytes
2:      ldr     r1, [r10, #UFSTAT]
        tst     r1, r2
        beq     3f
        ldrb    r5, [r10, #URXH]
        cmp     r4, #16
        strblo  r5, [r6, r4]
        add     r4, r4, #1
        b       2b
3:
        store   r4, got
        store   r5, last
        finish

        .ltorg
        probe_common

        .data
        .balign 4
        .global cfg_ufcon, cfg_ucon, cfg_ulcon, ready, go, bytes
cfg_ufcon:      .word 1
cfg_ucon:       .word 1
cfg_ulcon:      .word 3
bytes:          .space 16
ready:          .word 0
go:             .word 0
        result  ufstat
        result  uerstat
        result  uerstat_again
        result  pending
        result  got
        result  last
