/*
 * Probe: exception entry and the ways back, as the ARM7TDMI has them.
 *
 *  - SWI and an undefined instruction leave the address of the next
 *    instruction in LR (+4 in ARM state, +2 in Thumb state), the old CPSR in
 *    SPSR (T set when they came from Thumb), and enter ARM state with I set;
 *    MOVS pc, lr returns to that next instruction, in the old state and mode.
 *  - A data-processing instruction with S that writes the PC (MOVS pc, lr,
 *    SUBS pc, lr, #4) copies SPSR into CPSR, T included.
 *  - LDM with ^ and the PC in the list copies SPSR into CPSR as well; its
 *    base is written back in the bank of the mode it started in.
 *  - LDM and STM with ^ and no PC transfer the User-mode registers: r8-r14
 *    in FIQ mode, r13-r14 in the others (r8-r12 there are the User ones).
 * The cases start in System mode with N and C set, I and F set
 * (CPSR 0xA00000DF) unless they say otherwise.
 */
#include "probe.inc"

        .equ START_CPSR, 0xA0000000 | I_BIT | F_BIT | M_SYS

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        install SLOT_SWI, swi_handler
        install SLOT_UND, und_handler
        mov     r9, #1                  @ r8 <- r9 marks "the next instruction ran"

        @ ---- SWI from ARM state
        msr     cpsr_c, #START_CPSR & 0xFF
        mov     r8, #0
        msr     cpsr_f, #START_CPSR & 0xF0000000
s_arm:  svc     #0x12
        mov     r8, r9
        mrs     r0, cpsr
        store   r0, swi_arm_cpsr_after
        store   r8, swi_arm_next_ran
        adr     r1, s_arm
        bl      record_entry
        store   r0, swi_arm_lr
        store   r2, swi_arm_spsr
        store   r3, swi_arm_handler_cpsr

        @ ---- SWI from Thumb state
        mov     r8, #0
        msr     cpsr_f, #START_CPSR & 0xF0000000
        adr     r0, s_thumb + 1
        bx      r0
        .thumb
s_thumb:
        svc     #0x34
        mov     r8, r9
        bx      pc
        nop
        .arm
        mrs     r0, cpsr
        store   r0, swi_thumb_cpsr_after
        store   r8, swi_thumb_next_ran
        adr     r1, s_thumb
        bl      record_entry
        store   r0, swi_thumb_lr
        store   r2, swi_thumb_spsr
        store   r3, swi_thumb_handler_cpsr

        pool

        @ ---- undefined instruction in ARM state
        mov     r8, #0
        msr     cpsr_f, #START_CPSR & 0xF0000000
u_arm:  .word   0xE7F000F0
        mov     r8, r9
        mrs     r0, cpsr
        store   r0, und_arm_cpsr_after
        store   r8, und_arm_next_ran
        adr     r1, u_arm
        bl      record_entry
        store   r0, und_arm_lr
        store   r2, und_arm_spsr
        store   r3, und_arm_handler_cpsr

        @ ---- undefined instruction in Thumb state
        mov     r8, #0
        msr     cpsr_f, #START_CPSR & 0xF0000000
        adr     r0, u_thumb + 1
        bx      r0
        .thumb
u_thumb:
        .hword  0xDE00                  @ b<cond> with cond 1110: undefined
        mov     r8, r9
        bx      pc
        nop
        .arm
        mrs     r0, cpsr
        store   r0, und_thumb_cpsr_after
        store   r8, und_thumb_next_ran
        adr     r1, u_thumb
        bl      record_entry
        store   r0, und_thumb_lr
        store   r2, und_thumb_spsr
        store   r3, und_thumb_handler_cpsr

        pool

        @ ---- MOVS pc, lr from SVC mode: CPSR <- SPSR
        msr     cpsr_c, #I_BIT | F_BIT | M_SVC
        ldr     r0, =0x50000000 | I_BIT | F_BIT | M_SYS
        msr     spsr_cxsf, r0
        msr     cpsr_f, #0x80000000
        adr     lr, 1f
        movs    pc, lr
