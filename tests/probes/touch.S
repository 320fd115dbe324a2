/*
 * Probe: the touch panel read through the ADC as the board's drivers read
 * it (touch.inc): drive the X plate, convert AIN1, drive the Y plate,
 * convert AIN0, back to pen-down detection; and the pen-down interrupt on
 * EINT2 (falling edge). The test touches the panel and calls:
 * ts_read(): X | Y << 16.
 * pen_wait(plates): the plates as given (PE7..PE4 in bits 7:4), EINT2
 * unmasked with IRQs on; returns the EINT2 interrupts the handler took,
 * once one came or after a long wait; the plates back in detection.
 * With `cfg_reads` set, _start itself reads the panel that many times
 * before it ends, the sum of what ts_read returned in res_sum.
 */
#include "probe.inc"
#include "touch.inc"

        .equ INTCON,    0x01E00000
        .equ INTMSK,    0x01E0000C
        .equ I_ISPC,    0x01E00024
        .equ B_EINT2,   1 << 23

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
        mov     r1, #0x5
        str     r1, [r0]
        ldr     r0, =EXTINT             @ EINT2: falling edge
        mov     r1, #0x200
        str     r1, [r0]
        ldr     r0, =PCONG              @ PG2: EINT2
        mov     r1, #0x30
        str     r1, [r0]
        touch_setup
        ldr     r5, =cfg_reads
        ldr     r5, [r5]
        mov     r6, #0
1:      subs    r5, r5, #1
        bmi     2f
        bl      ts_read
        add     r6, r6, r0
        b       1b
2:      store   r6, sum
        finish

        .global ts_read
        touch_functions

        .global pen_wait
pen_wait:
        stmfd   sp!, {r4, lr}
        ldr     r1, =PDATE
        str     r0, [r1]
        ldr     r0, =pen_count
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =I_ISPC
        ldr     r1, =B_EINT2
        str     r1, [r0]
        ldr     r0, =INTMSK
        ldr     r1, =0x03FFFFFF & ~B_EINT2
        str     r1, [r0]
        msr     cpsr_c, #(F_BIT | M_SVC)
        ldr     r0, =pen_count
        ldr     r4, =200000
1:      ldr     r1, [r0]
        cmp     r1, #0
        bne     2f
        subs    r4, r4, #1
        bne     1b
2:      msr     cpsr_c, #(I_BIT | F_BIT | M_SVC)
        ldr     r0, =INTMSK
        ldr     r1, =0x07FFFFFF
        str     r1, [r0]
        ldr     r1, =PDATE
        mov     r0, #TS_DETECT
        str     r0, [r1]
        ldr     r0, =pen_count
        ldr     r0, [r0]
        ldmfd   sp!, {r4, pc}

irq:
        stmfd   sp!, {r0, r1, lr}
        ldr     r0, =pen_count
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =I_ISPC
        ldr     r1, =B_EINT2
        str     r1, [r0]
        ldmfd   sp!, {r0, r1, lr}
        subs    pc, lr, #4

        probe_common

        .data
        .balign 4
pen_count:  .word 0
        .global cfg_reads
cfg_reads:  .word 0
        result sum
