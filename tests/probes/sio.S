/*
 * Probe: the SIO, in interrupt mode and in DMA runs with BDMA0/1.
 *
 * `_start` installs the unexpected-exception handlers, makes the DMA run
 * that `cfg_run` holds the arguments of (when its SIOCON word is not 0) and
 * finishes (every interrupt masked: the SIO's and the channels' requests
 * are seen in INTPND); the test may then call:
 *  - `transfer(siocon, byte, sbrdr)`: SBRDR and SIODAT written, SIOCON
 *    written with the start bit, INTPND's SIO bit polled and cleared;
 *    returns SIODAT, the byte received;
 *  - `dma_run(siocon, itvcnt, bdisrc, bdides, bdicnt, sbrdr)`: the channel
 *    that SIOCON's mode names (10: BDMA0, 11: BDMA1) programmed with the
 *    three words, ITVCNT and SBRDR written, SIOCON written with the start bit, the
 *    channel's INTPND bit polled and cleared; returns the channel's BDCON.
 */
#include "probe.inc"

        .equ SIO,        0x01D14000
        .equ SIOCON,     0x00
        .equ SIODAT,     0x04
        .equ SBRDR,      0x08
        .equ ITVCNT,     0x0C
        .equ INTPND,     0x01E00004
        .equ I_ISPC,     0x01E00024
        .equ BDMA0,      0x01F80000
        .equ BDCON,      0x00
        .equ BDISRC,     0x04
        .equ BDIDES,     0x08
        .equ BDICNT,     0x0C
        .equ SIO_BIT,    1 << 4
        .equ START,      1 << 3

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r4, =cfg_run
        ldmia   r4, {r0-r3, r5, r6}
        cmp     r0, #0
        beq     1f
        stmfd   sp!, {r5, r6}
        bl      dma_run
        add     sp, sp, #8
1:      finish

/* transfer(r0 = SIOCON, r1 = the byte, r2 = SBRDR) -> SIODAT */
        .global transfer
transfer:
        ldr     r3, =SIO
        str     r2, [r3, #SBRDR]
        strb    r1, [r3, #SIODAT]
        orr     r0, r0, #START
        strb    r0, [r3, #SIOCON]
        ldr     r2, =INTPND
1:      ldr     r1, [r2]
        tst     r1, #SIO_BIT
        beq     1b
        ldr     r2, =I_ISPC
        mov     r1, #SIO_BIT
        str     r1, [r2]
        ldrb    r0, [r3, #SIODAT]
        bx      lr

/* dma_run(r0 = SIOCON, r1 = ITVCNT, r2 = BDISRC, r3 = BDIDES, [sp] = BDICNT,
           [sp, #4] = SBRDR) -> BDCON */
        .global dma_run
dma_run:
        stmfd   sp!, {r4-r7}
        ldr     r4, [sp, #16]
        and     r5, r0, #1              @ the channel: SIOCON's mode 10 or 11
        ldr     r6, =BDMA0
        add     r6, r6, r5, lsl #5
        str     r2, [r6, #BDISRC]
        str     r3, [r6, #BDIDES]
        str     r4, [r6, #BDICNT]
        ldr     r7, =SIO
        str     r1, [r7, #ITVCNT]
        ldr     r1, [sp, #20]
        str     r1, [r7, #SBRDR]
        orr     r0, r0, #START
        str     r0, [r7, #SIOCON]
        mov     r7, #(1 << 17)          @ BDMA0's bit; BDMA1's below it
        mov     r7, r7, lsr r5
        ldr     r2, =INTPND
1:      ldr     r1, [r2]
        tst     r1, r7
        beq     1b
        ldr     r2, =I_ISPC
        str     r7, [r2]
        ldr     r0, [r6, #BDCON]
        ldmfd   sp!, {r4-r7}
        bx      lr

        .ltorg
        probe_common

        .data
        .balign 4
        .global cfg_run
cfg_run: .word  0, 0, 0, 0, 0, 0
