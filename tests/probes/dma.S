/*
 * Probe: ZDMA0/1 and BDMA1 transfers started by software (command 01 in
 * ZDCONn / BDCONn after the count register's enable bit), interrupts masked.
 *
 *  - ZDMA0: 16 words SDRAM to SDRAM, both addresses incrementing, the
 *    terminal-count interrupt (INTS 11): running then terminal count in
 *    ZDCON0, the copy, EN cleared, INTPND's ZDMA0 bit; its time (timer 4 at
 *    mclk / 2: a unit is the SDRAM word's read and write, 5 + 5 clocks,
 *    so 16 units 80 ticks, within 24 ticks of starting and polling);
 *  - ZDMA1: 4 bytes, the source decrementing from the last, the destination
 *    fixed: the destination ends with the first byte; the current source
 *    one below the buffer;
 *  - ZDMA0 to a peripheral: 2 words to the LCD controller's REDLUT (a
 *    fixed destination): REDLUT holds the second;
 *  - ZDMA0 with auto-reload: terminal count, the count and EN as loaded;
 *  - pause and cancel: ZDMA0 paused mid-way keeps its count, goes on with
 *    01; cancelled, EN cleared, nothing more moved;
 *  - BDMA1: 8 half-words SDRAM to SDRAM, the terminal count in BDCON1 and
 *    INTPND's BDMA1 bit.
 */
#include "probe.inc"

        .equ INTPND,     0x01E00004
        .equ I_ISPC,     0x01E00024
        .equ ZDMA0,      0x01E80000
        .equ ZDMA1,      0x01E80020
        .equ BDMA1,      0x01F80020
        .equ CON,        0x00
        .equ ISRC,       0x04
        .equ IDES,       0x08
        .equ ICNT,       0x0C
        .equ CSRC,       0x10
        .equ CCNT,       0x18
        .equ REDLUT,     0x01F00014
        .equ PWM,        0x01D50000
        .equ TCFG0,      PWM + 0x00
        .equ TCFG1,      PWM + 0x04
        .equ TCON,       PWM + 0x08
        .equ TCNTB4,     PWM + 0x3C
        .equ TCNTO4,     PWM + 0x44
        .equ SRC,        0x0C300000
        .equ DST,        0x0C310000

        @ ISRC: size (31:30); ISRC, IDES: direction (29:28)
        .equ WORD_INC,   0x90000000
        .equ HALF_INC,   0x50000000
        .equ BYTE_DEC,   0x20000000
        .equ INC,        0x10000000
        .equ FIXED,      0x30000000
        @ ICNT: whole service (TMD 11), interrupt at terminal count, EN
        .equ WHOLE,      (3 << 26) | (3 << 22) | (1 << 20)
        .equ RELOAD,     1 << 21

