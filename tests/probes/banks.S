/*
 * Probe: the ARM7TDMI's register banks and PSR writes.
 *
 * FIQ mode has its own r8-r14; IRQ, SVC, ABT and UND have their own r13 and
 * r14; User and System share one set; each exception mode has its own SPSR.
 * The probe writes distinct values into every bank, switching modes with
 * MSR, then reads them all back in another order. MSR writes only the
 * fields its mask names (c: bits 7-0, f: bits 31-24); the ARM7TDMI keeps
 * no bits but NZCV, I, F, T and the mode, so bit 27 (ARMv5's Q) reads 0.
 * In User mode MSR changes the flags only. (Writing T with MSR is not
 * defined on the ARM7TDMI and is not probed.)
 */
#include "probe.inc"

        .equ IF, I_BIT | F_BIT

/* Loads r13 and r14 from the two words at \values. */
        .macro set_sp_lr values
        ldr     r0, =\values
        ldmia   r0, {r13, r14}
        .endm

/* Writes SPSR of the current mode. */
        .macro set_spsr value
        ldr     r0, =\value
        msr     spsr_cxsf, r0
        .endm

/* Stores r13 and r14 of the current mode, and its SPSR, at res_\name\()_r13... */
        .macro get_sp_lr_spsr name
        ldr     r0, =res_\name\()_r13
        stmia   r0, {r13, r14}
        mrs     r1, spsr
        str     r1, [r0, #8]
        .endm

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        install SLOT_SWI, swi_handler

        @ ---- every bank written
        msr     cpsr_c, #IF | M_SYS
        ldr     r0, =usr_values
        ldmia   r0, {r8-r14}
        msr     cpsr_c, #IF | M_FIQ
        ldr     r0, =fiq_values
        ldmia   r0, {r8-r14}
        set_spsr 0x10000010
        msr     cpsr_c, #IF | M_IRQ
        set_sp_lr irq_values
        set_spsr 0x20000011
        msr     cpsr_c, #IF | M_SVC
        set_sp_lr svc_values
        set_spsr 0x4000001F
        msr     cpsr_c, #IF | M_ABT
        set_sp_lr abt_values
        set_spsr 0x80000012
        msr     cpsr_c, #IF | M_UND
        set_sp_lr und_values
        set_spsr 0xC0000013

        @ ---- and read back, in another order
        msr     cpsr_c, #IF | M_SVC
        get_sp_lr_spsr svc
        msr     cpsr_c, #IF | M_FIQ
        ldr     r0, =res_fiq_r8
        stmia   r0, {r8-r14}
        mrs     r1, spsr
        store   r1, fiq_spsr
        msr     cpsr_c, #IF | M_UND
        get_sp_lr_spsr und
        msr     cpsr_c, #IF | M_SYS
        ldr     r0, =res_sys_r8
        stmia   r0, {r8-r14}
        msr     cpsr_c, #IF | M_ABT
        get_sp_lr_spsr abt
        msr     cpsr_c, #IF | M_IRQ
        ldr     r0, =res_irq_r8         @ r8-r12 here are the User ones
        stmia   r0, {r8-r14}
        mrs     r1, spsr
        store   r1, irq_spsr

        @ the stacks back as the boot ROM set them
        msr     cpsr_c, #IF | M_IRQ
        ldr     sp, =IRQ_STACK
        msr     cpsr_c, #IF | M_FIQ
        ldr     sp, =FIQ_STACK
        msr     cpsr_c, #IF | M_ABT
        ldr     sp, =ABT_STACK
        msr     cpsr_c, #IF | M_UND
        ldr     sp, =UND_STACK
        msr     cpsr_c, #IF | M_SYS
        ldr     sp, =SYS_STACK
        msr     cpsr_c, #IF | M_SVC
        ldr     sp, =SVC_STACK

        pool

        @ ---- MSR field masks, from SVC mode with flags clear
        msr     cpsr_f, #0
        ldr     r0, =0xF0000000 | IF | M_SYS
        msr     cpsr_f, r0              @ the flags only: still SVC
        mrs     r1, cpsr
        store   r1, msr_f_only_flags
        ldr     r0, =0x00000000 | I_BIT | M_SVC
        msr     cpsr_c, r0              @ the control bits only: flags kept, F clear
        mrs     r1, cpsr
        store   r1, msr_c_only_control
        msr     cpsr_c, #IF | M_SVC
        msr     cpsr_f, #0xF8000000     @ with bit 27
        mrs     r1, cpsr
        store   r1, msr_f_bit27
        msr     cpsr_f, #0
        ldr     r0, =0xF8000000 | IF | M_ABT
        msr     spsr_cxsf, r0           @ SPSR_svc keeps the same bits only
        mrs     r1, spsr
        store   r1, msr_spsr_bit27
        ldr     r0, =0x00000000 | I_BIT | M_UND
        msr     spsr_c, r0              @ SPSR's control bits only
        mrs     r1, spsr
        store   r1, msr_spsr_c_only

        @ ---- User mode: MSR changes the flags only; User sees System's registers
        msr     cpsr_c, #IF | M_SYS
        ldr     sp, =0x0C5E0D00
        ldr     r8, =0x0C5E0008
        msr     cpsr_c, #IF | M_USR
        ldr     r0, =0xA0000000 | M_SVC  @ flags, SVC, interrupts on
        msr     cpsr_fc, r0
        mrs     r1, cpsr
        store   r1, usr_msr_cpsr
        msr     cpsr_c, #M_SYS
        mrs     r1, cpsr
        store   r1, usr_msr_c_imm
        store   sp, usr_sp_from_sys
        store   r8, usr_r8_from_sys
        svc     #0                      @ back to SVC mode
        mrs     r1, cpsr
        store   r1, svc_after_usr
        msr     cpsr_c, #IF | M_SYS
        ldr     sp, =SYS_STACK
        msr     cpsr_c, #IF | M_SVC
        finish

/* From User mode: stay in SVC mode, at the instruction after the SWI. */
swi_handler:
        mov     pc, lr
        .ltorg

        probe_common

        .data
        .balign 4
usr_values: .word 0x05E00008, 0x05E00009, 0x05E0000A, 0x05E0000B, 0x05E0000C, 0x05E0000D, 0x05E0000E
fiq_values: .word 0x0F100008, 0x0F100009, 0x0F10000A, 0x0F10000B, 0x0F10000C, 0x0F10000D, 0x0F10000E
irq_values: .word 0x1A00000D, 0x1A00000E
svc_values: .word 0x5C00000D, 0x5C00000E
abt_values: .word 0xAB00000D, 0xAB00000E
und_values: .word 0x0D00000D, 0x0D00000E

        .macro regs7 name
        result  \name\()_r8
        result  \name\()_r9
        result  \name\()_r10
        result  \name\()_r11
        result  \name\()_r12
        result  \name\()_r13
        result  \name\()_r14
        .endm
        .macro regs2_spsr name
        result  \name\()_r13
        result  \name\()_r14
        result  \name\()_spsr
        .endm
        regs7   sys
        regs7   fiq
        result  fiq_spsr
        regs7   irq
        result  irq_spsr
        regs2_spsr svc
        regs2_spsr abt
        regs2_spsr und

        result  msr_f_only_flags
        result  msr_c_only_control
        result  msr_f_bit27
        result  msr_spsr_bit27
        result  msr_spsr_c_only
        result  usr_msr_cpsr
        result  usr_msr_c_imm
        result  usr_sp_from_sys
        result  usr_r8_from_sys
        result  svc_after_usr
