/*
 * Probe: byte and half-word accesses to registers that take words only.
 *
 * The ARM7TDMI drives a byte store's byte on all four lanes of the data bus
 * and a half-word store's half-word on both halves; a register that takes
 * words latches the whole bus. A narrow load gives the lanes its address
 * selects of the word the register drives.
 * Registers used: I_PSLV (every bit writable), UBRDIV0 (16 bits writable).
 */
#include "probe.inc"

        .equ I_PSLV,  0x01E00010
        .equ UBRDIV0, 0x01D00028

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r10, =I_PSLV
        ldr     r11, =UBRDIV0

        @ ---- STRB to I_PSLV, at each lane
        mov     r0, #0xE4
        strb    r0, [r10]
        ldr     r1, [r10]
        store   r1, strb_lane0
        mov     r0, #0x1B
        strb    r0, [r10, #3]
        ldr     r1, [r10]
        store   r1, strb_lane3

        @ ---- STRH to I_PSLV's high half
        ldr     r0, =0x0123
        strh    r0, [r10, #2]
        ldr     r1, [r10]
        store   r1, strh_high

        @ ---- narrow loads of what the register drives
        ldr     r0, =0x11223344
        str     r0, [r10]
        ldrb    r1, [r10, #2]
        store   r1, ldrb_lane2
        ldrh    r1, [r10, #2]
        store   r1, ldrh_high

        @ ---- STRB to UBRDIV0: its writable bits of the bus
        mov     r0, #0x5A
        strb    r0, [r11, #1]
        ldr     r1, [r11]
        store   r1, strb_ubrdiv
        finish

        .ltorg
        probe_common

        .data
        result  strb_lane0
        result  strb_lane3
        result  strh_high
        result  ldrb_lane2
        result  ldrh_high
        result  strb_ubrdiv