1:      mrs     r0, cpsr
        store   r0, movs_pc_lr_cpsr

        @ ---- SUBS pc, lr, #4 from SVC mode: CPSR <- SPSR, PC <- LR - 4
        msr     cpsr_c, #I_BIT | F_BIT | M_SVC
        ldr     r0, =0x30000000 | I_BIT | F_BIT | M_SYS
        msr     spsr_cxsf, r0
        msr     cpsr_f, #0x80000000
        mov     r8, #0
        adr     lr, 1f + 4
        subs    pc, lr, #4
        nop
1:      mov     r8, r9
        mrs     r0, cpsr
        store   r0, subs_pc_lr_cpsr
        store   r8, subs_pc_lr_landed

        @ ---- MOVS pc, lr to Thumb code: T comes from SPSR
        msr     cpsr_c, #I_BIT | F_BIT | M_SVC
        ldr     r0, =I_BIT | F_BIT | T_BIT | M_SYS
        msr     spsr_cxsf, r0
        mov     r8, #0
        adr     lr, 1f
        movs    pc, lr
        .thumb
1:      nop
        mov     r8, r9
        bx      pc                      @ at a word address: to ARM state at the next word
        .arm
        mrs     r0, cpsr
        store   r0, movs_pc_to_thumb_cpsr
        store   r8, movs_pc_to_thumb_ran

        pool

        @ ---- LDM with ^ and pc, from SVC mode, base written back
        msr     cpsr_c, #I_BIT | F_BIT | M_SVC
        ldr     r0, =0x90000000 | I_BIT | F_BIT | M_SYS
        msr     spsr_cxsf, r0
        ldr     sp, =SVC_STACK
        ldr     r0, =0x1234
        adr     r1, 1f
        stmfd   sp!, {r0, r1}
        mov     r0, #0
        ldmfd   sp!, {r0, pc}^
1:      mrs     r2, cpsr
        store   r2, ldm_caret_pc_cpsr
        store   r0, ldm_caret_pc_r0
        ldr     r2, =SYS_STACK
        sub     r2, sp, r2
        store   r2, ldm_caret_pc_sys_sp
        msr     cpsr_c, #I_BIT | F_BIT | M_SVC
        ldr     r2, =SVC_STACK
        sub     r2, sp, r2
        store   r2, ldm_caret_pc_svc_sp

        pool

        @ ---- LDM/STM with ^ and no pc, from FIQ mode: User r8-r14
        msr     cpsr_c, #I_BIT | F_BIT | M_SYS
        ldr     r0, =usr_values
        ldmia   r0, {r8-r14}
        msr     cpsr_c, #I_BIT | F_BIT | M_FIQ
        ldr     r0, =fiq_values
        ldmia   r0, {r8-r14}
        ldr     r0, =res_stm_fiq_r8
        stmia   r0, {r8-r14}^           @ stores the User registers
        nop
        ldr     r0, =usr_values2
        ldmia   r0, {r8-r14}^           @ loads the User registers
        nop
        ldr     r0, =res_fiq_after_ldm_r8
        stmia   r0, {r8-r14}            @ FIQ's own, as they were
        msr     cpsr_c, #I_BIT | F_BIT | M_SYS
        ldr     r0, =res_usr_after_fiq_ldm_r8
        stmia   r0, {r8-r14}

        @ ---- the same from IRQ mode: r8-r12 are the User ones, r13-r14 banked
        msr     cpsr_c, #I_BIT | F_BIT | M_IRQ
        ldr     r0, =irq_values
        ldmia   r0, {r13, r14}
        ldr     r0, =res_stm_irq_r8
        stmia   r0, {r8-r14}^
        nop
        ldr     r0, =usr_values
        ldmia   r0, {r8-r14}^
        nop
        ldr     r0, =res_irq_after_ldm_r8
        stmia   r0, {r8-r14}
        msr     cpsr_c, #I_BIT | F_BIT | M_SYS
        ldr     r0, =res_usr_after_irq_ldm_r8
        stmia   r0, {r8-r14}

        @ the stacks back as the boot ROM set them
        ldr     sp, =SYS_STACK
        msr     cpsr_c, #I_BIT | F_BIT | M_IRQ
        ldr     sp, =IRQ_STACK
        msr     cpsr_c, #I_BIT | F_BIT | M_FIQ
        ldr     sp, =FIQ_STACK
        msr     cpsr_c, #I_BIT | F_BIT | M_SVC
        ldr     sp, =SVC_STACK
        finish

