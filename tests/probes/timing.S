/*
 * Probe: where code runs from changes how fast it runs.
 *
 * One loop (four instructions a pass, ITERATIONS passes) is timed with PWM
 * timer 4 (mclk / 2, counting down from 0xFFFF) from
 *  - SDRAM, cache off (16-bit bus: an ARM instruction takes two fetches),
 *  - the internal SRAM at 0x10000000, cache off (32 bits wide, one cycle),
 *  - SDRAM in Thumb state, cache off (one fetch an instruction),
 *  - SDRAM with the 8 KB cache on (SYSCFG = 0x6).
 * Each result is the timer ticks of one call, the same call and return
 * around every loop. The board starts with the cache's tags invalid, so the
 * probe does not clear the tag RAM before turning the cache on.
 */
#include "probe.inc"

        .equ SYSCFG,     0x01C00000
        .equ PWM,        0x01D50000
        .equ TCFG0,      PWM + 0x00
        .equ TCFG1,      PWM + 0x04
        .equ TCON,       PWM + 0x08
        .equ TCNTB4,     PWM + 0x3C
        .equ TCNTO4,     PWM + 0x44
        .equ SRAM,       0x10000000
        .equ ITERATIONS, 256

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected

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
        mov     r1, #(1 << 23) | (1 << 21)      @ auto-reload, manual update
        str     r1, [r0]
        mov     r1, #(1 << 23) | (1 << 20)      @ auto-reload, start
        str     r1, [r0]

        @ the cache off: the internal SRAM is memory
        ldr     r0, =SYSCFG
        mov     r1, #0x0
        str     r1, [r0]

        @ a copy of the ARM loop in the internal SRAM
        ldr     r0, =arm_loop
        ldr     r1, =SRAM
        ldr     r3, =arm_loop_end
1:      ldr     r2, [r0], #4
        str     r2, [r1], #4
        cmp     r0, r3
        blo     1b

        ldr     r2, =arm_loop
        bl      measure
        store   r0, arm_sdram
        ldr     r2, =SRAM
        bl      measure
        store   r0, arm_sram
        ldr     r2, =thumb_loop + 1
        bl      measure
        store   r0, thumb_sdram

        @ the 8 KB cache on
        ldr     r0, =SYSCFG
        mov     r1, #0x6
        str     r1, [r0]
        ldr     r2, =arm_loop
        bl      measure
        store   r0, arm_sdram_cached

        @ the cache off again, as at reset
        ldr     r0, =SYSCFG
        mov     r1, #0x1
        str     r1, [r0]
        finish

/* r0 <- ticks of timer 4 during a call of the loop at r2 (bit 0: Thumb). */
measure:
        stmfd   sp!, {r4-r6, lr}
        ldr     r4, =TCNTO4
        ldr     r0, =ITERATIONS
        ldr     r5, [r4]
        mov     lr, pc
        bx      r2
        ldr     r6, [r4]
        sub     r0, r5, r6
        ldr     r1, =0xFFFF
        and     r0, r0, r1
        ldmfd   sp!, {r4-r6, lr}
        bx      lr
        .ltorg

/* The loop: r0 passes. Position-independent (copied to the SRAM). */
        .balign 16
arm_loop:
1:      add     r1, r1, r0
        eor     r3, r3, r1
        subs    r0, r0, #1
        bne     1b
        bx      lr
arm_loop_end:

        .thumb
        .balign 16
thumb_loop:
1:      adds    r1, r1, r0
        eors    r3, r1
        subs    r0, #1
        bne     1b
        bx      lr
        .balign 4
        .arm

        probe_common

        .data
        .balign 4
        result  arm_sdram
        result  arm_sram
        result  thumb_sdram
        result  arm_sdram_cached
