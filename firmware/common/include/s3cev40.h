/*
 * Embest S3CEV40 board: memory map, handler slots of the boot code,
 * interrupt bits, and the board's own constants.
 */
#ifndef S3CEV40_H
#define S3CEV40_H

#include "common_types.h"

/* Processor and crystal */
#define CPU   "S3C44B0X"
/* Crystal frequency in Hz. The processor clock mclk equals it until sys_init raises it to
   64000000, eight times as much. */
#define CLKIN 8000000

/* Memory map */
#define ROM_START_ADDRESS 0x00000000
#define ROM_END_ADDRESS   0x001FFFFF
/* End addresses are inclusive, hence the + 1: 0x001FFFFF - 0 + 1 = 0x200000, or 2 MB. */
#define ROM_SIZE          (ROM_END_ADDRESS - ROM_START_ADDRESS + 1)

#define DEVICES_START 0x01C00000
/* The window stops one byte below RAM and takes in both the segment latch and the keypad port. */
#define DEVICES_END   0x0BFFFFFF

#define RAM_START_ADDRESS 0x0C000000
#define RAM_END_ADDRESS   0x0C7FFFFF
/* Comes to 0x800000, or 8 MB, including the top 256 bytes, where the handler slots start at
   ISR_STARTADDRESS. */
#define RAM_SIZE          (RAM_END_ADDRESS - RAM_START_ADDRESS + 1)

/* Seven-segment latch (8 bits) */
#define SEGS (*(volatile uint8 *)0x02140000)

/* Keypad port on bank 3: a byte read selects a row by address bits 1..4 */
#define KEYPAD_ADDR ((volatile uint8 *)0x06000000)

/* Keypad debounce delays, in ms */
#define KEYPAD_KEYDOWN_DELAY 30
/* Counted by sw_delay_ms after PG1 reads high again, so timers_init must have run first; with
   loop_ms still zero there is no debounce. */
#define KEYPAD_KEYUP_DELAY   100

/* Handler slots: one 32-bit handler address each */
#define ISR_STARTADDRESS 0x0C7FFF00

/* The first eight slots follow the order of the ARM exception vectors, so a slot's offset equals
   its vector's address. */
#define pISR_RESET    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x00))
#define pISR_UNDEF    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x04))
#define pISR_SWI      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x08))
#define pISR_PABORT   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x0C))
#define pISR_DABORT   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x10))
#define pISR_RESERVED (*(volatile uint32 *)(ISR_STARTADDRESS + 0x14))
#define pISR_IRQ      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x18))
#define pISR_FIQ      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x1C))

/* From here the slot of interrupt bit n is at offset 0x20 + 4 * n. TIMER0 is bit 13: 0x20 + 52 =
   0x54. */
#define pISR_ADC      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x20))
#define pISR_RTC      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x24))
#define pISR_UTXD1    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x28))
#define pISR_UTXD0    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x2C))
#define pISR_SIO      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x30))
#define pISR_IIC      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x34))
#define pISR_URXD1    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x38))
#define pISR_URXD0    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x3C))
#define pISR_TIMER5   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x40))
#define pISR_TIMER4   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x44))
#define pISR_TIMER3   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x48))
#define pISR_TIMER2   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x4C))
#define pISR_TIMER1   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x50))
#define pISR_TIMER0   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x54))
#define pISR_UERR01   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x58))
#define pISR_WDT      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x5C))
#define pISR_BDMA1    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x60))
#define pISR_BDMA0    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x64))
#define pISR_ZDMA1    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x68))
#define pISR_ZDMA0    (*(volatile uint32 *)(ISR_STARTADDRESS + 0x6C))
#define pISR_TICK     (*(volatile uint32 *)(ISR_STARTADDRESS + 0x70))
#define pISR_PB       (*(volatile uint32 *)(ISR_STARTADDRESS + 0x74))
#define pISR_ETHERNET (*(volatile uint32 *)(ISR_STARTADDRESS + 0x78))
#define pISR_TOUCHPAD (*(volatile uint32 *)(ISR_STARTADDRESS + 0x7C))
/* keypad_close masks BIT_EINT1 before it puts the dummy handler back here. */
#define pISR_KEYPAD   (*(volatile uint32 *)(ISR_STARTADDRESS + 0x80))
#define pISR_USB      (*(volatile uint32 *)(ISR_STARTADDRESS + 0x84))

/* Interrupt sources: bit n of INTPND, INTMSK, INTMOD, I_ISPC */
#define BIT_ADC      (0x1 << 0)
#define BIT_RTC      (0x1 << 1)
#define BIT_UTXD1    (0x1 << 2)
#define BIT_UTXD0    (0x1 << 3)
#define BIT_SIO      (0x1 << 4)
#define BIT_IIC      (0x1 << 5)
#define BIT_URXD1    (0x1 << 6)
#define BIT_URXD0    (0x1 << 7)
#define BIT_TIMER5   (0x1 << 8)
#define BIT_TIMER4   (0x1 << 9)
#define BIT_TIMER3   (0x1 << 10)
#define BIT_TIMER2   (0x1 << 11)
#define BIT_TIMER1   (0x1 << 12)
#define BIT_TIMER0   (0x1 << 13)
#define BIT_UERR01   (0x1 << 14)
#define BIT_WDT      (0x1 << 15)
#define BIT_BDMA1    (0x1 << 16)
/* isr_bdma0 assigns this bit alone to I_ISPC, since a written 1 clears that request and zeros
   leave the others pending. */
#define BIT_BDMA0    (0x1 << 17)
#define BIT_ZDMA1    (0x1 << 18)
#define BIT_ZDMA0    (0x1 << 19)
#define BIT_TICK     (0x1 << 20)
/* Four external lines share this bit and one slot, so a handler must find out itself which line
   asked. */
#define BIT_EINT4567 (0x1 << 21)
#define BIT_EINT3    (0x1 << 22)
#define BIT_EINT2    (0x1 << 23)
#define BIT_EINT1    (0x1 << 24)
#define BIT_EINT0    (0x1 << 25)
/* Masks every source at once in INTMSK and has no handler slot. keypad_open clears it along with
   its own bit; keypad_close leaves it alone so that other sources keep working. */
#define BIT_GLOBAL   (0x1 << 26)

/* Board names of the external interrupts */
#define BIT_PB       BIT_EINT4567
#define BIT_ETHERNET BIT_EINT3
#define BIT_TOUCHPAD BIT_EINT2
/* The falling edge on PG1 that keypad_init selects raises this one. */
#define BIT_KEYPAD   BIT_EINT1
#define BIT_USB      BIT_EINT0

#endif
