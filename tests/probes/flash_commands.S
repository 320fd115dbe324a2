/*
 * Probe: the boot flash's commands, from a program in SDRAM (the board with
 * the flash's commands on). The flash is 16 bits wide: word address 0x5555
 * is byte 0xAAAA, 0x2AAA is 0x5554; every access is a half-word.
 *
 *  - software ID (AA/55/90): manufacturer and device, then F0;
 *  - CFI query (AA/55/98): "QRY" at word addresses 0x10-0x12, the size;
 *  - sector erase (AA/55/80/AA/55, 30 at the sector) of the sector at
 *    0x100000: DQ7 reads 0 and DQ6 toggles while it runs, 18 ms from its
 *    last cycle to the poll that sees it done (timer 4 at mclk / 16: 2 us a
 *    tick at 8 MHz; within 100 us), then the cells read 0xFFFF;
 *  - word program (AA/55/A0, then the word) of 0x1234 at 0x100000: DQ7
 *    reads the complement of bit 7 until done, 14 us from the data cycle
 *    (timer 4 at mclk / 2: 0.25 us a tick; within 6 us), then the word;
 *    programming 0xFF0F over it
 *    only clears bits (0x1204).
 */
#include "probe.inc"

        .equ CMD1,       0xAAAA
        .equ CMD2,       0x5554
        .equ SECTOR,     0x100000
        .equ PWM,        0x01D50000
        .equ TCFG0,      PWM + 0x00
        .equ TCFG1,      PWM + 0x04
        .equ TCON,       PWM + 0x08
        .equ TCNTB4,     PWM + 0x3C
        .equ TCNTO4,     PWM + 0x44

/* The unlock cycles then the command \c at \addr (r0-r2 clobbered). */
        .macro command c, addr=CMD1
        ldr     r0, =CMD1
        ldr     r1, =CMD2
        mov     r2, #0xAA
        strh    r2, [r0]
        mov     r2, #0x55
        strh    r2, [r1]
        ldr     r0, =\addr
        mov     r2, #\c
        strh    r2, [r0]
        .endm

/* Timer 4 restarted from 0xFFFF with prescaler \pre and divider \div (TCFG1 field). */
        .macro timer pre, div
        ldr     r0, =TCFG0
        ldr     r1, =(\pre << 16)        @ prescaler 2, of timers 4 and 5
        str     r1, [r0]
        ldr     r0, =TCFG1
        ldr     r1, =(\div << 16)
        str     r1, [r0]
        ldr     r0, =TCNTB4
        ldr     r1, =0xFFFF
        str     r1, [r0]
        ldr     r0, =TCON
        mov     r1, #(1 << 21)
        str     r1, [r0]
        mov     r1, #(1 << 20)
        str     r1, [r0]
        .endm

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        mov     r4, #0
        ldrh    r10, [r4]               @ the array's first cell

        command 0x90
        ldrh    r5, [r4]
        store   r5, id_manufacturer
        ldrh    r5, [r4, #2]
        store   r5, id_device
        mov     r2, #0xF0
        strh    r2, [r4]
        ldrh    r5, [r4]
        cmp     r5, r10
        moveq   r5, #1
        movne   r5, #0
        store   r5, id_exit_reads_the_array

        command 0x98
        ldrh    r5, [r4, #0x20]
        ldrh    r6, [r4, #0x22]
        orr     r5, r5, r6, lsl #8
        ldrh    r6, [r4, #0x24]
        orr     r5, r5, r6, lsl #16
        store   r5, cfi_qry
        ldrh    r5, [r4, #0x4E]
        store   r5, cfi_size
        command 0xF0                    @ the three-cycle exit

        @ sector erase
        timer   0, 3                    @ mclk / 16
        ldr     r7, =TCNTO4
        command 0x80
        command 0x30, SECTOR
        ldr     r8, [r7]
        ldr     r9, =SECTOR
        ldrh    r5, [r9]
        ldrh    r6, [r9]
        and     r5, r5, #0xC0
        and     r6, r6, #0xC0
        orr     r5, r5, r6, lsl #8
        store   r5, erase_status_two_reads
1:      ldrh    r5, [r9]                @ toggle bit: until two reads agree
        ldrh    r6, [r9]
        eor     r5, r5, r6
        tst     r5, #0x40
        bne     1b
        ldr     r6, [r7]
        sub     r6, r8, r6
        ldr     r0, =9000               @ 18 ms
        cmp     r6, r0
        movlo   r5, #0
        movhs   r5, #1
        ldr     r0, =9050
        cmp     r6, r0
        movhi   r5, #0
        store   r5, erase_took_18ms
        add     r0, r9, #0x1000
        ldrh    r5, [r0, #-2]
        store   r5, erase_sector_end
        ldrh    r5, [r0]
        store   r5, erase_next_sector

        @ word program
        timer   0, 0                    @ mclk / 2
        command 0xA0
        ldr     r2, =0x1234
        strh    r2, [r9]
        ldr     r8, [r7]
        ldrh    r5, [r9]
        and     r5, r5, #0x80
        store   r5, program_dq7
1:      ldrh    r5, [r9]                @ data polling: until DQ7 is bit 7 of 0x34
        tst     r5, #0x80
        bne     1b
        ldr     r6, [r7]
        sub     r6, r8, r6
        cmp     r6, #56                 @ 14 us
        movlo   r5, #0
        movhs   r5, #1
        cmp     r6, #80
        movhi   r5, #0
        store   r5, program_took_14us
        ldrh    r5, [r9]
        store   r5, program_word

        command 0xA0
        ldr     r2, =0xFF0F
        strh    r2, [r9]
1:      ldrh    r5, [r9]
        ldrh    r6, [r9]
        cmp     r5, r6
        bne     1b
        store   r5, program_clears_bits_only
        finish

        probe_common

        .data
        .balign 4
        result  id_manufacturer
        result  id_device
        result  id_exit_reads_the_array
        result  cfi_qry
        result  cfi_size
        result  erase_status_two_reads
        result  erase_took_18ms
        result  erase_sector_end
        result  erase_next_sector
        result  program_dq7
        result  program_took_14us
        result  program_word
        result  program_clears_bits_only
