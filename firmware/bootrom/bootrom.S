/*
 * Boot ROM of the virtual S3CEV40 board, at address 0.
 *
 * Reset programs the memory controller as the board's monitor leaves it
 * (16-bit flash at bank 0, 16-bit SDRAM at bank 6 with CAS latency 2), gives
 * every processor mode a stack at the top of SDRAM, below the handler
 * slots, then enters the loaded program at the address the loader
 * stored in `boot_entry`, in SVC mode with IRQ and FIQ disabled.
 *
 * Every exception vector, and every vector of the interrupt controller's
 * vectored mode, jumps through its handler slot at 0x0C7FFF00: the trampoline
 * borrows two words of the current mode's stack and gives them back, so the
 * handler starts with every register, the stack pointer and the return
 * address as at exception entry.
 *
 * Fixed addresses that the board relies on:
 *   0x100 boot_entry   word: entry address of the loaded program
 *   0x104 return_trap  where a function called by the test API returns to
 *   0x108 halt         where the program lands if its entry ever returns
 *   0x10C park         an idle loop where the test API parks the core
 *   0x800 unhandled    a `b .` per handler slot (at 0x800 + the slot's
 *                      offset): at reset the board points every empty slot
 *                      at its own, and stops the run when the core gets
 *                      there (an exception the program installed no
 *                      handler for)
 */
        .arm
        .section .text
        .global _start

        .equ SLOTS,     0x0C7FFF00
        .equ UND_STACK, 0x0C7FFF00
        .equ ABT_STACK, 0x0C7FFE00
        .equ FIQ_STACK, 0x0C7FFD00
        .equ IRQ_STACK, 0x0C7FFC00
        .equ SVC_STACK, 0x0C7FF800
        .equ SYS_STACK, 0x0C7F7800

/* Jump through handler slot at SLOTS + \offset, all registers preserved. */
        .macro dispatch offset
        sub     sp, sp, #4
        stmfd   sp!, {r0}
        ldr     r0, =SLOTS + \offset
        ldr     r0, [r0]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}
        .endm

_start:
        b       reset                   @ 0x00 reset
        b       undef_entry             @ 0x04 undefined instruction
        b       swi_entry               @ 0x08 software interrupt
        b       pabort_entry            @ 0x0C prefetch abort
        b       dabort_entry            @ 0x10 data abort
        b       .                       @ 0x14 reserved
        b       irq_entry               @ 0x18 IRQ (non-vectored mode)
        b       fiq_entry               @ 0x1C FIQ

/* Vectored IRQ mode: the interrupt controller sends the core to its source's vector. */
        b       eint0_entry             @ 0x20 EINT0
        b       eint1_entry             @ 0x24 EINT1
        b       eint2_entry             @ 0x28 EINT2
        b       eint3_entry             @ 0x2C EINT3
        b       eint4567_entry          @ 0x30 EINT4/5/6/7
        b       tick_entry              @ 0x34 RTC tick
        b       .                       @ 0x38
        b       .                       @ 0x3C
        b       zdma0_entry             @ 0x40 ZDMA0
        b       zdma1_entry             @ 0x44 ZDMA1
        b       bdma0_entry             @ 0x48 BDMA0
        b       bdma1_entry             @ 0x4C BDMA1
        b       wdt_entry               @ 0x50 watchdog
        b       uerr01_entry            @ 0x54 UART error
        b       .                       @ 0x58
        b       .                       @ 0x5C
        b       timer0_entry            @ 0x60 timer 0
        b       timer1_entry            @ 0x64 timer 1
        b       timer2_entry            @ 0x68 timer 2
        b       timer3_entry            @ 0x6C timer 3
        b       timer4_entry            @ 0x70 timer 4
        b       timer5_entry            @ 0x74 timer 5
        b       .                       @ 0x78
        b       .                       @ 0x7C
        b       urxd0_entry             @ 0x80 UART0 receive
        b       urxd1_entry             @ 0x84 UART1 receive
        b       iic_entry               @ 0x88 IIC
        b       sio_entry               @ 0x8C SIO
        b       utxd0_entry             @ 0x90 UART0 transmit
        b       utxd1_entry             @ 0x94 UART1 transmit
        b       .                       @ 0x98
        b       .                       @ 0x9C
        b       rtc_entry               @ 0xA0 RTC alarm
        b       .                       @ 0xA4
        b       .                       @ 0xA8
        b       .                       @ 0xAC
        b       .                       @ 0xB0
        b       .                       @ 0xB4
        b       .                       @ 0xB8
        b       .                       @ 0xBC
        b       adc_entry               @ 0xC0 ADC

        .org    0x100
        .global boot_entry
