/*
 * Probe: the push-buttons and the touch panel from outside (the command,
 * the window). On the UART0 console (8N1, polled) it writes "1" or "2" for
 * every falling edge of PG6 (EINT6) or PG7 (EINT7) that EXTINTPND shows,
 * "T xxx yyy" when the pen comes down (the X and Y codes in hex, read as
 * touch.inc reads them), "M xxx yyy" when it moves while down and "U" when
 * it goes up, each touch line ended by CR LF; it runs until the board stops
 * it. The pen is seen by polling PG2 with the plates in detection, before
 * and after each reading (one the pen left during it is dropped).
 */
#include "probe.inc"
#include "touch.inc"

        .equ UART0,     0x01D00000
        .equ ULCON,     0x00
        .equ UCON,      0x04
        .equ UFCON,     0x08
        .equ UTRSTAT,   0x10
        .equ UTXH,      0x20
        .equ UBRDIV,    0x28
        .equ EXTINTPND, 0x01D20054

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r0, =PCONE              @ PE1 TxD0, PE2 RxD0
        mov     r1, #0x28
        str     r1, [r0]
        touch_setup
        ldr     r0, =UART0
        mov     r1, #0
        str     r1, [r0, #UFCON]
        mov     r1, #3
        str     r1, [r0, #ULCON]
        str     r1, [r0, #UBRDIV]
        mov     r1, #5
        str     r1, [r0, #UCON]
        ldr     r0, =EXTINT             @ EINT6, EINT7: falling edge
        ldr     r1, =0x22000000
        str     r1, [r0]
        ldr     r0, =PCONG              @ PG2 an input, PG6 and PG7 EINT6 and EINT7
        mov     r1, #0xF000
        str     r1, [r0]
        ldr     r4, =EXTINTPND
        mov     r1, #0xF
        str     r1, [r4]
        mov     r5, #0                  @ the pen was down
        mvn     r6, #0                  @ the codes last written

loop:   ldr     r2, [r4]
        tst     r2, #0xC
        beq     pen
        str     r2, [r4]                @ the edges seen, cleared
        tst     r2, #0x4
        movne   r0, #'1'
        blne    putc
        tst     r2, #0x8
        movne   r0, #'2'
        blne    putc

pen:    ldr     r0, =PDATG
        ldr     r0, [r0]
        tst     r0, #0x4
        bne     up
        bl      ts_read
        ldr     r1, =PDATG              @ still down? else the reading is of no touch
        ldr     r1, [r1]
        tst     r1, #0x4
        bne     up
        cmp     r5, #0
        movne   r1, #'M'
        moveq   r1, #'T'
        mov     r5, #1
        cmp     r0, r6
        beq     loop
        mov     r6, r0
        mov     r0, r1
        bl      putc
        mov     r0, #' '
        bl      putc
        mov     r0, r6
        bl      put3
        mov     r0, #' '
        bl      putc
        mov     r0, r6, lsr #16
        bl      put3
        bl      newline
        b       loop
up:     cmp     r5, #0
        beq     loop
        mov     r5, #0
        mvn     r6, #0
        mov     r0, #'U'
        bl      putc
        bl      newline
        b       loop

newline:
        stmfd   sp!, {lr}
        mov     r0, #'\r'
        bl      putc
        mov     r0, #'\n'
        bl      putc
        ldmfd   sp!, {pc}

/* Three hex digits of r0 bits 11:0. */
put3:
        stmfd   sp!, {r7, r8, lr}
        mov     r7, r0
        mov     r8, #8
1:      mov     r0, r7, lsr r8
        and     r0, r0, #0xF
        cmp     r0, #10
        addlo   r0, r0, #'0'
        addhs   r0, r0, #('a' - 10)
        bl      putc
        subs    r8, r8, #4
        bpl     1b
        ldmfd   sp!, {r7, r8, pc}

/* r0 out on UART0 once the transmit holding register is empty. */
putc:
        ldr     r3, =UART0
1:      ldr     r1, [r3, #UTRSTAT]
        tst     r1, #0x2
        beq     1b
        str     r0, [r3, #UTXH]
        bx      lr

        touch_functions
        probe_common
