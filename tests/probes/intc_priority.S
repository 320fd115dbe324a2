/*
 * Probe: which pending interrupt the interrupt controller serves first.
 *
 * The test sets the `cfg_` words before the run: the sources to serve (a
 * mask of INTPND bits), the EINT sources whose request is left on when
 * served (level-triggered: they request again at once), I_PSLV, I_PMST,
 * INTCON and how many services to record.
 *
 * With every source masked the probe makes thirteen sources pending: EINT0-3
 * and EINT4 (pins PG0-PG4 in their EINT function, high-level triggered: an
 * undriven pin reads high), the RTC tick, the watchdog and PWM timers 0-5
 * (one-shot, short counts). It then switches off the EINT pins it does not
 * serve, clears every other pending bit, sets the priorities and the mode and
 * unmasks the sources it serves. The IRQ handler (one entry per vector, and
 * one for the non-vectored IRQ) records, per service, the source its vector
 * stands for (0xFF: the non-vectored entry) and I_ISPR; switches off a served
 * EINT pin unless its request is to stay; clears the source in I_ISPC; and
 * masks everything once `cfg_count` services are recorded.
 * Results: `order` (two words per service), res_count, res_cslv, res_cmst.
 */
#include "probe.inc"

        .equ INTCON,    0x01E00000
        .equ INTPND,    0x01E00004
        .equ INTMOD,    0x01E00008
        .equ INTMSK,    0x01E0000C
        .equ I_PSLV,    0x01E00010
        .equ I_PMST,    0x01E00014
        .equ I_CSLV,    0x01E00018
        .equ I_CMST,    0x01E0001C
        .equ I_ISPR,    0x01E00020
        .equ I_ISPC,    0x01E00024
        .equ PCONG,     0x01D20040
        .equ EXTINT,    0x01D20050
        .equ EXTINTPND, 0x01D20054
        .equ TCFG0,     0x01D50000
        .equ TCFG1,     0x01D50004
        .equ TCON,      0x01D50008
        .equ TCNTB0,    0x01D5000C
        .equ WTCON,     0x01D30000
        .equ WTCNT,     0x01D30008
        .equ TICNT,     0x01D7008C

        .equ ALL_MASKED,  0x07FFFFFF
        .equ ALL_SOURCES, 0x03FFFFFF
        .equ MADE,        0x03F0BF00    @ EINT0-3, EINT4567, TICK, WDT, TIMER0-5
        .equ B_EINT0, 1 << 25
        .equ B_EINT1, 1 << 24
        .equ B_EINT2, 1 << 23
        .equ B_EINT3, 1 << 22
        .equ B_EINT4567, 1 << 21
        .equ MAX_RECORDS, 16

/* The handler slot of source \n's vector, pointed at its entry. */
        .macro vector n
        install SLOTS + 0x20 + 4 * \n, vec_\n
        .endm
        .macro vector_entry n
vec_\n: stmfd   sp!, {r0-r5, r12, lr}
        mov     r0, #\n
        b       irq_body
        .endm

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        install SLOT_IRQ, irq_plain
        vector 25
        vector 24
        vector 23
        vector 22
        vector 21
        vector 20
        vector 15
        vector 13
        vector 12
        vector 11
        vector 10
        vector 9
        vector 8

        @ everything masked, nothing pending, every source an IRQ
        ldr     r0, =INTMSK
        ldr     r1, =ALL_MASKED
        str     r1, [r0]
        ldr     r0, =INTMOD
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =I_ISPC
        ldr     r1, =ALL_SOURCES
        str     r1, [r0]

        @ EINT0-4: high level, PG0-PG4 in their EINT function
        ldr     r0, =EXTINT
        ldr     r1, =0x11111111
        str     r1, [r0]
        ldr     r0, =PCONG
        ldr     r1, =0x3FF
        str     r1, [r0]
        @ timers 0-5: prescalers 0, dividers 1/2, counts of 10, one-shot
        ldr     r0, =TCFG0
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TCFG1
        str     r1, [r0]
        ldr     r0, =TCNTB0
        mov     r1, #10
        mov     r2, #6
1:      str     r1, [r0], #12           @ TCNTB0..TCNTB5, 12 bytes apart
        subs    r2, r2, #1
        bne     1b
        ldr     r0, =TCON
        ldr     r1, =0x02222202         @ manual update, every timer
        str     r1, [r0]
        ldr     r1, =0x01111101         @ start, every timer
        str     r1, [r0]
        @ the watchdog: an interrupt after two ticks of mclk / 16, no reset
        ldr     r0, =WTCNT
        mov     r1, #2
        str     r1, [r0]
        ldr     r0, =WTCON
        mov     r1, #0x24
        str     r1, [r0]
        @ the RTC tick at the next 128 Hz edge
        ldr     r0, =TICNT
        mov     r1, #0x80
        str     r1, [r0]

        @ wait until every source made is pending
        ldr     r0, =INTPND
        ldr     r2, =MADE
        ldr     r3, =2000000