boot_entry:
        .word   0                       @ patched by the loader
        .global return_trap
return_trap:
        b       return_trap
        .global halt
halt:
        b       halt
        .global park
park:
        b       park

reset:
        @ The memory controller: 13 words from BWSCON on.
        ldr     r0, =0x01C80000
        adr     r1, memctl_setup
        ldmia   r1!, {r2-r8}
        stmia   r0!, {r2-r8}
        ldmia   r1!, {r2-r7}
        stmia   r0!, {r2-r7}
        @ A stack for every mode, interrupts disabled throughout.
        msr     cpsr_c, #0xDB           @ UND
        ldr     sp, =UND_STACK
        msr     cpsr_c, #0xD7           @ ABT
        ldr     sp, =ABT_STACK
        msr     cpsr_c, #0xD1           @ FIQ
        ldr     sp, =FIQ_STACK
        msr     cpsr_c, #0xD2           @ IRQ
        ldr     sp, =IRQ_STACK
        msr     cpsr_c, #0xDF           @ SYS (and USR)
        ldr     sp, =SYS_STACK
        msr     cpsr_c, #0xD3           @ SVC
        ldr     sp, =SVC_STACK
        @ Enter the program with clean registers; if it returns, halt.
        ldr     r0, =halt
        mov     lr, r0
        ldr     r0, boot_entry
        mov     ip, r0
        mov     r0, #0
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0
        mov     r4, #0
        mov     r5, #0
        mov     r6, #0
        mov     r7, #0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        bx      ip

memctl_setup:
        .word   0x11111110              @ BWSCON: banks 1-7 16 bits wide
        .word   0x00000400              @ BANKCON0: flash, Tacc 6 clocks
        .word   0x00000700              @ BANKCON1-5
        .word   0x00000700
        .word   0x00000700
        .word   0x00000700
        .word   0x00000700
        .word   0x00018000              @ BANKCON6: SDRAM, Trcd 2 clocks, 8 column bits
        .word   0x00018000              @ BANKCON7
        .word   0x00AC0000 + 1113       @ REFRESH: on, 15.6 us at 64 MHz
        .word   0x00000000              @ BANKSIZE
        .word   0x00000020              @ MRSRB6: CAS latency 2
        .word   0x00000020              @ MRSRB7

undef_entry:    dispatch 0x04
swi_entry:      dispatch 0x08
pabort_entry:   dispatch 0x0C
dabort_entry:   dispatch 0x10
irq_entry:      dispatch 0x18
fiq_entry:      dispatch 0x1C

adc_entry:      dispatch 0x20 + 4*0
rtc_entry:      dispatch 0x20 + 4*1
utxd1_entry:    dispatch 0x20 + 4*2
utxd0_entry:    dispatch 0x20 + 4*3
sio_entry:      dispatch 0x20 + 4*4
iic_entry:      dispatch 0x20 + 4*5
urxd1_entry:    dispatch 0x20 + 4*6
urxd0_entry:    dispatch 0x20 + 4*7
timer5_entry:   dispatch 0x20 + 4*8
timer4_entry:   dispatch 0x20 + 4*9
timer3_entry:   dispatch 0x20 + 4*10
timer2_entry:   dispatch 0x20 + 4*11
timer1_entry:   dispatch 0x20 + 4*12
timer0_entry:   dispatch 0x20 + 4*13
uerr01_entry:   dispatch 0x20 + 4*14
wdt_entry:      dispatch 0x20 + 4*15
bdma1_entry:    dispatch 0x20 + 4*16
bdma0_entry:    dispatch 0x20 + 4*17
zdma1_entry:    dispatch 0x20 + 4*18
zdma0_entry:    dispatch 0x20 + 4*19
tick_entry:     dispatch 0x20 + 4*20
eint4567_entry: dispatch 0x20 + 4*21
eint3_entry:    dispatch 0x20 + 4*22
eint2_entry:    dispatch 0x20 + 4*23
eint1_entry:    dispatch 0x20 + 4*24
eint0_entry:    dispatch 0x20 + 4*25

        .ltorg

/* Where an empty handler slot leads: the board stops the run here. */
        .org    0x800
        .global unhandled
unhandled:
        .rept   0x22
        b       .
        .endr
