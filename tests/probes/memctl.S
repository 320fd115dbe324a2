/*
 * Probe: the memory controller's registers as the firmware sees them, and
 * bank 0's access time following BANKCON0.
 *
 *  - BWSCON's low bits read the board's pins whatever is written: ENDIAN 0
 *    (little-endian), DW0 01 (the 16-bit boot flash), bit 3 reserved;
 *  - BANKCON1 keeps its 15 bits only;
 *  - 64 word loads from the boot flash (bank 0, 16 bits: two transfers a
 *    word) timed with PWM timer 4 (mclk / 2) under Tacc 6 clocks (BANKCON0
 *    0x400, the boot ROM's setting) and Tacc 14 (0x700, the reset value):
 *    the difference is 64 * 2 * 8 cycles, 512 ticks.
 */
#include "probe.inc"

        .equ BWSCON,     0x01C80000
        .equ BANKCON0,   0x01C80004
        .equ BANKCON1,   0x01C80008
        .equ PWM,        0x01D50000
        .equ TCFG0,      PWM + 0x00
        .equ TCFG1,      PWM + 0x04
        .equ TCON,       PWM + 0x08
        .equ TCNTB4,     PWM + 0x3C
        .equ TCNTO4,     PWM + 0x44

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected

        ldr     r0, =BWSCON
        ldr     r4, [r0]
        ldr     r1, =0x1111111D
        str     r1, [r0]
        ldr     r2, [r0]
        store   r2, bwscon_pins
        str     r4, [r0]

        ldr     r0, =BANKCON1
        mvn     r1, #0
        str     r1, [r0]
        ldr     r2, [r0]
        store   r2, bankcon1_bits
        ldr     r1, =0x700
        str     r1, [r0]

        @ timer 4: prescaler 0, divider 1/2, auto-reload from 0xFFFF
        ldr     r0, =TCFG0
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TCFG1
        str     r1, [r0]
        ldr     r0, =TCNTB4
        ldr     r1, =0xFFFF
        str     r1, [r0]
        ldr     r0, =TCON
        mov     r1, #(1 << 23) | (1 << 21)
        str     r1, [r0]
        mov     r1, #(1 << 23) | (1 << 20)
        str     r1, [r0]

        ldr     r7, =BANKCON0
        ldr     r1, =0x400
        str     r1, [r7]
        bl      measure
        mov     r8, r0
        ldr     r1, =0x700
        str     r1, [r7]
        bl      measure
        sub     r0, r0, r8
        store   r0, tacc14_minus_tacc6
        ldr     r1, =0x400
        str     r1, [r7]
        finish

/* r0 <- ticks of timer 4 over 64 word loads from the boot flash. The
   interval between the two reads of TCNTO4 is an even number of cycles,
   so its ticks do not depend on where the timer's clock stands. */
measure:
        stmfd   sp!, {r4-r6, lr}
        ldr     r4, =TCNTO4
        mov     r3, #0
        mov     r1, #1
        ldr     r5, [r4]
        mul     r0, r1, r1              @ 3 cycles: the interval an even number of cycles
        .rept   64
        ldr     r2, [r3]
        .endr
        ldr     r6, [r4]
        sub     r0, r5, r6
        ldr     r1, =0xFFFF
        and     r0, r0, r1
        ldmfd   sp!, {r4-r6, lr}
        bx      lr
        .ltorg

        probe_common

        .data
        .balign 4
        result  bwscon_pins
        result  bankcon1_bits
        result  tacc14_minus_tacc6