/* r0 <- last LR - r1; r2 <- last SPSR; r3 <- CPSR in the handler. */
record_entry:
        ldr     r12, =entry_lr
        ldmia   r12, {r0, r2, r3}
        sub     r0, r0, r1
        bx      lr

/* SVC and UND modes: record the entry, disturb the flags, return with MOVS pc, lr. */
swi_handler:
und_handler:
        stmfd   sp!, {r0, r1}
        ldr     r0, =entry_lr
        str     lr, [r0]
        mrs     r1, spsr
        str     r1, [r0, #4]
        mrs     r1, cpsr
        str     r1, [r0, #8]
        movs    r0, #0                  @ Z set, N and C clear
        ldmfd   sp!, {r0, r1}
        movs    pc, lr
        .ltorg

        probe_common

        .data
        .balign 4
entry_lr:    .word 0
entry_spsr:  .word 0
entry_cpsr:  .word 0
usr_values:  .word 0x05E00008, 0x05E00009, 0x05E0000A, 0x05E0000B, 0x05E0000C, 0x05E0000D, 0x05E0000E
usr_values2: .word 0x1D000008, 0x1D000009, 0x1D00000A, 0x1D00000B, 0x1D00000C, 0x1D00000D, 0x1D00000E
fiq_values:  .word 0x0F100008, 0x0F100009, 0x0F10000A, 0x0F10000B, 0x0F10000C, 0x0F10000D, 0x0F10000E
irq_values:  .word 0x1A00000D, 0x1A00000E

        result  swi_arm_lr
        result  swi_arm_spsr
        result  swi_arm_handler_cpsr
        result  swi_arm_next_ran
        result  swi_arm_cpsr_after
        result  swi_thumb_lr
        result  swi_thumb_spsr
        result  swi_thumb_handler_cpsr
        result  swi_thumb_next_ran
        result  swi_thumb_cpsr_after
        result  und_arm_lr
        result  und_arm_spsr
        result  und_arm_handler_cpsr
        result  und_arm_next_ran
        result  und_arm_cpsr_after
        result  und_thumb_lr
        result  und_thumb_spsr
        result  und_thumb_handler_cpsr
        result  und_thumb_next_ran
        result  und_thumb_cpsr_after
        result  movs_pc_lr_cpsr
        result  subs_pc_lr_cpsr
        result  subs_pc_lr_landed
        result  movs_pc_to_thumb_cpsr
        result  movs_pc_to_thumb_ran
        result  ldm_caret_pc_cpsr
        result  ldm_caret_pc_r0
        result  ldm_caret_pc_sys_sp
        result  ldm_caret_pc_svc_sp

/* Seven words r8-r14 each, in order. */
        .macro regs7 name
        result  \name\()_r8
        result  \name\()_r9
        result  \name\()_r10
        result  \name\()_r11
        result  \name\()_r12
        result  \name\()_r13
        result  \name\()_r14
        .endm
        regs7   stm_fiq
        regs7   fiq_after_ldm
        regs7   usr_after_fiq_ldm
        regs7   stm_irq
        regs7   irq_after_ldm
        regs7   usr_after_irq_ldm
