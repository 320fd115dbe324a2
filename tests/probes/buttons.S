/*
 * Probe: the board's two push-buttons as a firmware sees them, on PG6 and
 * PG7 (EINT6 and EINT7, through the shared EINT4567 request).
 *
 * The test sets `cfg_extint` (EXTINT, the trigger of EINT6 and EINT7),
 * `cfg_pcong` (PCONG: the pins' functions) and `cfg_cap`, presses the
 * buttons while the probe runs and sets `cfg_stop` when it is done. The IRQ
 * handler (non-vectored) counts the services that find EXTINTPND bit 2
 * (EINT6) and bit 3 (EINT7) set; at the `cfg_cap`th service of one pin it
 * puts that pin back to input (a held level would request for ever); then it
 * clears the bits it found and the request.
 * Results: res_eint6, res_eint7 (services), res_pdatg (PDATG bits 7:6 when
 * the test stopped the probe).
 */
#include "probe.inc"

        .equ INTCON,    0x01E00000
        .equ INTMSK,    0x01E0000C
        .equ I_ISPC,    0x01E00024
        .equ PCONG,     0x01D20040
        .equ PDATG,     0x01D20044
        .equ EXTINT,    0x01D20050
        .equ EXTINTPND, 0x01D20054
        .equ B_EINT4567, 1 << 21

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        install SLOT_IRQ, irq
        ldr     r0, =INTMSK
        ldr     r1, =0x07FFFFFF
        str     r1, [r0]
        ldr     r0, =EXTINT
        ldr     r1, =cfg_extint
        ldr     r1, [r1]
        str     r1, [r0]
        ldr     r0, =PCONG
        ldr     r1, =cfg_pcong
        ldr     r1, [r1]
        str     r1, [r0]
        ldr     r0, =EXTINTPND
        mov     r1, #0xF
        str     r1, [r0]
        ldr     r0, =I_ISPC
        ldr     r1, =0x03FFFFFF
        str     r1, [r0]
        ldr     r0, =INTCON
        mov     r1, #0x5                @ IRQ on, non-vectored, FIQ off
        str     r1, [r0]
        ldr     r0, =INTMSK
        ldr     r1, =0x03FFFFFF & ~B_EINT4567
        str     r1, [r0]
        msr     cpsr_c, #(F_BIT | M_SVC)

        ldr     r0, =cfg_stop
1:      ldr     r1, [r0]
        cmp     r1, #0
        beq     1b

        msr     cpsr_c, #(I_BIT | F_BIT | M_SVC)
        ldr     r0, =PDATG
        ldr     r0, [r0]
        and     r0, r0, #0xC0
        store   r0, pdatg
        ldr     r0, =eint6
        ldr     r0, [r0]
        store   r0, eint6
        ldr     r0, =eint7
        ldr     r0, [r0]
        store   r0, eint7
        finish

irq:
        stmfd   sp!, {r0-r4, r12, lr}
        ldr     r0, =EXTINTPND
        ldr     r2, [r0]
        ldr     r4, =cfg_cap
        ldr     r4, [r4]
        tst     r2, #0x4
        beq     1f
        ldr     r0, =eint6
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        cmp     r1, r4
        ldrhs   r0, =PCONG
        ldrhs   r1, [r0]
        bichs   r1, r1, #0x3000
        strhs   r1, [r0]
1:      tst     r2, #0x8
        beq     2f
        ldr     r0, =eint7
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        cmp     r1, r4
        ldrhs   r0, =PCONG
        ldrhs   r1, [r0]
        bichs   r1, r1, #0xC000
        strhs   r1, [r0]
2:      ldr     r0, =EXTINTPND          @ then the bits found cleared, and the request
        str     r2, [r0]
        ldr     r0, =I_ISPC
        mov     r1, #B_EINT4567
        str     r1, [r0]
        ldmfd   sp!, {r0-r4, r12, lr}
        subs    pc, lr, #4

        probe_common

        .data
        .balign 4
        .global cfg_extint, cfg_pcong, cfg_cap, cfg_stop
cfg_extint: .word 0x22000000            @ EINT6, EINT7: falling edge
cfg_pcong:  .word 0xF000                @ PG6, PG7: EINT6, EINT7
cfg_cap:    .word 1000
cfg_stop:   .word 0
eint6:      .word 0
eint7:      .word 0
        result eint6
        result eint7
        result pdatg
