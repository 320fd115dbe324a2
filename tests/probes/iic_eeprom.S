/*
 * Probe: the IIC controller as bus master, and the board's 24C04 serial
 * EEPROM (device address 1010 A2 A1 P0: 0xA0 and 0xA2 for its two blocks
 * of 256 bytes, 16-byte pages), erased at the start. PF0 and PF1 in their
 * IICSCL and IICSDA functions, IICCON with the acknowledge and the
 * interrupt enabled (INTMSK masking it: the pending flag is polled), SCL at
 * mclk / 16 / 5 (100 kHz at the 8 MHz the probes run at).
 *
 *  - the address byte: IICSTAT while the bus is held after it, the
 *    interrupt pending in INTPND;
 *  - a byte write at 0x123 (block 1), then acknowledge polling until the
 *    device answers its address again: the polls it did not acknowledge, at
 *    SCL mclk / 512 / 3 (5.2 kHz: a poll's START and address take 1.728 ms,
 *    its STOP 0.192 ms), and timer 4's ticks (mclk / 2) from the write's
 *    STOP to the acknowledged address;
 *  - a random read at 0x123, and at 0x023 (block 0, erased);
 *  - a page write of 6 bytes from 0x1C: the last two wrap to 0x10 and 0x11;
 *    one of 18 bytes from 0x40: the last two over the first two;
 *  - sequential reads across the end of the memory (0x1FE to 0x001),
 *    then a current address read (the byte after the last read);
 *  - the acknowledge bit of the last byte read without acknowledge enabled;
 *  - an absent device (0xA4: A1 is low on the board): no acknowledge.
 * Results are bytes read packed into words, first byte lowest.
 */
#include "probe.inc"

        .equ IIC,       0x01D60000
        .equ IICCON,    0x00
        .equ IICSTAT,   0x04
        .equ IICDS,     0x0C
        .equ PCONF,     0x01D20034
        .equ INTPND,    0x01E00004
        .equ I_ISPC,    0x01E00024
        .equ PWM,       0x01D50000
        .equ TCFG0,     PWM + 0x00
        .equ TCFG1,     PWM + 0x04
        .equ TCON,      PWM + 0x08
        .equ TCNTB4,    PWM + 0x3C
        .equ TCNTO4,    PWM + 0x44

        .equ CON_FAST,  0xA4            @ ack, interrupt, mclk / 16 / 5
        .equ CON_SLOW,  0xE2            @ ack, interrupt, mclk / 512 / 3
        .equ MTX_START, 0xF0
        .equ MTX_STOP,  0xD0
        .equ MRX_START, 0xB0
        .equ MRX_STOP,  0x90

        .section .text.start
        .arm
        .global _start
