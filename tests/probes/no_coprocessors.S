/*
 * Probe: what the ARM7TDMI does with instructions it does not have.
 *
 * The S3C44B0X has no coprocessor: every coprocessor instruction (here for
 * p15 and p5) finds none that answers and takes the undefined-instruction
 * exception. (p14 is left out: the ARM7TDMI's debug communications channel
 * answers MRC/MCR p14.) Instructions that later architectures added in
 * encodings ARMv4T leaves undefined (CLZ, BLX by register, QADD, SMULBB,
 * BKPT) are undefined too. LDRD and STRD fall in ARMv4's halfword-transfer
 * space with L = 0 and S = 1, which ARMv4 does not define; we hold the
 * ARM7TDMI to the undefined-instruction trap for them as well (the
 * datasheet does not say what the core does). An instruction with the
 * condition 0xF ("never" on ARMv4) does nothing at all, including those
 * that ARMv5 makes unconditional (BLX by offset, PLD) and SWI.
 *
 * Each case runs one instruction and stores its outcome:
 *   0                    nothing happened
 *   0x1000 + n           undefined-instruction exception, LR_und = address + n
 *   0x2000               the instruction branched (to a landing pad)
 *   + 0x4000             r0 changed
 * The cases run in System mode with Z and C set, IRQs enabled, FIQs disabled
 * (CPSR 0x6000005F), so that SPSR_und and CPSR in the handler show the entry.
 */
#include "probe.inc"

        .equ SENTINEL, 0x5A5A5A5A
        .equ CASE_CPSR, 0x60000000 | F_BIT | M_SYS

/* One ARM instruction word: r0 = SENTINEL, r1 = a landing pad, r2 = scratch. */
        .macro arm_case name, word
        adr     r0, 8f
        ldr     r1, =insn
        str     r0, [r1]
        adr     r0, 9f
        ldr     r1, =resume
        str     r0, [r1]
        mov     r0, #0
        ldr     r1, =outcome
        str     r0, [r1]
        ldr     r0, =SENTINEL
        ldr     r1, =landing
        ldr     r2, =scratch
        msr     cpsr_f, #0x60000000
8:      .word   \word
        nop
9:      bl      outcome_of
        store   r1, \name
        pool
        .endm

/* One Thumb instruction halfword, at a word-aligned address. */
        .macro thumb_case name, half
        adr     r0, 8f
        ldr     r1, =insn
        str     r0, [r1]
        adr     r0, 9f + 1              @ resume in Thumb state
        ldr     r1, =resume
        str     r0, [r1]
        mov     r0, #0
        ldr     r1, =outcome
        str     r0, [r1]
        ldr     r0, =SENTINEL
        ldr     r2, =scratch
        msr     cpsr_f, #0x60000000
        adr     r12, 8f + 1
        bx      r12
        .thumb
8:      .hword  \half
        nop
