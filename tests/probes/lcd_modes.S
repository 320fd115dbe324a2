/*
 * Probe: the LCD controller's display modes on the board's panel.
 *
 * `_start` turns port D to its LCD function and finishes; the test then
 * calls `show(modesel, pagewidth)`, which draws the mode's test card into
 * the frame buffer and starts the controller (320x240, 4-bit single scan),
 * and reads the panel. The card: the top line's first word is `card_word`
 * (its most significant bits the leftmost pixels), the rest of the
 * buffer 0.
 * Look-up tables: REDLUT level n for value n, GREENLUT 8 + n, BLUELUT
 * 0xF953 (4 grey levels: 3, 5, 9, 15 for values 0-3).
 */
#include "probe.inc"

        .equ PCOND,      0x01D2001C
        .equ LCD,        0x01F00000
        .equ LCDCON1,    LCD + 0x00
        .equ LCDCON2,    LCD + 0x04
        .equ LCDSADDR1,  LCD + 0x08
        .equ LCDSADDR2,  LCD + 0x0C
        .equ LCDSADDR3,  LCD + 0x10
        .equ REDLUT,     LCD + 0x14
        .equ GREENLUT,   LCD + 0x18
        .equ BLUELUT,    LCD + 0x1C
        .equ BUFFER,     0x0C200000
        .equ BUFFER_END, BUFFER + 38400

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r0, =PCOND
        ldr     r1, =0xAAAA
        str     r1, [r0]
        finish

/* show(r0 = MODESEL, r1 = PAGEWIDTH, r2 = the card's first word) */
        .global show
show:
        stmfd   sp!, {r4-r6, lr}
        ldr     r3, =LCDCON1
        mov     r4, #0
        str     r4, [r3]                @ video off while the buffer is drawn
        ldr     r3, =BUFFER
        ldr     r5, =BUFFER_END
        str     r2, [r3], #4
1:      str     r4, [r3], #4
        cmp     r3, r5
        blo     1b
        ldr     r3, =REDLUT
        ldr     r4, =0x76543210
        str     r4, [r3]
        ldr     r3, =GREENLUT
        ldr     r4, =0xFEDCBA98
        str     r4, [r3]
        ldr     r3, =BLUELUT
        ldr     r4, =0xF953
        str     r4, [r3]
        ldr     r3, =LCDCON2
        ldr     r4, =0x13CEF            @ LINEVAL 239, HOZVAL 79, LINEBLANK 0
        str     r4, [r3]
        @ LCDSADDR1: MODESEL, LCDBANK, LCDBASEU
        ldr     r4, =((BUFFER >> 22) << 21) | ((BUFFER & 0x3FFFFF) >> 1)
        orr     r4, r4, r0, lsl #27
        ldr     r3, =LCDSADDR1
        str     r4, [r3]
        @ LCDSADDR2: LCDBASEL = LCDBASEU + PAGEWIDTH * 240
        ldr     r4, =(BUFFER & 0x3FFFFF) >> 1
        mov     r5, #240
        mla     r4, r1, r5, r4
        ldr     r5, =0x1FFFFF
        and     r4, r4, r5
        ldr     r3, =LCDSADDR2
        str     r4, [r3]
        ldr     r3, =LCDSADDR3
        str     r1, [r3]
        ldr     r3, =LCDCON1
        ldr     r4, =0xD021             @ CLKVAL 13, 4-bit single scan, ENVID
        str     r4, [r3]
        ldmfd   sp!, {r4-r6, lr}
        bx      lr
        .ltorg

        probe_common
