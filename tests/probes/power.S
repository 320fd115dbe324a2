/*
 * Probe: what keeps running in the power-saving modes, and what ends them.
 *
 * The test sets `cfg_clkcon`, the CLKCON value that enters the mode, and
 * `cfg_wake`, what is to end it besides the RTC tick: 0 nothing more, 1 the
 * RTC alarm (two seconds on), 2 EINT2 at high level on its undriven pin (a
 * request standing before the mode is entered), 3 EINT6 on a falling edge
 * (the test presses the push-button on PG6).
 *
 * Running before the mode: PWM timer 0 (mclk / 2, auto-reload from 0xFFFF),
 * the watchdog (mclk / 16, no interrupt, no reset), the LCD controller
 * (320x240, 4-bit single scan, 16 greys) and the RTC tick (128 Hz, the only
 * source unmasked, IRQ mode, the core's IRQs off: a request wakes the core
 * without being taken). Right after a tick the probe reads the counters,
 * writes cfg_clkcon and, once the core runs again, reads CLKCON, turns every
 * clock on and reads the counters again.
 * Results: res_timer (timer 0 ticks counted across the mode), res_watchdog
 * (watchdog ticks), res_lines (LCD lines sent, modulo 240), res_seconds (RTC
 * seconds passed), res_clkcon (CLKCON after), res_pending (INTPND after:
 * TICK, RTC, EINT2, EINT4567 bits).
 */
#include "probe.inc"

        .equ INTCON,    0x01E00000
        .equ INTPND,    0x01E00004
        .equ INTMSK,    0x01E0000C
        .equ I_ISPC,    0x01E00024
        .equ CLKCON,    0x01D80004
        .equ PCOND,     0x01D2001C
        .equ PCONG,     0x01D20040
        .equ EXTINT,    0x01D20050
        .equ EXTINTPND, 0x01D20054
        .equ TCFG0,     0x01D50000
        .equ TCFG1,     0x01D50004
        .equ TCON,      0x01D50008
        .equ TCNTB0,    0x01D5000C
        .equ TCNTO0,    0x01D50014
        .equ WTCON,     0x01D30000
        .equ WTDAT,     0x01D30004
        .equ WTCNT,     0x01D30008
        .equ RTCCON,    0x01D70040
        .equ RTCALM,    0x01D70050
        .equ ALMSEC,    0x01D70054
        .equ BCDSEC,    0x01D70070
        .equ TICNT,     0x01D7008C
        .equ LCDCON1,   0x01F00000
        .equ LCDCON2,   0x01F00004
        .equ LCDCON3,   0x01F00040
        .equ LCDSADDR1, 0x01F00008
        .equ LCDSADDR2, 0x01F0000C
        .equ LCDSADDR3, 0x01F00010
        .equ FRAME,     0x0C100000      @ 38400 bytes of frame buffer

        .equ B_TICK,      1 << 20
        .equ B_RTC,       1 << 1
        .equ B_EINT2,     1 << 23
        .equ B_EINT4567,  1 << 21
        .equ ALL_CLOCKS,  0x7FF8

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r0, =INTMSK
        ldr     r1, =0x07FFFFFF
        str     r1, [r0]
        ldr     r0, =I_ISPC
        ldr     r1, =0x03FFFFFF
        str     r1, [r0]
        ldr     r0, =CLKCON
        ldr     r1, =ALL_CLOCKS
        str     r1, [r0]

        @ timer 0: prescaler 0, 1/2, auto-reload from 0xFFFF
        ldr     r0, =TCFG0
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TCFG1
        str     r1, [r0]
        ldr     r0, =TCNTB0
        ldr     r1, =0xFFFF
        str     r1, [r0]
        ldr     r0, =TCON
        mov     r1, #0xA                @ auto-reload, manual update
        str     r1, [r0]
        mov     r1, #0x9                @ auto-reload, start
        str     r1, [r0]
        @ the watchdog: prescaler 0, 1/16, from 0xFFFF, nothing at zero
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =WTDAT
        ldr     r1, =0xFFFF
        str     r1, [r0]
        ldr     r0, =WTCNT
        str     r1, [r0]
        ldr     r0, =WTCON
        mov     r1, #0x20
        str     r1, [r0]
        @ the LCD: 320x240, 16 greys, CLKVAL 13
        ldr     r0, =PCOND
        ldr     r1, =0xAAAA
        str     r1, [r0]
        ldr     r0, =LCDCON2
        ldr     r1, =0x13CEF
        str     r1, [r0]
        ldr     r0, =LCDCON3
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =LCDSADDR1
        ldr     r1, =(2 << 27) | ((FRAME >> 22) << 21) | ((FRAME & 0x3FFFFF) >> 1)
        str     r1, [r0]
        ldr     r0, =LCDSADDR2
        ldr     r1, =((FRAME + 38400) & 0x3FFFFF) >> 1
        str     r1, [r0]
        ldr     r0, =LCDSADDR3
        mov     r1, #0x50
        str     r1, [r0]
        ldr     r0, =LCDCON1
        ldr     r1, =0xD021
        str     r1, [r0]
        @ the RTC: registers on, the tick at 128 Hz, unmasked
        ldr     r0, =RTCCON
        mov     r1, #1
        str     r1, [r0]
        ldr     r0, =TICNT
        mov     r1, #0x80
        str     r1, [r0]
        ldr     r0, =INTCON
        mov     r1, #0x5                @ IRQ on, non-vectored, FIQ off
        str     r1, [r0]
        ldr     r0, =INTMSK
        ldr     r1, =0x03FFFFFF & ~B_TICK
        str     r1, [r0]

        @ what else ends the mode
        ldr     r4, =cfg_wake
        ldr     r4, [r4]
        cmp     r4, #1
        bne     1f
        ldr     r0, =BCDSEC             @ the alarm two seconds on
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =ALMSEC
        mov     r1, #2
        str     r1, [r0]
        ldr     r0, =RTCALM
        mov     r1, #0x41
        str     r1, [r0]
