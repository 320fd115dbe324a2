/*
 * System start-up: watchdog, clocks, bus, interrupt controller, handler
 * slots, ports and UART0, then the information banner. Also the default
 * handlers with the fatal-error report, the bump allocator and idle mode.
 */
#include "common_types.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "uart.h"

/* Image layout, from the linker script: the addresses are the values. */
extern "C" {
extern const uint8 _code_start[];
extern const uint8 _code_end[];
extern const uint8 _code_size[];
extern const uint8 _data_start[];
extern const uint8 _data_end[];
extern const uint8 _data_size[];
extern const uint8 _total_size[];
extern const uint8 _image_end[];
}

#define SYM(s) ((uint32)(s))

/* Processor clock in Hz, read by the UART and timer drivers. */
uint32 mclk = 8000000;

/* PLL clock and slow-mode clock in Hz; kept in memory for the debugger. */
static volatile uint32 clk_normal = 8000000;
static volatile uint32 clk_slow = 8000000;

/*
 * Next free byte of the heap. The linker script ends .bss on a multiple
 * of 4, so every block getmem hands out is word aligned.
 */
static uint8 *heap_base = const_cast<uint8 *>(_image_end);

/* Port A and B pins on the bus: PA1-PA7 address lines, PB0-PB3 SDRAM
   control, PB6 and PB8 chip selects. */
#define PORTA_BUS                                                                                  \
  (PCON_A1_ADDR16 | PCON_A2_ADDR17 | PCON_A3_ADDR18 | PCON_A4_ADDR19 | PCON_A5_ADDR20              \
   | PCON_A6_ADDR21 | PCON_A7_ADDR22)
#define PORTB_BUS                                                                                  \
  (PCON_B0_SCKE | PCON_B1_SCLK | PCON_B2_NSCS0 | PCON_B3_NSCS1 | PCON_B6_NGCS1 | PCON_B8_NGCS3)

static void port_init(void);
static void install_dummy_isr(void);
static void show_sys_info(void);
static void error_flashing(void) __attribute__((noreturn, noinline));

void sys_init(void)
{
  WTCON = 0;           /* watchdog and its reset off */
  INTMSK = 0xFFFFFFFF; /* every source and the global bit masked */
  LOCKTIME = LOCKTIME_LTIME_CNT(0xFFF);
  /* (56 + 8) * 8 MHz / ((2 + 2) * 2^1) = 64 MHz */
  PLLCON = PLLCON_MDIV(56) | PLLCON_PDIV(2) | PLLCON_SDIV(1);
  clk_normal = 64000000;
  CLKSLOW = CLKSLOW_SLOW_VAL(8); /* slow clock CLKIN / 16, not selected, PLL on */
  clk_slow = 500000;
  CLKCON = CLKCON_GPIO | CLKCON_BDMA; /* only these clocks on */
  mclk = clk_normal;
  /* fixed system-bus priority, in the reset order */
  SBUSCON = SBUSCON_FIX | SBUSCON_LCD_DMA(0) | SBUSCON_STOP(1) | SBUSCON_BDMA(2) | SBUSCON_ZDMA(3);
  SYSCFG = SYSCFG_CM_SRAM; /* cache and write buffer off */
  I_PMST = I_PMST_RESET;
  I_PSLV = I_PSLV_RESET;
  INTMOD = 0; /* every source is an IRQ */
  install_dummy_isr();
  EXTINTPND = 0xFFFFFFFF; /* EINT4-7 pending bits cleared */
  I_ISPC = 0xFFFFFFFF;    /* every pending IRQ cleared */
  INTCON = INTCON_F;      /* vectored IRQ mode, IRQ line on, FIQ line off */
  SET_OPMODE(SVCMODE);
  SET_IRQFLAG(0); /* IRQs accepted */
  SET_FIQFLAG(1); /* FIQs refused */
  port_init();
  uart0_init();
  show_sys_info();
}

/* Every port to its default: data (all ones) before configuration, so
   pins switched to output start high. A 1 in PUPx disables a pull-up. */
