/*
 * Probe: exceptions and interrupts the program installed no handler for.
 *
 * `_start` finishes at once, installing nothing: every handler slot is as
 * the boot ROM left it. The test then calls one function, which takes an
 * exception (the board then stops the run):
 *  - `irq_nonvectored`, `irq_vectored`: the SIO's interrupt unmasked, in
 *    non-vectored or vectored mode, and a transfer started; the IRQ comes
 *    while the core waits at `irq_wait`;
 *  - `undefined`: an undefined instruction at `undefined_at`;
 *  - `software_interrupt`: an SWI at `swi_at`;
 *  - `thumb_undefined`: an undefined instruction in Thumb state at
 *    `thumb_undefined_at`.
 */
#include "probe.inc"

        .equ SIO,        0x01D14000
        .equ SIOCON,     0x00
        .equ SBRDR,      0x08
        .equ INTCON,     0x01E00000
        .equ INTMSK,     0x01E0000C
        .equ GLOBAL_BIT, 1 << 26
        .equ SIO_BIT,    1 << 4

        .section .text.start
        .arm
        .global _start
_start:
        finish

        .global irq_nonvectored
irq_nonvectored:
        mov     r0, #0x5                @ non-vectored, IRQ on, FIQ off
        b       sio_irq
        .global irq_vectored
irq_vectored:
        mov     r0, #0x1                @ vectored, IRQ on, FIQ off
sio_irq:
        ldr     r1, =INTCON
        str     r0, [r1]
        ldr     r1, =INTMSK
        ldr     r0, =~(GLOBAL_BIT | SIO_BIT)
        str     r0, [r1]
        ldr     r1, =SIO
        mov     r0, #100                @ 1616 clocks a transfer
        str     r0, [r1, #SBRDR]
        mov     r0, #(1 << 5) | (1 << 3) | 1    @ transmit/receive, start, interrupt mode
        str     r0, [r1, #SIOCON]
        msr     cpsr_c, #(F_BIT | M_SVC)
        .global irq_wait
irq_wait:
        b       irq_wait

        .global undefined
undefined:
        .global undefined_at
undefined_at:
        .word   0xE7F000F0
        b       .

        .global software_interrupt
software_interrupt:
        .global swi_at
swi_at:
        svc     #0
        b       .

        .global thumb_undefined
thumb_undefined:
        adr     r0, thumb_code + 1
        bx      r0
        .thumb
        .global thumb_undefined_at
thumb_code:
thumb_undefined_at:
        .hword  0xDE00
        b       .
        .arm

        .ltorg
        probe_common
