/*
 * Probe: the processor clock MCLK in its modes, measured against the RTC.
 *
 * The test sets `cfg_locktime`, `cfg_pllcon` (0: PLLCON left as at reset),
 * `cfg_clkslow` and `cfg_prescaler`; the probe writes LOCKTIME, PLLCON and
 * CLKSLOW in that order, runs PWM timer 0 at mclk / (prescaler + 1) / 2
 * (auto-reload from 0xFFFF) and counts its ticks between two RTC ticks
 * (1/128 s, from the RTC's own crystal): res_ticks = MCLK / (2 (prescaler
 * + 1)) / 128. Then it writes PLLCON again with the value it holds and
 * counts the timer ticks across that write: res_relock.
 */
#include "probe.inc"

        .equ INTPND,    0x01E00004
        .equ I_ISPC,    0x01E00024
        .equ PLLCON,    0x01D80000
        .equ CLKSLOW,   0x01D80008
        .equ LOCKTIME,  0x01D8000C
        .equ TCFG0,     0x01D50000
        .equ TCFG1,     0x01D50004
        .equ TCON,      0x01D50008
        .equ TCNTB0,    0x01D5000C
        .equ TCNTO0,    0x01D50014
        .equ TICNT,     0x01D7008C
        .equ B_TICK,    1 << 20

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r0, =LOCKTIME
        ldr     r1, =cfg_locktime
        ldr     r1, [r1]
        str     r1, [r0]
        ldr     r1, =cfg_pllcon
        ldr     r1, [r1]
        cmp     r1, #0
        ldrne   r0, =PLLCON
        strne   r1, [r0]
        ldr     r0, =CLKSLOW
        ldr     r1, =cfg_clkslow
        ldr     r1, [r1]
        str     r1, [r0]

        @ timer 0: the prescaler asked for, 1/2, auto-reload from 0xFFFF
        ldr     r0, =TCFG0
        ldr     r1, =cfg_prescaler
        ldr     r1, [r1]
        str     r1, [r0]
        ldr     r0, =TCFG1
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TCNTB0
        ldr     r1, =0xFFFF
        str     r1, [r0]
        ldr     r0, =TCON
        mov     r1, #0xA                @ auto-reload, manual update
        str     r1, [r0]
        mov     r1, #0x9                @ auto-reload, start
        str     r1, [r0]
        @ the RTC tick at 128 Hz
        ldr     r0, =TICNT
        mov     r1, #0x80
        str     r1, [r0]

        bl      next_tick
        ldr     r0, =TCNTO0
        ldr     r4, [r0]
        bl      next_tick
        ldr     r0, =TCNTO0
        ldr     r5, [r0]
        sub     r0, r4, r5
        ldr     r1, =0xFFFF
        and     r0, r0, r1
        store   r0, ticks

        @ PLLCON written again with its own value
        ldr     r2, =PLLCON
        ldr     r3, [r2]
        ldr     r0, =TCNTO0
        ldr     r4, [r0]
        str     r3, [r2]
        ldr     r5, [r0]
        sub     r0, r4, r5
        and     r0, r0, r1
        store   r0, relock

        ldr     r0, =TICNT
        mov     r1, #0
        str     r1, [r0]
        finish

/* Waits for the next RTC tick (its pending bit), then clears it. */
next_tick:
        ldr     r0, =I_ISPC
        mov     r1, #B_TICK
        str     r1, [r0]
        ldr     r0, =INTPND
1:      ldr     r1, [r0]
        tst     r1, #B_TICK
        beq     1b
        ldr     r0, =I_ISPC
        mov     r1, #B_TICK
        str     r1, [r0]
        bx      lr

        probe_common

        .data
        .balign 4
        .global cfg_locktime, cfg_pllcon, cfg_clkslow, cfg_prescaler
cfg_locktime:  .word 0xFFF
cfg_pllcon:    .word 0
cfg_clkslow:   .word 0x9
cfg_prescaler: .word 0
        result ticks
        result relock
