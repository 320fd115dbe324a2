/*
 * Probe: reads and writes where nothing answers on the bus, in each gap of
 * the board's map: a word 0x5A5A5A5A stored at each address of `addrs`,
 * then the word read back into `reads` (the same index). The chip raises no
 * abort for any of them (the unexpected-exception handlers would end the
 * probe early).
 */
#include "probe.inc"

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r4, =addrs
        ldr     r5, =reads
        ldr     r6, =addrs_end
        ldr     r7, =0x5A5A5A5A
1:      ldr     r0, [r4], #4
        str     r7, [r0]
        ldr     r1, [r0]
        str     r1, [r5], #4
        cmp     r4, r6
        blo     1b
        finish

        .ltorg
        probe_common

        .data
        .balign 4
        .global addrs
addrs:
        .word   0x00200000              @ bank 0 past the boot flash
        .word   0x01000000              @ the same gap
        .word   0x01C00100              @ between the chip's register blocks
        .word   0x01D90000              @ past the clock and power registers
        .word   0x02000000              @ bank 0 above the chip's registers
        .word   0x04000000              @ bank 2
        .word   0x08000000              @ bank 4
        .word   0x0C800000              @ bank 7 (the SDRAM fills bank 6 only)
        .word   0x0E000000              @ the same gap
        .word   0x20000000              @ above the internal SRAM
        .word   0xFFFFFFF0              @ the same gap, at the top
addrs_end:
        .global reads
reads:
        .rept   11
        .word   0xDEADBEEF
        .endr