1:      cmp     r4, #3
        bne     2f
        ldr     r0, =EXTINT             @ EINT6: falling edge
        ldr     r1, =0x02000000
        str     r1, [r0]
        ldr     r0, =PCONG
        ldr     r1, =0x3000
        str     r1, [r0]
2:
        @ right after a tick
        ldr     r0, =INTPND
3:      ldr     r1, [r0]
        tst     r1, #B_TICK
        beq     3b
        ldr     r0, =I_ISPC
        mov     r1, #B_TICK
        str     r1, [r0]
        cmp     r4, #2
        bne     4f
        ldr     r0, =EXTINT             @ EINT2: high level, requesting at once
        ldr     r1, =0x100
        str     r1, [r0]
        ldr     r0, =PCONG
        mov     r1, #0x30
        str     r1, [r0]
4:      bl      counters
        mov     r8, r5
        mov     r9, r6
        mov     r10, r7
        mov     r11, r3

        ldr     r0, =CLKCON
        ldr     r1, =cfg_clkcon
        ldr     r1, [r1]
        str     r1, [r0]
        @ running again
        ldr     r2, [r0]
        store   r2, clkcon
        ldr     r1, =ALL_CLOCKS
        str     r1, [r0]
        bl      counters
        sub     r0, r8, r5              @ the counters count down
        ldr     r1, =0xFFFF
        and     r0, r0, r1
        store   r0, timer
        sub     r0, r9, r6
        and     r0, r0, r1
        store   r0, watchdog
        subs    r0, r10, r7             @ LINECNT counts down too
        addmi   r0, r0, #240
        store   r0, lines
        sub     r0, r3, r11
        store   r0, seconds
        ldr     r0, =INTPND
        ldr     r0, [r0]
        ldr     r1, =B_TICK | B_RTC | B_EINT2 | B_EINT4567
        and     r0, r0, r1
        store   r0, pending
        @ quiet: the tick, the alarm and the EINTs off
        ldr     r0, =TICNT
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =RTCALM
        str     r1, [r0]
        ldr     r0, =PCONG
        str     r1, [r0]
        finish

/* r5 TCNTO0, r6 WTCNT, r7 LINECNT, r3 BCDSEC (as a number: one digit pair). */
counters:
        ldr     r0, =TCNTO0
        ldr     r5, [r0]
        ldr     r0, =WTCNT
        ldr     r6, [r0]
        ldr     r0, =LCDCON1
        ldr     r7, [r0]
        mov     r7, r7, lsr #22
        ldr     r0, =BCDSEC
        ldr     r3, [r0]
        and     r1, r3, #0xF
        mov     r3, r3, lsr #4
        add     r3, r3, r3, lsl #2      @ tens * 5
        add     r3, r1, r3, lsl #1      @ tens * 10 + units
        bx      lr

        probe_common

        .data
        .balign 4
        .global cfg_clkcon, cfg_wake
cfg_clkcon: .word 0x7FFC
cfg_wake:   .word 0
        result timer
        result watchdog
        result lines
        result seconds
        result clkcon
        result pending