static void port_init(void)
{
  PDATA = 0xFFFFFFFF;
  PCONA = PORTA_BUS;  /* PA0, PA8, PA9 outputs */
  PDATB = 0xFFFFFFFF; /* both LEDs dark */
  PCONB = PORTB_BUS;  /* PB4, PB5, PB7, PB9, PB10 outputs */
  PDATC = 0xFFFFFFFF;
  PCONC = PCON_OUTPUTS(16);
  PUPC = 0xFFFFFFFF;
  PDATD = 0xFFFFFFFF;
  PCOND = PCON_OUTPUTS(8);
  PUPD = 0xFFFFFFFF;
  PDATE = 0xFFFFFFFF;
  PCONE = PCON_OUTPUTS(9);
  PUPE = 0xFFFFFFFF;
  PDATF = 0xFFFFFFFF;
  PCONF = PCON_OUTPUTS(5) | PCON_F5_OUTPUT | PCON_F6_OUTPUT | PCON_F7_INPUT | PCON_F8_INPUT;
  PUPF = 0xFFFFFFFF;
  PDATG = 0xFFFFFFFF;
  PCONG = PCON_OUTPUTS(8);
  PUPG = 0xFFFFFFFF;
  SPUCR = SPUCR_SPUD0 | SPUCR_SPUD1 | SPUCR_HZ_STOP;
  EXTINT = EXTINT_EINT(0, EXTINT_FALLING) | EXTINT_EINT(1, EXTINT_FALLING)
           | EXTINT_EINT(2, EXTINT_FALLING) | EXTINT_EINT(3, EXTINT_FALLING)
           | EXTINT_EINT(4, EXTINT_FALLING) | EXTINT_EINT(5, EXTINT_FALLING)
           | EXTINT_EINT(6, EXTINT_FALLING) | EXTINT_EINT(7, EXTINT_FALLING);
}

static void show_sys_info(void)
{
  uart0_puts((char *)"*******************************************\n");
  uart0_puts((char *)"\nTarn Firmware 0.01");
  uart0_puts((char *)"\n");
  uart0_puts((char *)"Firmware de la jukebox para la placa S3CEV40");
  uart0_puts((char *)"\n");
  uart0_puts((char *)"\nCompilado: " __DATE__ " (" __TIME__ ")");
  uart0_puts((char *)"\n- Compilador ......... GCC " __VERSION__);
  uart0_puts((char *)"\n- Plataforma ......... Embest S3CEV40");
  uart0_puts((char *)"\n- CPU ................ " CPU " (ARM7TDMI)");
  uart0_puts((char *)"\n- Memoria ROM ........ ");
  uart0_putint(ROM_SIZE / 1048576);
  uart0_puts((char *)" MB");
  uart0_puts((char *)"\n- Memoria RAM ........ ");
  uart0_putint(RAM_SIZE / 1048576);
  uart0_puts((char *)" MB");
  uart0_puts((char *)"\n- Memoria Cache ...... desactivada");
  uart0_puts((char *)"\n- Reloj .............. ");
  uart0_putint(mclk / 1000000);
  uart0_puts((char *)" MHz\n");

  uart0_puts((char *)"\nMemoria total usada: ");
  uart0_putint(SYM(_total_size) / 1024);
  uart0_puts((char *)"KB (");
  uart0_putint(SYM(_total_size));
  uart0_puts((char *)" B, ");
  uart0_putint(SYM(_total_size) * 100 / RAM_SIZE);
  uart0_puts((char *)"%)");
  uart0_puts((char *)"\n- Programa ........... ");
  uart0_putint(SYM(_code_size) / 1024);
  uart0_puts((char *)"KB (");
  uart0_putint(SYM(_code_size));
  uart0_puts((char *)" B)");
  uart0_puts((char *)"\n    Dir. de inicio ... 0x");
  uart0_puthex(SYM(_code_start));
  uart0_puts((char *)"\n    Dir. de fin ...... 0x");
  uart0_puthex(SYM(_code_end) - 1);
  uart0_puts((char *)"\n- Datos globales ..... ");
  uart0_putint(SYM(_data_size) / 1024);
  uart0_puts((char *)"KB (");
  uart0_putint(SYM(_data_size));
  uart0_puts((char *)" B)");
  uart0_puts((char *)"\n    Dir. de inicio ... 0x");
  uart0_puthex(SYM(_data_start));
  uart0_puts((char *)"\n    Dir. de fin ...... 0x");
  uart0_puthex(SYM(_data_end) - 1);
  uart0_puts((char *)"\n*******************************************\n");
}

void *getmem(uint32 nbytes)
{
  uint8 *block = heap_base;

  heap_base += (nbytes & ~0x3u) + ((nbytes & 0x3u) ? 4 : 0);
  return block;
}

void sleep(void)
{
  CLKCON |= CLKCON_IDLE; /* the core stops until an interrupt */
}

/* ------------------------------------------------------------------ */
/* Handler slots and the fatal-error report                           */