9:      bx      pc                      @ back to ARM state, at the next word
        nop
        .arm
        bl      outcome_of
        store   r1, \name
        pool
        .endm

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        install SLOT_UND, und_handler
        msr     cpsr_c, #CASE_CPSR & 0xFF

        arm_case undefined_space, 0xE7F000F0
        ldr     r0, =last_spsr
        ldr     r0, [r0]
        store   r0, undefined_spsr
        ldr     r0, =last_cpsr
        ldr     r0, [r0]
        store   r0, undefined_cpsr

        arm_case mrc_p15, 0xEE100F10    @ mrc p15, 0, r0, c0, c0, 0 (ID)
        arm_case mcr_p15, 0xEE070F15    @ mcr p15, 0, r0, c7, c5, 0 (flush the I-cache)
        arm_case cdp_p5, 0xEE000500     @ cdp p5, 0, c0, c0, c0, 0
        arm_case ldc_p5, 0xED920500     @ ldc p5, c0, [r2]
        arm_case stc_p5, 0xED820500     @ stc p5, c0, [r2]
        arm_case mrc_p15_nv, 0xFE100F10 @ with the condition never

        arm_case clz, 0xE16F0F12        @ clz r0, r2
        arm_case blx_reg, 0xE12FFF31    @ blx r1
        arm_case qadd, 0xE1030052       @ qadd r0, r2, r3
        arm_case smulbb, 0xE1600382     @ smulbb r0, r2, r3
        arm_case ldrd, 0xE1C200D0       @ ldrd r0, [r2]
        arm_case strd, 0xE1C200F0       @ strd r0, [r2]
        arm_case bkpt, 0xE1200070       @ bkpt #0

        arm_case nv_mov, 0xF3A00001     @ mov r0, #1, condition never
        arm_case nv_swi, 0xFF000000     @ swi #0, condition never
        arm_case nv_pld, 0xF5D2F000     @ pld [r2]
        @ blx (by offset) to thumb_landing
        arm_case nv_blx_imm, 0xFA000000 | (((thumb_landing - (8b + 8)) >> 2) & 0xFFFFFF)

        thumb_case thumb_undefined, 0xDE00  @ b<cond> with cond 1110
        ldr     r0, =last_spsr
        ldr     r0, [r0]
        store   r0, thumb_undefined_spsr
        ldr     r0, =last_cpsr
        ldr     r0, [r0]
        store   r0, thumb_undefined_cpsr
        thumb_case thumb_bkpt, 0xBE00       @ bkpt #0
        thumb_case thumb_blx_suffix, 0xE800 @ the second half of an ARMv5 BLX

        finish

/* r1 <- the outcome of the case just run (r0 compared with the sentinel). */
outcome_of:
        ldr     r1, =outcome
        ldr     r1, [r1]
        ldr     r12, =SENTINEL
        cmp     r0, r12
        orrne   r1, r1, #0x4000
        bx      lr

/* An instruction branched: record it, resume the case (in ARM state). */
landing:
        mov     r12, #0x2000
        ldr     r1, =outcome
        str     r12, [r1]
        ldr     r12, =resume
        ldr     pc, [r12]

/* The target of the BLX by offset, were it executed. */
        .balign 4
        .thumb
thumb_landing:
        bx      pc
        nop
        .arm
        b       landing

/* UND mode: the outcome, SPSR and CPSR recorded; back to the case's resume
   address, in the state its bit 0 says, CPSR restored from SPSR. */
und_handler:
        stmfd   sp!, {r0, r1}
        ldr     r0, =insn
        ldr     r0, [r0]
        sub     r0, lr, r0
        add     r0, r0, #0x1000
        ldr     r1, =outcome
        str     r0, [r1]
        mrs     r0, spsr
        ldr     r1, =last_spsr
        str     r0, [r1]
        mrs     r0, cpsr
        ldr     r1, =last_cpsr
        str     r0, [r1]
        ldr     r0, =resume
        ldr     lr, [r0]
        mrs     r0, spsr
        bic     r0, r0, #T_BIT
        tst     lr, #1
        orrne   r0, r0, #T_BIT
        msr     spsr_cxsf, r0
        bic     lr, lr, #1
        ldmfd   sp!, {r0, r1}
        movs    pc, lr
        .ltorg

        probe_common

        .data
        .balign 4
insn:      .word 0
resume:    .word 0
outcome:   .word 0
last_spsr: .word 0
last_cpsr: .word 0
        .balign 16
scratch:   .space 16

        result  undefined_space
        result  undefined_spsr
        result  undefined_cpsr
        result  mrc_p15
        result  mcr_p15
        result  cdp_p5
        result  ldc_p5
        result  stc_p5
        result  mrc_p15_nv
        result  clz
        result  blx_reg
        result  qadd
        result  smulbb
        result  ldrd
        result  strd
        result  bkpt
        result  nv_mov
        result  nv_swi
        result  nv_pld
        result  nv_blx_imm
        result  thumb_undefined
        result  thumb_undefined_spsr
        result  thumb_undefined_cpsr
        result  thumb_bkpt
        result  thumb_blx_suffix
