/* System start-up: clocks, bus, interrupt controller, ports, banner. */
#ifndef SYSTEM_H
#define SYSTEM_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Processor modes */
#define USRMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABTMODE 0x17
#define UNDMODE 0x1B
#define SYSMODE 0x1F

/* CPSR fields */
#define CPSR_MODE_MASK 0x1Fu /* M[4:0], the processor mode */
#define CPSR_F_SHIFT   6     /* FIQ disabled */
#define CPSR_I_SHIFT   7     /* IRQ disabled */
#define CPSR_F         (1u << CPSR_F_SHIFT)
#define CPSR_I         (1u << CPSR_I_SHIFT)

/* CPSR operations: replace the mode field, the I bit or the F bit. */
#define SET_OPMODE(mode)                                                                           \
  do {                                                                                             \
    uint32 cpsr__;                                                                                 \
    __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr__));                                               \
    cpsr__ = (cpsr__ & ~CPSR_MODE_MASK) | (uint32)(mode);                                          \
    __asm__ volatile("msr cpsr_c, %0" : : "r"(cpsr__) : "memory");                                 \
  } while (0)

#define SET_IRQFLAG(value)                                                                         \
  do {                                                                                             \
    uint32 cpsr__;                                                                                 \
    __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr__));                                               \
    cpsr__ = (cpsr__ & ~CPSR_I) | ((uint32)(value) << CPSR_I_SHIFT);                               \
    __asm__ volatile("msr cpsr_c, %0" : : "r"(cpsr__) : "memory");                                 \
  } while (0)

#define SET_FIQFLAG(value)                                                                         \
  do {                                                                                             \
    uint32 cpsr__;                                                                                 \
    __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr__));                                               \
    cpsr__ = (cpsr__ & ~CPSR_F) | ((uint32)(value) << CPSR_F_SHIFT);                               \
    __asm__ volatile("msr cpsr_c, %0" : : "r"(cpsr__) : "memory");                                 \
  } while (0)

/* Processor clock in Hz: 8000000 until sys_init, then 64000000. */
extern uint32 mclk;

void sys_init(void);
/*
 * Bump allocator, never freed: blocks of nbytes rounded up to a multiple
 * of 4, from _image_end (which the linker script keeps word aligned) up.
 * No bound is checked; the free memory ends at the media at 0x0C210000.
 */
void *getmem(uint32 nbytes);
/* Idle mode: the core stops until an interrupt. */
void sleep(void);

/* Fatal-error report: prints the message and blinks for ever. */
void fatalerror(char *msg);

/* Default handlers, one per handler slot, installed by sys_init. */
void isr_SWI_dummy(void);
void isr_UNDEF_dummy(void);
void isr_IRQ_dummy(void);
void isr_FIQ_dummy(void);
void isr_PABORT_dummy(void);
void isr_DABORT_dummy(void);
void isr_ADC_dummy(void);
void isr_RTC_dummy(void);
void isr_UTXD1_dummy(void);
void isr_UTXD0_dummy(void);
void isr_SIO_dummy(void);
void isr_IIC_dummy(void);
void isr_URXD1_dummy(void);
void isr_URXD0_dummy(void);
void isr_TIMER5_dummy(void);
void isr_TIMER4_dummy(void);
void isr_TIMER3_dummy(void);
void isr_TIMER2_dummy(void);
void isr_TIMER1_dummy(void);
void isr_TIMER0_dummy(void);
void isr_UERR01_dummy(void);
void isr_WDT_dummy(void);
void isr_BDMA1_dummy(void);
void isr_BDMA0_dummy(void);
void isr_ZDMA1_dummy(void);
void isr_ZDMA0_dummy(void);
void isr_TICK_dummy(void);
void isr_PB_dummy(void);
void isr_ETHERNET_dummy(void);
void isr_TOUCHPAD_dummy(void);
void isr_KEYPAD_dummy(void);
void isr_USB_dummy(void);

#ifdef __cplusplus
}
#endif

#endif
