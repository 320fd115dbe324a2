/*
 * Probe: the PC as data, as the ARM7TDMI reads it.
 *
 * The PC read as an operand is the instruction's address + 8 in ARM state
 * and + 4 in Thumb state; ARM data processing with a register-specified
 * shift reads it one cycle later, as + 12 (Rn and Rm alike). STR and STM
 * store the PC as + 12. Thumb ADR (add Rd, pc, #imm) works from the PC
 * with bit 1 cleared; the hi-register ADD and MOV do not clear it. BL in
 * Thumb leaves the next instruction's address | 1 in LR; PUSH {lr} stores
 * LR as it is. Each result is the value read minus the instruction's
 * address.
 */
#include "probe.inc"

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r10, =scratch
        mov     r3, #0

        @ ---- ARM
a_str:  str     pc, [r10]
        ldr     r0, [r10]
        adr     r1, a_str
        sub     r0, r0, r1
        store   r0, arm_str_pc

a_stm:  stmia   r10, {r3, pc}
        ldr     r0, [r10, #4]
        adr     r1, a_stm
        sub     r0, r0, r1
        store   r0, arm_stm_pc

a_stmdb:
        stmdb   r10!, {pc}              @ pc alone, written back
        ldr     r0, [r10], #4
        adr     r1, a_stmdb
        sub     r0, r0, r1
        store   r0, arm_stmdb_pc_alone

a_mov:  mov     r0, pc
        adr     r1, a_mov
        sub     r0, r0, r1
        store   r0, arm_mov_pc

a_add:  add     r0, r3, pc              @ Rm = pc, shift by an immediate (none)
        adr     r1, a_add
        sub     r0, r0, r1
        store   r0, arm_add_rm_pc

a_rn_rs:
        .word   0xE08F0313              @ add r0, pc, r3, lsl r3 (Rn = pc, shift by r3 = 0)
        adr     r1, a_rn_rs
        sub     r0, r0, r1
        store   r0, arm_rn_pc_reg_shift

a_rm_rs:
        .word   0xE1A0031F              @ mov r0, pc, lsl r3 (Rm = pc, shift by r3 = 0)
        adr     r1, a_rm_rs
        sub     r0, r0, r1
        store   r0, arm_rm_pc_reg_shift

        pool

        @ ---- Thumb
        adr     r0, thumb_part + 1
        bx      r0
        .thumb
thumb_part:
        nop                             @ puts t_mov and t_addhi at addresses = 2 mod 4
t_mov:  mov     r0, pc                  @ hi-register MOV
        ldr     r1, =t_mov
        subs    r0, r0, r1
        ldr     r7, =res_thumb_mov_pc
        str     r0, [r7]

        .balign 4
        movs    r0, #0
t_addhi:
        add     r0, pc                  @ hi-register ADD
        ldr     r1, =t_addhi
        subs    r0, r0, r1
        ldr     r7, =res_thumb_add_hi_pc
        str     r0, [r7]

        .balign 4
        nop                             @ puts t_adr at an address = 2 mod 4
t_adr:  add     r0, pc, #0
        ldr     r1, =t_adr
        subs    r0, r0, r1
        ldr     r7, =res_thumb_adr_pc
        str     r0, [r7]

        bl      t_sub
t_after_bl:
        ldr     r1, =t_after_bl
        subs    r0, r0, r1
        ldr     r7, =res_thumb_bl_lr
        str     r0, [r7]

        ldr     r0, =0x12345679
        mov     lr, r0
        push    {lr}
        pop     {r0}
        ldr     r7, =res_thumb_push_lr
        str     r0, [r7]

        ldr     r0, =arm_again
        bx      r0

t_sub:  mov     r0, lr
        bx      lr

        .ltorg
        .balign 4
        .arm
arm_again:
        finish

        probe_common

        .data
        .balign 16
        .space  16
scratch:
        .space  16

        result  arm_str_pc
        result  arm_stm_pc
        result  arm_stmdb_pc_alone
        result  arm_mov_pc
        result  arm_add_rm_pc
        result  arm_rn_pc_reg_shift
        result  arm_rm_pc_reg_shift
        result  thumb_mov_pc
        result  thumb_add_hi_pc
        result  thumb_adr_pc
        result  thumb_bl_lr
        result  thumb_push_lr
