/*
 * Probe: instructions fetched where nothing is mapped. The chip raises no
 * abort there: the bus returns 0, which the core executes, ANDEQ r0, r0, r0
 * in ARM state (nothing changes) and MOVS r0, r0 in Thumb state (N and Z
 * from r0, C and V kept).
 *
 * `enter(where, r0, nzcv)`, called by the test, sets the flags (bits 31-28
 * of `nzcv`) and r0, jumps to `where` (Thumb if bit 0 is set) with LR at its
 * return, and returns the CPSR the code there left. The test enters
 *  - 0x0FFFFFF0 in ARM state: four words of the gap below the internal
 *    SRAM, whose first word the probe sets to an ARM BX LR;
 *  - 0x0BFFFFF8 in Thumb state: four halfwords of the gap below SDRAM,
 *    whose first halfword is a Thumb BX LR (fetch_unmapped.ld);
 *  - 0x01C00004 in ARM state: NCACHBE0, which the probe sets to an ARM
 *    BX LR (with the cache off its areas do nothing): a fetch from a
 *    block's registers runs what the register reads;
 * and each return sequence directly, to time the fetches apart.
 * The gaps' banks get timings of their own: bank 7 32 bits wide, Tacc 3
 * clocks, page mode with Tacp 2 (N 3, S 2 cycles a word); bank 5 16 bits
 * wide, Tacc 4, Tacp 3 (N 4, S 3 cycles a halfword).
 *
 * `timer(count)` starts timer 0 once from `count` (MCLK / 2 a tick) with its
 * IRQ enabled, and `enter_irqs_on` is `enter` with IRQs taken: the handler
 * stores where the interrupted code goes on (res_irq_at), clears the
 * request and returns there, so a run through a gap is interrupted in the
 * middle and goes on to its end.
 *
 * A prefetch abort would be counted in res_pabt and end the call (returning
 * 0); any other exception ends the probe (probe.inc).
 */
#include "probe.inc"

        .equ BWSCON,   0x01C80000
        .equ BANKCON5, 0x01C80018
        .equ BANKCON7, 0x01C80020
        .equ NCACHBE0, 0x01C00004
        .equ SRAM,     0x10000000
        .equ INTCON,   0x01E00000
        .equ INTMSK,   0x01E0000C
        .equ I_ISPC,   0x01E00024
        .equ TCFG0,    0x01D50000
        .equ TCFG1,    0x01D50004
        .equ TCON,     0x01D50008
        .equ TCNTB0,   0x01D5000C
        .equ B_TIMER0, 1 << 13

        .section .text.sdram_start, "ax"
        .thumb
        .global thumb_return
thumb_return:
        bx      lr
        .balign 4

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        install SLOT_PABT, pabt_counted
        install SLOT_IRQ, irq_noted
        @ bank 7 32 bits wide (DW7 = 10), the rest as the boot ROM set them
        ldr     r0, =BWSCON
        ldr     r1, [r0]
        bic     r1, r1, #(3 << 28)
        orr     r1, r1, #(2 << 28)
        str     r1, [r0]
        ldr     r0, =BANKCON5
        ldr     r1, =0x0305                     @ Tacc 4, PMC 01, Tacp 3
        str     r1, [r0]
        ldr     r0, =BANKCON7
        ldr     r1, =0x0201                     @ Tacc 3, PMC 01, Tacp 2
        str     r1, [r0]
        @ the ARM return sequence at the start of the internal SRAM
        ldr     r0, =SRAM
        ldr     r1, =0xE12FFF1E                 @ bx lr
        str     r1, [r0]
        @ and in NCACHBE0
        ldr     r0, =NCACHBE0
        str     r1, [r0]
        finish

        .global enter_irqs_on
enter_irqs_on:
        mrs     r3, cpsr
        bic     r3, r3, #I_BIT
        msr     cpsr_c, r3
        .global enter
enter:
        push    {r4, lr}
        mov     r4, r0
        mrs     r3, cpsr
        bic     r3, r3, #0xF0000000
        orr     r3, r3, r2
        msr     cpsr_f, r3
        mov     r0, r1
        adr     lr, 1f
        bx      r4
1:      mrs     r0, cpsr
        pop     {r4, pc}
        .global enter_end
enter_end:

        .global timer
timer:
        ldr     r1, =TCFG0
        mov     r2, #0                          @ prescaler 0
        str     r2, [r1]
        ldr     r1, =TCFG1
        str     r2, [r1]                        @ divider 1/2
        ldr     r1, =TCNTB0
        str     r0, [r1]
        ldr     r1, =I_ISPC
        ldr     r2, =B_TIMER0
        str     r2, [r1]
        ldr     r1, =INTCON
        mov     r2, #0x5                        @ IRQ on, non-vectored, FIQ off
        str     r2, [r1]
        ldr     r1, =INTMSK
        ldr     r2, =0x03FFFFFF & ~B_TIMER0
        str     r2, [r1]
        ldr     r1, =TCON
        mov     r2, #0x2                        @ manual update
        str     r2, [r1]
        mov     r2, #0x1                        @ start, once
        str     r2, [r1]
        bx      lr

/* Timer 0's IRQ: where the code goes on noted, the request cleared. */
irq_noted:
        stmfd   sp!, {r0, r1, r12}
        sub     r0, lr, #4
        store   r0, irq_at
        ldr     r0, =I_ISPC
        ldr     r1, =B_TIMER0
        str     r1, [r0]
        ldmfd   sp!, {r0, r1, r12}
        subs    pc, lr, #4

/* A prefetch abort: counted, and the call returns 0 (from SVC mode, where
   `enter` runs). */
pabt_counted:
        ldr     r12, =res_pabt
        ldr     r0, [r12]
        add     r0, r0, #1
        str     r0, [r12]
        msr     cpsr_c, #(I_BIT | F_BIT | M_SVC)
        mov     r0, #0
        pop     {r4, pc}

        .ltorg
        probe_common

        .data
        .balign 4
        .global res_pabt
res_pabt:
        .word   0
        result irq_at
