/*
 * Probe: the UARTs on their own, with UART1 in loop-back (what it sends it
 * receives) and interrupts masked, INTPND read and cleared by hand:
 *
 *  - the receive trigger levels 4, 8, 12, 16: the byte at which URXD1
 *    pends; the transmit trigger levels 0, 4, 8, 12: the count the transmit
 *    FIFO holds when UTXD1 pends;
 *  - pulse against level (UCON bit 8): cleared, a level still standing
 *    pends again at once, a pulse does not; a level drops below the trigger;
 *  - FIFOs off: the receive interrupt at the first byte;
 *  - UFSTAT's full bits (the count reads 0);
 *  - overrun: a 17th byte to a full FIFO is lost and sets UERSTAT bit 0,
 *    which a read clears; UERR01 pends with UCON bit 6 and not without;
 *  - send break (UCON bit 4): the bit clears after the frame, the receiver
 *    sees a break (UERSTAT bit 3) and stores no byte;
 *  - loop-back: the bytes come back in order (none on the line);
 *  - DMA: BDMA1 takes 6 bytes from URXH1 (receive mode 11), the last two
 *    on the time-out; BDMA0 puts a string into UTXH0 (transmit mode 10),
 *    the console shows it.
 */
#include "probe.inc"

        .equ UART0,     0x01D00000
        .equ UART1,     0x01D04000
        .equ ULCON,     0x00
        .equ UCON,      0x04
        .equ UFCON,     0x08
        .equ UTRSTAT,   0x10
        .equ UERSTAT,   0x14
        .equ UFSTAT,    0x18
        .equ UTXH,      0x20
        .equ URXH,      0x24
        .equ UBRDIV,    0x28
        .equ INTPND,    0x01E00004
        .equ I_ISPC,    0x01E00024
        .equ BDMA0,     0x01F80000
        .equ BDMA1,     0x01F80020
        .equ BDISRC,    0x04
        .equ BDIDES,    0x08
        .equ BDICNT,    0x0C

        .equ P_UTXD1,   1 << 2
        .equ P_URXD1,   1 << 6
        .equ P_UERR,    1 << 14
        .equ P_BDMA1,   1 << 16
        .equ P_BDMA0,   1 << 17

        .equ LOOP,      0x20            @ UCON: loop-back
        .equ INTS,      0x05            @ UCON: receive and transmit by interrupt
        .equ RESETS,    0x07            @ UFCON: FIFOs on and reset
        @ BDICNT: the UART's requests (10), unit transfers (01), the interrupt
        @ at terminal count (11), EN
        .equ UART_DMA,  (2 << 30) | (1 << 26) | (3 << 22) | (1 << 20)
        .equ BUF,       0x0C300000
        .equ MESSAGE_LEN, 12            @ "uart0 dma!\r\n"

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r10, =UART1
        mov     r1, #3                  @ 8N1
        str     r1, [r10, #ULCON]
        mov     r1, #7
        str     r1, [r10, #UBRDIV]
        ldr     r11, =INTPND

        @ ---- receive trigger levels: the byte at which URXD1 pends
        .irp    trig, 0, 1, 2, 3
        mov     r1, #(RESETS | (\trig << 4))
        str     r1, [r10, #UFCON]
        mov     r1, #(LOOP | INTS)
        str     r1, [r10, #UCON]
        bl      clear
        mov     r4, #0
1:      add     r4, r4, #1
        mov     r3, #'a'
        bl      send
        bl      idle
        ldr     r1, [r11]
        tst     r1, #P_URXD1
        bne     2f
        cmp     r4, #16
        blo     1b
        mov     r4, #0
2:      store   r4, rx_trigger_\trig
        bl      drain
        .endr

        @ ---- transmit trigger levels: the count left when UTXD1 pends
        .irp    trig, 0, 1, 2, 3
        mov     r1, #(RESETS | (\trig << 6))
        str     r1, [r10, #UFCON]
        mov     r1, #INTS
        str     r1, [r10, #UCON]
        mov     r3, #'-'
        .rept   17
        str     r3, [r10, #UTXH]        @ one to the shifter, 16 in the FIFO
        .endr
        ldr     r1, [r10, #UFSTAT]
        store   r1, tx_full_\trig
        bl      clear
1:      ldr     r1, [r11]
        tst     r1, #P_UTXD1
        beq     1b
        ldr     r1, [r10, #UFSTAT]
        and     r1, r1, #0x3F0          @ the count and the full bit
        store   r1, tx_trigger_\trig
        bl      idle
        .endr

        @ ---- pulse and level: trigger 4, 4 bytes, the pending bit cleared
        .irp    type, 0, 1
        mov     r1, #RESETS
        str     r1, [r10, #UFCON]
        ldr     r1, =(LOOP | INTS | (\type << 8))
        str     r1, [r10, #UCON]
        mov     r3, #'b'
        .rept   4
        bl      send
        .endr
        bl      idle
        bl      clear
        ldr     r1, [r11]
        and     r1, r1, #P_URXD1
        store   r1, again_\type
        ldr     r1, [r10, #URXH]        @ 3 left: below the trigger
        bl      clear
        ldr     r1, [r11]
        and     r1, r1, #P_URXD1
        store   r1, below_\type
        bl      drain
        .endr

        @ ---- FIFOs off: the holding register
        mov     r1, #0
        str     r1, [r10, #UFCON]
        mov     r1, #(LOOP | INTS)
        str     r1, [r10, #UCON]
        bl      clear
        mov     r3, #'c'
        bl      send
        bl      idle
        ldr     r1, [r11]
        and     r1, r1, #P_URXD1
        store   r1, nofifo_rx
        bl      drain

        @ ---- full, then overrun, with and without the error interrupt
        .irp    err, 1, 0
        mov     r1, #RESETS
        str     r1, [r10, #UFCON]
        mov     r1, #(LOOP | INTS | (\err << 6))
        str     r1, [r10, #UCON]
        mov     r3, #0x40
1:      add     r3, r3, #1              @ 'A' to 'P', then 'Q' lost
        bl      send
        bl      idle
        cmp     r3, #'P'
        blo     1b
        ldr     r1, [r10, #UFSTAT]
        store   r1, rx_full_\err
        bl      clear
        add     r3, r3, #1
        bl      send
        bl      idle
        ldr     r1, [r10, #UERSTAT]
        store   r1, overrun_\err
        ldr     r1, [r10, #UERSTAT]
        store   r1, overrun_read_again_\err
        ldr     r1, [r11]
        and     r1, r1, #P_UERR
        store   r1, overrun_pending_\err
        mov     r4, #0
2:      ldr     r1, [r10, #UFSTAT]      @ the bytes kept, the last one
        ldr     r2, =0x10F
        tst     r1, r2
        ldrne   r5, [r10, #URXH]
        addne   r4, r4, #1
        bne     2b
        store   r4, overrun_kept_\err
        store   r5, overrun_last_\err
        .endr

        @ ---- send break in loop-back
        mov     r1, #RESETS
        str     r1, [r10, #UFCON]
        mov     r1, #(LOOP | INTS | 0x40)
        str     r1, [r10, #UCON]
        bl      clear
        orr     r1, r1, #0x10
        str     r1, [r10, #UCON]
        ldr     r1, [r10, #UCON]
        and     r1, r1, #0x10
        store   r1, break_sending
        bl      idle
        ldr     r1, [r10, #UCON]
        store   r1, break_ucon_after
        ldr     r1, [r10, #UERSTAT]
        store   r1, break_uerstat
        ldr     r1, [r10, #UFSTAT]
        store   r1, break_ufstat
        ldr     r1, [r11]
        and     r1, r1, #P_UERR
        store   r1, break_pending

        @ ---- loop-back: "LOOP" comes back in order
        mov     r3, #'L'
        bl      send
        mov     r3, #'O'
        bl      send
        bl      send
        mov     r3, #'P'
        bl      send
        bl      idle
        mov     r4, #0
        mov     r6, #0
1:      ldr     r1, [r10, #URXH]
        orr     r4, r4, r1, lsl r6
        add     r6, r6, #8
        cmp     r6, #32
        blo     1b
        store   r4, loopback_word

        @ ---- BDMA1 from URXH1: 6 bytes, trigger 4, the rest on the time-out
        ldr     r0, =BDMA1
        ldr     r1, =(0x30000000 | UART1 + URXH)  @ bytes, fixed
        str     r1, [r0, #BDISRC]
        ldr     r1, =(0x10000000 | BUF)           @ incrementing
        str     r1, [r0, #BDIDES]
        ldr     r1, =(UART_DMA | 6)
        str     r1, [r0, #BDICNT]
        mov     r1, #RESETS
        str     r1, [r10, #UFCON]
        ldr     r1, =(LOOP | 0x80 | (1 << 2) | 3)   @ time-out on, receive by BDMA1
        str     r1, [r10, #UCON]
        bl      clear
        mov     r3, #'0'
1:      bl      send
        add     r3, r3, #1
        cmp     r3, #'6'
        blo     1b
        bl      idle
        ldr     r1, [r10, #UFSTAT]
        store   r1, dma_rx_left_at_idle
        ldr     r2, =0x100000
1:      ldr     r1, [r11]               @ the time-out: 3 character times later
        tst     r1, #P_BDMA1
        bne     2f
        subs    r2, r2, #1
        bne     1b
2:      and     r1, r1, #P_BDMA1
        store   r1, dma_rx_pending
        ldr     r0, =BUF
        ldr     r1, [r0]
        store   r1, dma_rx_first
        ldrh    r1, [r0, #4]
        store   r1, dma_rx_last
        ldr     r1, [r10, #UFSTAT]
        store   r1, dma_rx_left

        @ ---- BDMA0 into UTXH0: a string on the console
        ldr     r9, =UART0
        mov     r1, #3
        str     r1, [r9, #ULCON]
        mov     r1, #7
        str     r1, [r9, #UBRDIV]
        mov     r1, #RESETS
        str     r1, [r9, #UFCON]
        ldr     r0, =BDMA0
        ldr     r1, =message
        orr     r1, r1, #0x10000000     @ bytes, incrementing
        str     r1, [r0, #BDISRC]
        ldr     r1, =(0x30000000 | UART0 + UTXH)   @ fixed
        str     r1, [r0, #BDIDES]
        ldr     r1, =(UART_DMA | MESSAGE_LEN)
        str     r1, [r0, #BDICNT]
        mov     r1, #((2 << 2) | 1)     @ transmit by BDMA0
        str     r1, [r9, #UCON]
1:      ldr     r1, [r9, #UTRSTAT]
        tst     r1, #4
        beq     1b
        ldr     r1, [r11]
        and     r1, r1, #P_BDMA0
        store   r1, dma_tx_pending
        finish

/* r3 to UART1 (r10) once its FIFO has room. */
send:
        ldr     r1, [r10, #UFSTAT]
        tst     r1, #0x200
        bne     send
        str     r3, [r10, #UTXH]
        bx      lr

/* Waits until UART1 (r10) has sent everything (in loop-back: received it). */
idle:
        ldr     r1, [r10, #UTRSTAT]
        tst     r1, #4
        beq     idle
        bx      lr

/* Reads UART1's receive FIFO empty. */
drain:
        ldr     r1, [r10, #UFSTAT]
        ldr     r2, =0x10F
        tst     r1, r2
        ldrne   r1, [r10, #URXH]
        bne     drain
        bx      lr

/* Clears every pending interrupt; returns UART1's UCON in r1. */
clear:
        ldr     r0, =I_ISPC
        ldr     r1, =0x03FFFFFF
        str     r1, [r0]
        ldr     r1, [r10, #UCON]
        bx      lr

        .ltorg
message:
        .ascii  "uart0 dma!\r\n"
message_end:
        .if     message_end - message - MESSAGE_LEN
        .error  "MESSAGE_LEN is not the message's length"
        .endif
        .balign 4

        probe_common

        .data
        .irp    n, 0, 1, 2, 3
        result  rx_trigger_\n
        result  tx_trigger_\n
        result  tx_full_\n
        .endr
        .irp    n, 0, 1
        result  again_\n
        result  below_\n
        result  rx_full_\n
        result  overrun_\n
        result  overrun_read_again_\n
        result  overrun_pending_\n
        result  overrun_kept_\n
        result  overrun_last_\n
        .endr
        result  nofifo_rx
        result  break_sending
        result  break_ucon_after
        result  break_uerstat
        result  break_ufstat
        result  break_pending
        result  loopback_word
        result  dma_rx_left_at_idle
        result  dma_rx_pending
        result  dma_rx_first
        result  dma_rx_last
        result  dma_rx_left
        result  dma_tx_pending