static void install_dummy_isr(void)
{
  pISR_SWI = (uint32)isr_SWI_dummy;
  pISR_UNDEF = (uint32)isr_UNDEF_dummy;
  pISR_IRQ = (uint32)isr_IRQ_dummy;
  pISR_FIQ = (uint32)isr_FIQ_dummy;
  pISR_PABORT = (uint32)isr_PABORT_dummy;
  pISR_DABORT = (uint32)isr_DABORT_dummy;
  pISR_ADC = (uint32)isr_ADC_dummy;
  pISR_RTC = (uint32)isr_RTC_dummy;
  pISR_UTXD1 = (uint32)isr_UTXD1_dummy;
  pISR_UTXD0 = (uint32)isr_UTXD0_dummy;
  pISR_SIO = (uint32)isr_SIO_dummy;
  pISR_IIC = (uint32)isr_IIC_dummy;
  pISR_URXD1 = (uint32)isr_URXD1_dummy;
  pISR_URXD0 = (uint32)isr_URXD0_dummy;
  pISR_TIMER5 = (uint32)isr_TIMER5_dummy;
  pISR_TIMER4 = (uint32)isr_TIMER4_dummy;
  pISR_TIMER3 = (uint32)isr_TIMER3_dummy;
  pISR_TIMER2 = (uint32)isr_TIMER2_dummy;
  pISR_TIMER1 = (uint32)isr_TIMER1_dummy;
  pISR_TIMER0 = (uint32)isr_TIMER0_dummy;
  pISR_UERR01 = (uint32)isr_UERR01_dummy;
  pISR_WDT = (uint32)isr_WDT_dummy;
  pISR_BDMA1 = (uint32)isr_BDMA1_dummy;
  pISR_BDMA0 = (uint32)isr_BDMA0_dummy;
  pISR_ZDMA1 = (uint32)isr_ZDMA1_dummy;
  pISR_ZDMA0 = (uint32)isr_ZDMA0_dummy;
  pISR_TICK = (uint32)isr_TICK_dummy;
  pISR_PB = (uint32)isr_PB_dummy;
  pISR_ETHERNET = (uint32)isr_ETHERNET_dummy;
  pISR_TOUCHPAD = (uint32)isr_TOUCHPAD_dummy;
  pISR_KEYPAD = (uint32)isr_KEYPAD_dummy;
  pISR_USB = (uint32)isr_USB_dummy;
}

/*
 * noipa: the default handlers below must see fatalerror as an ordinary
 * call, so that they keep their full exception entry and return even
 * though fatalerror never comes back.
 */
__attribute__((noipa)) void fatalerror(char *msg)
{
  uart0_puts((char *)"\n\n*** ERROR FATAL: ");
  uart0_puts(msg);
  error_flashing();
}

/* One blink phase: 100000 passes of a counter kept in memory. */
static inline void busy_count(void)
{
  volatile uint32 i;

  for (i = 0; i <= 99999; i++)
    ;
}

static void error_flashing(void)
{
  PCONB = PORTB_BUS; /* PB9 and PB10 outputs driving the LEDs */
  for (;;) {
    SEGS = 0x70;
    PDATB = 0; /* both LEDs lit */
    busy_count();
    SEGS = 0xFF;
    PDATB = PDAT_PIN(9) | PDAT_PIN(10); /* both LEDs dark */
    busy_count();
  }
}

/* One exception-entry routine per slot, of the slot's kind. */
#define DUMMY_ISR(name, kind)                                                                      \
  __attribute__((interrupt(kind))) void isr_##name##_dummy(void)                                   \
  {                                                                                                \
    fatalerror((char *)"ejecutando isr_" #name "_dummy");                                          \
  }

DUMMY_ISR(SWI, "SWI")
DUMMY_ISR(UNDEF, "UNDEF")
DUMMY_ISR(IRQ, "IRQ")
DUMMY_ISR(FIQ, "FIQ")
DUMMY_ISR(PABORT, "ABORT")
DUMMY_ISR(DABORT, "ABORT")
DUMMY_ISR(ADC, "IRQ")
DUMMY_ISR(RTC, "IRQ")
DUMMY_ISR(UTXD1, "IRQ")
DUMMY_ISR(UTXD0, "IRQ")
DUMMY_ISR(SIO, "IRQ")
DUMMY_ISR(IIC, "IRQ")
DUMMY_ISR(URXD1, "IRQ")
DUMMY_ISR(URXD0, "IRQ")
DUMMY_ISR(TIMER5, "IRQ")
DUMMY_ISR(TIMER4, "IRQ")
DUMMY_ISR(TIMER3, "IRQ")
DUMMY_ISR(TIMER2, "IRQ")
DUMMY_ISR(TIMER1, "IRQ")
DUMMY_ISR(TIMER0, "IRQ")
DUMMY_ISR(UERR01, "IRQ")
DUMMY_ISR(WDT, "IRQ")
DUMMY_ISR(BDMA1, "IRQ")
DUMMY_ISR(BDMA0, "IRQ")
DUMMY_ISR(ZDMA1, "IRQ")
DUMMY_ISR(ZDMA0, "IRQ")
DUMMY_ISR(TICK, "IRQ")
DUMMY_ISR(PB, "IRQ")
DUMMY_ISR(ETHERNET, "IRQ")
DUMMY_ISR(TOUCHPAD, "IRQ")
DUMMY_ISR(KEYPAD, "IRQ")
DUMMY_ISR(USB, "IRQ")