2:      ldr     r1, [r0]
        and     r1, r1, r2
        cmp     r1, r2
        beq     3f
        subs    r3, r3, #1
        bne     2b
3:      store   r1, made

        @ no more requests: the watchdog and the tick off
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TICNT
        str     r1, [r0]

        @ the EINT pins not served off, every other pending bit cleared
        ldr     r4, =cfg_sources
        ldr     r4, [r4]
        mvn     r2, r4
        bl      eint_pins_off
        ldr     r0, =EXTINTPND
        mov     r1, #0xF
        tst     r4, #B_EINT4567
        streq   r1, [r0]
        ldr     r0, =I_ISPC
        mvn     r1, r4
        ldr     r2, =ALL_SOURCES
        and     r1, r1, r2
        str     r1, [r0]

        @ the priorities and the mode under test
        ldr     r0, =I_PSLV
        ldr     r1, =cfg_pslv
        ldr     r1, [r1]
        str     r1, [r0]
        ldr     r0, =I_PMST
        ldr     r1, =cfg_pmst
        ldr     r1, [r1]
        str     r1, [r0]
        ldr     r0, =INTCON
        ldr     r1, =cfg_intcon
        ldr     r1, [r1]
        str     r1, [r0]

        @ serve: unmask the sources (and the global bit), IRQs on
        ldr     r0, =INTMSK
        ldr     r1, =ALL_SOURCES
        bic     r1, r1, r4
        str     r1, [r0]
        msr     cpsr_c, #(F_BIT | M_SVC)
        ldr     r0, =count
        ldr     r5, =cfg_count
        ldr     r5, [r5]
        ldr     r3, =2000000
4:      ldr     r1, [r0]
        cmp     r1, r5
        bhs     5f
        subs    r3, r3, #1
        bne     4b
5:      msr     cpsr_c, #(I_BIT | F_BIT | M_SVC)

        ldr     r0, =count
        ldr     r0, [r0]
        store   r0, count
        ldr     r0, =I_CSLV
        ldr     r0, [r0]
        store   r0, cslv
        ldr     r0, =I_CMST
        ldr     r0, [r0]
        store   r0, cmst
        finish

/* Switches off the EINT pins of the INTPND bits in r2 (PCONG field to input).
   Clobbers r0, r1. */
eint_pins_off:
        ldr     r0, =PCONG
        ldr     r1, [r0]
        tst     r2, #B_EINT0
        bicne   r1, r1, #0x3
        tst     r2, #B_EINT1
        bicne   r1, r1, #0xC
        tst     r2, #B_EINT2
        bicne   r1, r1, #0x30
        tst     r2, #B_EINT3
        bicne   r1, r1, #0xC0
        tst     r2, #B_EINT4567
        bicne   r1, r1, #0x300
        str     r1, [r0]
        bx      lr

        pool

irq_plain:
        stmfd   sp!, {r0-r5, r12, lr}
        mov     r0, #0xFF
        b       irq_body

        vector_entry 25
        vector_entry 24
        vector_entry 23
        vector_entry 22
        vector_entry 21
        vector_entry 20
        vector_entry 15
        vector_entry 13
        vector_entry 12
        vector_entry 11
        vector_entry 10
        vector_entry 9
        vector_entry 8

/* r0: the source of the vector taken (0xFF: non-vectored). */
irq_body:
        ldr     r1, =I_ISPR
        ldr     r2, [r1]
        ldr     r3, =count
        ldr     r4, [r3]
        cmp     r4, #MAX_RECORDS
        bhs     1f
        ldr     r5, =order
        add     r5, r5, r4, lsl #3
        str     r0, [r5]
        str     r2, [r5, #4]
1:      add     r4, r4, #1
        str     r4, [r3]
        @ the request stays on for the level sources asked for, else it ends
        ldr     r5, =cfg_level
        ldr     r5, [r5]
        mov     r3, r2
        bic     r2, r3, r5
        bl      eint_pins_off
        tst     r3, #B_EINT4567
        ldrne   r0, =EXTINTPND
        movne   r1, #0xF
        strne   r1, [r0]
        ldr     r0, =I_ISPC
        str     r3, [r0]
        @ enough recorded: everything masked
        ldr     r5, =cfg_count
        ldr     r5, [r5]
        cmp     r4, r5
        ldrhs   r0, =INTMSK
        ldrhs   r1, =ALL_MASKED
        strhs   r1, [r0]
        ldmfd   sp!, {r0-r5, r12, lr}
        subs    pc, lr, #4

        probe_common

        .data
        .balign 4
        .global cfg_sources, cfg_level, cfg_pslv, cfg_pmst, cfg_intcon, cfg_count, order
cfg_sources: .word MADE
cfg_level:   .word 0
cfg_pslv:    .word 0x1B1B1B1B
cfg_pmst:    .word 0x1F1B
cfg_intcon:  .word 0x1
cfg_count:   .word 13
count:       .word 0
order:       .space 8 * MAX_RECORDS, 0xEE
        result made
        result count
        result cslv
        result cmst
