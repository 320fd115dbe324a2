/*
 * Probe: the A/D converter. `_start` masks every interrupt and installs the
 * IRQ handler; the test then calls the functions below, with the inputs it
 * sets on the board, and compares what they return with what the chip gives.
 *
 * convert(prescaler, channel): ADCPSR and INPUT_SELECT (sleep off), a wait
 * for the input to settle, ENABLE_START; ADCCON read at once (into
 * `starting`), ENABLE_START waited for to clear (ADCCON then in `started`),
 * FLAG waited for; returns ADCDAT.
 * convert_now(channel): the same at prescaler 0, started right after the
 * channel changes (no wait for it to settle).
 * read_start(channel): the start-by-read mode: a read of ADCDAT (into
 * `rs_first`) starts a conversion, FLAG waited for (0 then 1), another read
 * (`rs_second`) starts the next, FLAG waited for; READ_START cleared, a
 * third read (`rs_third`) and, after a wait, ADCCON (`rs_after`).
 * convert_irq(channel): ENABLE_START with the ADC interrupt unmasked and
 * IRQs on; returns the count of ADC interrupts the handler took (it stores
 * ADCDAT in `irq_value`) once one came, or 0 after a long wait.
 * sleep_start(): ENABLE_START in sleep mode; returns ADCCON after a wait.
 */
#include "probe.inc"

        .equ ADCCON,    0x01D40000
        .equ ADCPSR,    0x01D40004
        .equ ADCDAT,    0x01D40008
        .equ INTCON,    0x01E00000
        .equ INTMSK,    0x01E0000C
        .equ I_ISPC,    0x01E00024
        .equ B_ADC,     1 << 0

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        install SLOT_IRQ, irq
        ldr     r0, =INTMSK
        ldr     r1, =0x07FFFFFF
        str     r1, [r0]
        ldr     r0, =I_ISPC
        ldr     r1, =0x03FFFFFF
        str     r1, [r0]
        ldr     r0, =INTCON
        mov     r1, #0x5                @ IRQ on, non-vectored, FIQ off
        str     r1, [r0]
        finish

/* r12 loops of delay: long enough for any prescaler's 16 clocks. */
settle:
        ldr     r12, =3000
1:      subs    r12, r12, #1
        bne     1b
        bx      lr

        .global convert
convert:
        stmfd   sp!, {r4, lr}
        ldr     r2, =ADCPSR
        str     r0, [r2]
        ldr     r2, =ADCCON
        mov     r3, r1, lsl #2
        str     r3, [r2]                @ the channel, sleep off
        bl      settle
        orr     r3, r3, #1
        str     r3, [r2]                @ start
        ldr     r4, [r2]
        ldr     r0, =starting
        str     r4, [r0]
1:      ldr     r4, [r2]
        tst     r4, #1
        bne     1b
        ldr     r0, =started
        str     r4, [r0]
2:      ldr     r4, [r2]
        tst     r4, #0x40
        beq     2b
        ldr     r0, =ADCDAT
        ldr     r0, [r0]
        ldmfd   sp!, {r4, pc}

        .global convert_now
convert_now:
        ldr     r2, =ADCPSR
        mov     r3, #0
        str     r3, [r2]
        ldr     r2, =ADCCON
        mov     r3, r0, lsl #2
        str     r3, [r2]
        orr     r3, r3, #1
        str     r3, [r2]
1:      ldr     r3, [r2]
        tst     r3, #1
        bne     1b
2:      ldr     r3, [r2]
        tst     r3, #0x40
        beq     2b
        ldr     r0, =ADCDAT
        ldr     r0, [r0]
        bx      lr

/* FLAG (r2: ADCCON) waited for to go to 0, then to 1. */
flag_cycle:
1:      ldr     r3, [r2]
        tst     r3, #0x40
        bne     1b
2:      ldr     r3, [r2]
        tst     r3, #0x40
        beq     2b
        bx      lr

        .global read_start
read_start:
        stmfd   sp!, {r4, lr}
        ldr     r2, =ADCCON
        mov     r4, r0, lsl #2
        orr     r3, r4, #2
        str     r3, [r2]                @ the channel, READ_START
        bl      settle
        ldr     r1, =ADCDAT
        ldr     r0, [r1]                @ starts the first
        store   r0, rs_first
        bl      flag_cycle
        ldr     r0, [r1]                @ its result; starts the second
        store   r0, rs_second
        bl      flag_cycle
        str     r4, [r2]                @ READ_START off
        ldr     r0, [r1]                @ the second's result; starts none
        store   r0, rs_third
        bl      settle
        ldr     r0, [r2]
        store   r0, rs_after
        ldmfd   sp!, {r4, pc}

        .global convert_irq
convert_irq:
        stmfd   sp!, {r4, lr}
        ldr     r2, =ADCCON
        mov     r3, r0, lsl #2
        str     r3, [r2]
        bl      settle
        ldr     r0, =irq_count
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =INTMSK
        ldr     r1, =0x03FFFFFF & ~B_ADC
        str     r1, [r0]
        msr     cpsr_c, #(F_BIT | M_SVC)
        orr     r3, r3, #1
        str     r3, [r2]                @ start
        ldr     r0, =irq_count
        ldr     r4, =100000
1:      ldr     r1, [r0]
        cmp     r1, #0
        bne     2f
        subs    r4, r4, #1
        bne     1b
2:      msr     cpsr_c, #(I_BIT | F_BIT | M_SVC)
        ldr     r0, =INTMSK
        ldr     r1, =0x07FFFFFF
        str     r1, [r0]
        ldr     r0, =irq_count
        ldr     r0, [r0]
        ldmfd   sp!, {r4, pc}

        .global sleep_start
sleep_start:
        stmfd   sp!, {lr}
        ldr     r2, =ADCCON
        mov     r3, #0x21               @ SLEEP, start
        str     r3, [r2]
        bl      settle
        ldr     r0, [r2]
        mov     r3, #0
        str     r3, [r2]
        ldmfd   sp!, {pc}

irq:
        stmfd   sp!, {r0, r1, lr}
        ldr     r0, =ADCDAT
        ldr     r0, [r0]
        ldr     r1, =irq_value
        str     r0, [r1]
        ldr     r0, =irq_count
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =I_ISPC
        mov     r1, #B_ADC
        str     r1, [r0]
        ldmfd   sp!, {r0, r1, lr}
        subs    pc, lr, #4

        probe_common

        .data
        .balign 4
        .global starting, started, irq_value, irq_count
starting:   .word 0
started:    .word 0
irq_value:  .word 0
irq_count:  .word 0
        result rs_first
        result rs_second
        result rs_third
        result rs_after