/* Channel at \base (r0): source \src, destination \dst, count word \cnt. */
        .macro setup base, src, dst, cnt
        ldr     r0, =\base
        ldr     r1, =\src
        str     r1, [r0, #ISRC]
        ldr     r1, =\dst
        str     r1, [r0, #IDES]
        ldr     r1, =\cnt
        str     r1, [r0, #ICNT]
        mov     r1, #1
        .endm

/* The same, then started by command 01. */
        .macro dma base, src, dst, cnt
        setup   \base, \src, \dst, \cnt
        str     r1, [r0, #CON]
        .endm

/* Waits until the channel at \base reads terminal count (state 10). */
        .macro wait_tc base
        ldr     r0, =\base
1:      ldr     r1, [r0, #CON]
        and     r1, r1, #0x30
        cmp     r1, #0x20
        bne     1b
        .endm

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        @ the source: words 0x1000 + n
        ldr     r0, =SRC
        mov     r1, #0
1:      add     r2, r1, #0x1000
        str     r2, [r0, r1, lsl #2]
        add     r1, r1, #1
        cmp     r1, #64
        blo     1b

        @ timer 4 at mclk / 2
        ldr     r0, =TCFG0
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TCFG1
        str     r1, [r0]
        ldr     r0, =TCNTB4
        ldr     r1, =0xFFFF
        str     r1, [r0]
        ldr     r0, =TCON
        mov     r1, #(1 << 21)
        str     r1, [r0]
        mov     r1, #(1 << 20)
        str     r1, [r0]

        @ ZDMA0, 16 words
        ldr     r7, =TCNTO4
        setup   ZDMA0, SRC | WORD_INC, DST | INC, WHOLE | 64
        ldr     r8, [r7]
        str     r1, [r0, #CON]
        ldr     r9, [r0, #CON]
        wait_tc ZDMA0
        ldr     r6, [r7]
        and     r9, r9, #0x30
        store   r9, zdma0_state_started
        sub     r6, r8, r6
        cmp     r6, #80
        movlo   r5, #0
        movhs   r5, #1
        cmp     r6, #104
        movhi   r5, #0
        store   r5, zdma0_took_80_ticks
        ldr     r1, =DST
        ldr     r2, [r1, #60]
        store   r2, zdma0_last_word
        ldr     r2, [r1, #64]
        store   r2, zdma0_word_after
        ldr     r0, =ZDMA0
        ldr     r1, [r0, #ICNT]
        store   r1, zdma0_icnt_after
        ldr     r0, =INTPND
        ldr     r1, [r0]
        and     r1, r1, #(1 << 19)
        store   r1, zdma0_pending
        ldr     r0, =I_ISPC
        mov     r1, #(1 << 19)
        str     r1, [r0]

        @ ZDMA1, 4 bytes down to a fixed byte
        ldr     r0, =SRC + 0x200
        ldr     r1, =0x44332211
        str     r1, [r0]
        dma     ZDMA1, (SRC + 0x203) | BYTE_DEC, (DST + 0x200) | FIXED, (1 << 20) | 4
        wait_tc ZDMA1
        ldr     r1, =DST + 0x200
        ldrb    r2, [r1]
        store   r2, zdma1_fixed_byte
        ldr     r0, =ZDMA1
        ldr     r1, [r0, #CSRC]
        store   r1, zdma1_csrc_after

        @ ZDMA0 to REDLUT
        dma     ZDMA0, (SRC + 8) | WORD_INC, REDLUT | FIXED, (1 << 20) | 8
        wait_tc ZDMA0
        ldr     r0, =REDLUT
        ldr     r1, [r0]
        store   r1, redlut_after

        @ auto-reload
        dma     ZDMA0, SRC | WORD_INC, (DST + 0x400) | INC, (1 << 20) | RELOAD | 16
        wait_tc ZDMA0
        ldr     r1, [r0, #CCNT]
        store   r1, reload_ccnt
        ldr     r1, [r0, #ICNT]
        store   r1, reload_icnt
        mov     r1, #3                  @ cancel
        str     r1, [r0, #CON]

        @ pause after a few units, then on; then cancel mid-way
        dma     ZDMA0, SRC | WORD_INC, (DST + 0x800) | INC, (1 << 20) | 256
        mov     r1, #2
        str     r1, [r0, #CON]
        ldr     r2, [r0, #CCNT]
        ldr     r3, =0xFFFFF
        and     r2, r2, r3
        mov     r4, #0
1:      add     r4, r4, #1              @ a while
        cmp     r4, #64
        blo     1b
        ldr     r5, [r0, #CCNT]
        and     r5, r5, r3
        sub     r5, r2, r5
        store   r5, paused_moved
        ldr     r1, [r0, #CON]
        and     r1, r1, #0x30
        store   r1, paused_state
        mov     r1, #1
        str     r1, [r0, #CON]
        mov     r1, #3
        str     r1, [r0, #CON]
        ldr     r2, [r0, #CCNT]
        and     r2, r2, r3
        mov     r4, #0
1:      add     r4, r4, #1
        cmp     r4, #64
        blo     1b
        ldr     r5, [r0, #CCNT]
        and     r5, r5, r3
        sub     r5, r2, r5
        store   r5, cancelled_moved
        ldr     r1, [r0, #ICNT]
        and     r1, r1, #(1 << 20)
        store   r1, cancelled_en

        @ BDMA1, 8 half-words
        dma     BDMA1, SRC | HALF_INC, (DST + 0xC00) | INC, WHOLE | 16
        wait_tc BDMA1
        ldr     r1, =DST + 0xC00
        ldr     r2, [r1, #12]
        store   r2, bdma1_last_words
        ldr     r0, =INTPND
        ldr     r1, [r0]
        and     r1, r1, #(1 << 16)
        store   r1, bdma1_pending
        finish

        probe_common

        .data
        .balign 4
        result  zdma0_state_started
        result  zdma0_took_80_ticks
        result  zdma0_last_word
        result  zdma0_word_after
        result  zdma0_icnt_after
        result  zdma0_pending
        result  zdma1_fixed_byte
        result  zdma1_csrc_after
        result  redlut_after
        result  reload_ccnt
        result  reload_icnt
        result  paused_moved
        result  paused_state
        result  cancelled_moved
        result  cancelled_en
        result  bdma1_last_words
        result  bdma1_pending