_start:
        install_unexpected
        ldr     r10, =IIC
        ldr     r0, =PCONF
        ldr     r1, [r0]
        bic     r1, r1, #0xF
        orr     r1, r1, #0xA            @ PF0 IICSCL, PF1 IICSDA
        str     r1, [r0]
        mov     r9, #CON_FAST
        str     r9, [r10, #IICCON]
        mov     r1, #0x10               @ serial output on
        str     r1, [r10, #IICSTAT]

        @ timer 4 at mclk / 2, one-shot from 0xFFFF
        ldr     r0, =TCFG0
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =TCFG1
        str     r1, [r0]
        ldr     r0, =TCNTB4
        ldr     r1, =0xFFFF
        str     r1, [r0]

        @ the address byte: the bus held, the interrupt pending
        mov     r0, #0xA0
        mov     r1, #MTX_START
        bl      iic_start
        ldr     r1, [r10, #IICSTAT]
        store   r1, iicstat_held
        ldr     r1, [r10, #IICCON]
        store   r1, iiccon_held
        ldr     r0, =INTPND
        ldr     r1, [r0]
        and     r1, r1, #(1 << 5)
        store   r1, intpnd_iic
        ldr     r0, =I_ISPC
        mov     r1, #(1 << 5)
        str     r1, [r0]
        mov     r1, #MTX_STOP
        bl      iic_stop
        ldr     r1, [r10, #IICSTAT]
        store   r1, iicstat_stopped

        @ byte write at 0x123, acknowledge polling at the slow clock
        mov     r9, #CON_SLOW
        str     r9, [r10, #IICCON]
        ldr     r0, =0x123
        ldr     r1, =byte_5a
        mov     r2, #1
        bl      ee_write
        ldr     r0, =TCON
        mov     r1, #(1 << 21)          @ timer 4: manual update
        str     r1, [r0]
        mov     r1, #(1 << 20)          @ start
        str     r1, [r0]
        mov     r4, #0                  @ polls not acknowledged
1:      mov     r0, #0xA0
        mov     r1, #MTX_START
        bl      iic_start
        cmp     r0, #0
        beq     2f
        add     r4, r4, #1
        mov     r1, #MTX_STOP
        bl      iic_stop
        b       1b
2:      ldr     r0, =TCNTO4
        ldr     r0, [r0]
        ldr     r1, =0xFFFF
        sub     r0, r1, r0
        store   r0, poll_ticks
        store   r4, polls
        mov     r1, #MTX_STOP
        bl      iic_stop
        mov     r9, #CON_FAST
        str     r9, [r10, #IICCON]

        @ random reads
        ldr     r0, =0x123
        mov     r1, #1
        bl      ee_read
        store   r0, byte_read
        ldr     r0, =0x023
        mov     r1, #1
        bl      ee_read
        store   r0, other_block

        @ page writes
        mov     r0, #0x1C
        ldr     r1, =bytes_01
        mov     r2, #6
        bl      ee_write
        bl      ee_wait
        mov     r0, #0x10
        mov     r1, #4
        bl      ee_read
        store   r0, page_10
        mov     r0, #0x1C
        mov     r1, #4
        bl      ee_read
        store   r0, page_1c
        mov     r0, #0x20
        mov     r1, #1
        bl      ee_read
        store   r0, page_next
        mov     r0, #0x40
        ldr     r1, =bytes_10
        mov     r2, #18
        bl      ee_write
        bl      ee_wait
        mov     r0, #0x40
        mov     r1, #4
        bl      ee_read
        store   r0, page_overrun
        mov     r0, #0x4C
        mov     r1, #4
        bl      ee_read
        store   r0, page_overrun_end

        @ across the end of the memory
        ldr     r0, =0x1FF
        ldr     r1, =byte_ee
        mov     r2, #1
        bl      ee_write
        bl      ee_wait
        mov     r0, #0
        ldr     r1, =bytes_11
        mov     r2, #2
        bl      ee_write
        bl      ee_wait
        ldr     r0, =0x1FE
        mov     r1, #3
        bl      ee_read
        store   r0, wrap
        mov     r0, #1
        bl      ee_current
        store   r0, current

        @ the last byte read without acknowledge
        ldr     r0, =0x123
        mov     r1, #1
        bl      ee_read
        ldr     r1, =last_stat
        ldr     r1, [r1]
        and     r1, r1, #1
        store   r1, nack_bit

        @ an absent device
        mov     r0, #0xA4
        mov     r1, #MTX_START
        bl      iic_start
        store   r0, absent
        mov     r1, #MTX_STOP
        bl      iic_stop
        finish

/* Waits for the pending flag (clobbers r3). */
wait_pending:
        ldr     r3, [r10, #IICCON]
        tst     r3, #0x10
        beq     wait_pending
        bx      lr

/* A START (or repeated START) with address byte r0, IICSTAT value r1;
   returns IICSTAT bit 0 in r0 (0: acknowledged). */
iic_start:
        str     r0, [r10, #IICDS]
        str     r1, [r10, #IICSTAT]
        ldr     r3, [r10, #IICCON]
        tst     r3, #0x10
        strne   r9, [r10, #IICCON]      @ held: the repeated START on release
        mov     r2, lr
        bl      wait_pending
        ldr     r0, [r10, #IICSTAT]
        and     r0, r0, #1
        bx      r2

/* Sends byte r0; returns the acknowledge bit in r0. */
iic_send:
        str     r0, [r10, #IICDS]
        str     r9, [r10, #IICCON]
        mov     r2, lr
        bl      wait_pending
        ldr     r0, [r10, #IICSTAT]
        and     r0, r0, #1
        bx      r2

/* Receives a byte into r0, acknowledging it if r0 is 1. */
iic_recv:
        bic     r1, r9, #0x80
        orr     r1, r1, r0, lsl #7
        str     r1, [r10, #IICCON]
        mov     r2, lr
        bl      wait_pending
        ldr     r1, [r10, #IICSTAT]
        ldr     r0, =last_stat
        str     r1, [r0]
        ldr     r0, [r10, #IICDS]
        bx      r2

/* A STOP with IICSTAT value r1; returns when the bus is free. */
iic_stop:
        str     r1, [r10, #IICSTAT]
        str     r9, [r10, #IICCON]
1:      ldr     r3, [r10, #IICSTAT]
        tst     r3, #0x20
        bne     1b
        bx      lr

/* Device address byte (write) of memory address r0 in r0. */
        .macro  device_of
        mov     r0, r0, lsr #8
        and     r0, r0, #1
        mov     r0, r0, lsl #1
        orr     r0, r0, #0xA0
        .endm

/* Writes r2 bytes from r1 at memory address r0 (one write operation). */
ee_write:
        push    {r4-r6, lr}
        mov     r4, r0
        mov     r5, r1
        mov     r6, r2
        device_of
        mov     r1, #MTX_START
        bl      iic_start
        and     r0, r4, #0xFF
        bl      iic_send
1:      ldrb    r0, [r5], #1
        bl      iic_send
        subs    r6, r6, #1
        bne     1b
        mov     r1, #MTX_STOP
        bl      iic_stop
        pop     {r4-r6, pc}

/* Acknowledge polling until the write cycle is over. */
ee_wait:
        push    {lr}
1:      mov     r0, #0xA0
        mov     r1, #MTX_START
        bl      iic_start
        mov     r4, r0
        mov     r1, #MTX_STOP
        bl      iic_stop
        cmp     r4, #0
        bne     1b
        pop     {pc}

/* Reads r1 bytes (1 to 4) from memory address r0 (a dummy write, a
   repeated START, a sequential read): packed into r0, first byte lowest. */
ee_read:
        push    {r4-r6, lr}
        mov     r4, r0
        mov     r5, r1
        device_of
        mov     r1, #MTX_START
        bl      iic_start
        and     r0, r4, #0xFF
        bl      iic_send
        mov     r0, r4
        device_of
        orr     r0, r0, #1
        mov     r1, #MRX_START
        bl      iic_start
        mov     r0, r5
        bl      read_bytes
        pop     {r4-r6, pc}

/* A current address read of r0 bytes (1 to 4), packed into r0. */
ee_current:
        push    {r4-r6, lr}
        mov     r5, r0
        mov     r0, #0xA1
        mov     r1, #MRX_START
        bl      iic_start
        mov     r0, r5
        bl      read_bytes
        pop     {r4-r6, pc}

/* r0 bytes received after an address (r5 = r0), the last without
   acknowledge, then a STOP; packed into r0. Clobbers r4-r6. */
read_bytes:
        push    {lr}
        mov     r5, r0
        mov     r4, #0                  @ the packed bytes
        mov     r6, #0                  @ the shift
1:      subs    r5, r5, #1
        moveq   r0, #0
        movne   r0, #1
        bl      iic_recv
        orr     r4, r4, r0, lsl r6
        add     r6, r6, #8
        cmp     r5, #0
        bne     1b
        mov     r1, #MRX_STOP
        bl      iic_stop
        mov     r0, r4
        pop     {pc}

        .ltorg
        probe_common

        .data
byte_5a:  .byte 0x5A
byte_ee:  .byte 0xEE
bytes_11: .byte 0x11, 0x22
bytes_01: .byte 0x01, 0x02, 0x03, 0x04, 0x05, 0x06
bytes_10: .byte 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18
          .byte 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21
        .balign 4
last_stat: .word 0
        result iicstat_held
        result iiccon_held
        result intpnd_iic
        result iicstat_stopped
        result polls
        result poll_ticks
        result byte_read
        result other_block
        result page_10
        result page_1c
        result page_next
        result page_overrun
        result page_overrun_end
        result wrap
        result current
        result nack_bit
        result absent
