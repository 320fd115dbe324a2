/*
 * Probe: unaligned loads and stores, as the ARM7TDMI makes them.
 *
 * The core puts the address on the bus as it is and the memory ignores its
 * low bits for the size accessed; the core then rotates what it read:
 *  - LDR from base+n reads the aligned word, rotated right by 8*n;
 *  - LDRH from an odd address reads the aligned halfword, rotated right by 8
 *    within the 32-bit register; LDRSH from an odd address loads the byte
 *    there, sign-extended (as LDRSB does);
 *  - STR and STRH write the aligned word or halfword, unrotated;
 *  - LDM and STM ignore the base's low bits (the written-back base keeps them);
 *  - SWP reads like LDR and writes like STR.
 * Memory at `words`: 11 22 33 44 55 66 77 88 99 AA BB CC.
 */
#include "probe.inc"

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r11, =words
        ldr     r10, =scratch

        @ ---- LDR, base + 0..3
        ldr     r0, [r11, #0]
        store   r0, ldr_off0
        ldr     r0, [r11, #1]
        store   r0, ldr_off1
        ldr     r0, [r11, #2]
        store   r0, ldr_off2
        ldr     r0, [r11, #3]
        store   r0, ldr_off3
        mov     r1, #5                  @ register offset, into the second word
        ldr     r0, [r11, r1]
        store   r0, ldr_reg_off5

        @ ---- STR, base + 1..3: the aligned word, nothing around it
        ldr     r2, =0xA1B2C3D4
        bl      refill
        str     r2, [r10, #1]
        ldr     r0, [r10]
        store   r0, str_off1
        bl      refill
        str     r2, [r10, #2]
        ldr     r0, [r10]
        store   r0, str_off2
        bl      refill
        str     r2, [r10, #3]
        ldr     r0, [r10]
        store   r0, str_off3
        ldr     r0, [r10, #4]
        store   r0, str_off3_next_word

        @ ---- LDRH, base + 0..3
        ldrh    r0, [r11, #0]
        store   r0, ldrh_off0
        ldrh    r0, [r11, #1]
        store   r0, ldrh_off1
        ldrh    r0, [r11, #2]
        store   r0, ldrh_off2
        ldrh    r0, [r11, #3]
        store   r0, ldrh_off3

        @ ---- STRH to odd addresses: the aligned halfword
        ldr     r2, =0x1234BEEF
        bl      refill
        strh    r2, [r10, #1]
        ldr     r0, [r10]
        store   r0, strh_off1
        bl      refill
        strh    r2, [r10, #3]
        ldr     r0, [r10]
        store   r0, strh_off3
        ldr     r0, [r10, #4]
        store   r0, strh_off3_next_word

        pool

        @ ---- LDRSH and LDRSB on 81 92 A3 B4
        ldr     r9, =signed_bytes
        ldrsh   r0, [r9, #0]
        store   r0, ldrsh_off0
        ldrsh   r0, [r9, #1]
        store   r0, ldrsh_off1
        ldrsh   r0, [r9, #2]
        store   r0, ldrsh_off2
        ldrsh   r0, [r9, #3]
        store   r0, ldrsh_off3
        ldrsb   r0, [r9, #1]
        store   r0, ldrsb_off1

        @ ---- LDM and STM from unaligned bases
        add     r1, r11, #1
        ldmia   r1!, {r2, r3}
        store   r2, ldmia_off1_first
        store   r3, ldmia_off1_second
        sub     r0, r1, r11
        store   r0, ldmia_off1_writeback
        add     r1, r11, #11
        ldmdb   r1, {r2, r3}            @ from base + 3
        store   r2, ldmdb_off3_first
        store   r3, ldmdb_off3_second
        bl      refill
        ldr     r2, =0x0BADCAFE
        ldr     r3, =0x0DEFACED
        add     r1, r10, #2
        stmia   r1, {r2, r3}
        ldr     r0, [r10, #0]
        store   r0, stmia_off2_first
        ldr     r0, [r10, #4]
        store   r0, stmia_off2_second
        ldr     r0, [r10, #8]
        store   r0, stmia_off2_third_word

        @ ---- SWP at base + 1
        bl      refill
        ldr     r2, =0x600DD00D
        add     r1, r10, #1
        swp     r0, r2, [r1]
        store   r0, swp_off1_read
        ldr     r0, [r10]
        store   r0, swp_off1_written
        ldr     r0, [r10, #4]
        store   r0, swp_off1_next_word

        pool

        @ ---- the same rules from Thumb code
        bl      refill
        adr     r0, thumb_part + 1
        bx      r0
        .thumb
thumb_part:
        ldr     r4, =words
        ldr     r5, =signed_bytes
        ldr     r6, =scratch
        movs    r1, #2
        ldr     r0, [r4, r1]
        ldr     r7, =res_thumb_ldr_off2
        str     r0, [r7]
        movs    r1, #1
        ldrh    r0, [r4, r1]
        ldr     r7, =res_thumb_ldrh_off1
        str     r0, [r7]
        movs    r1, #3
        ldrsh   r0, [r5, r1]
        ldr     r7, =res_thumb_ldrsh_off3
        str     r0, [r7]
        ldr     r0, =0x13579BDF
        movs    r1, #3
        str     r0, [r6, r1]
        ldr     r0, [r6]
        ldr     r7, =res_thumb_str_off3
        str     r0, [r7]
        ldr     r0, =arm_again
        bx      r0
        .ltorg
        .balign 4
        .arm
arm_again:
        finish

/* scratch <- the three words at `words` (clobbers r0, r1, r3-r5). */
refill:
        ldr     r0, =words
        ldmia   r0, {r3-r5}
        ldr     r1, =scratch
        stmia   r1, {r3-r5}
        bx      lr

        probe_common

        .data
        .balign 16
words:  .byte   0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC
        .balign 16
signed_bytes:
        .byte   0x81, 0x92, 0xA3, 0xB4
        .balign 16
scratch:
        .space  16

        result  ldr_off0
        result  ldr_off1
        result  ldr_off2
        result  ldr_off3
        result  ldr_reg_off5
        result  str_off1
        result  str_off2
        result  str_off3
        result  str_off3_next_word
        result  ldrh_off0
        result  ldrh_off1
        result  ldrh_off2
        result  ldrh_off3
        result  strh_off1
        result  strh_off3
        result  strh_off3_next_word
        result  ldrsh_off0
        result  ldrsh_off1
        result  ldrsh_off2
        result  ldrsh_off3
        result  ldrsb_off1
        result  ldmia_off1_first
        result  ldmia_off1_second
        result  ldmia_off1_writeback
        result  ldmdb_off3_first
        result  ldmdb_off3_second
        result  stmia_off2_first
        result  stmia_off2_second
        result  stmia_off2_third_word
        result  swp_off1_read
        result  swp_off1_written
        result  swp_off1_next_word
        result  thumb_ldr_off2
        result  thumb_ldrh_off1
        result  thumb_ldrsh_off3
        result  thumb_str_off3
