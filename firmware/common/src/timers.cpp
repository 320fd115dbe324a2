/*
 * Timer 3 runs one-shot (auto-reload off) from a count loaded by a manual
 * update; the software delays count down a memory-resident counter whose
 * speed timers_init measures with the stopwatch.
 */
#include "timers.h"

#include "s3c44b0x.h"
#include "system.h"

uint32 loop_s;
uint32 loop_ms;

/*
 * The counting loop of the calibration and of every software delay. One
 * function, never inlined, cloned or specialised, with its counter in
 * memory: every call runs the same instructions, whatever the optimisation
 * level, so an iteration costs what the calibration measured.
 */
static void __attribute__((noipa)) count_down(uint32 n)
{
  volatile uint32 i = n;
  while (i != 0)
    i = i - 1;
}

/*
 * Programs timer 3 with the given prescaler, divider code and count, loads
 * the count by a manual update and starts it one-shot; returns once the
 * counter holds the new count.
 */
static void timer3_run(uint32 prescaler, uint32 divider, uint32 count)
{
  TCFG0 = (TCFG0 & ~TCFG0_PRESCALER1_MASK) | TCFG0_PRESCALER1((uint8)prescaler);
  TCFG1 = (TCFG1 & ~TCFG1_MUX_MASK(3)) | TCFG1_MUX(3, divider);
  TCNTB3 = (uint16)count;
  TCON = (TCON & ~TCON_T3_MASK) | TCON_T3_UPDATE; /* stopped, counter takes the count */
  TCON = (TCON & ~TCON_T3_MASK) | TCON_T3_START;  /* start, one-shot */
  while (TCNTO3 == 0)
    ;
}

/* Stopwatch and time-out prescaler: a 10 kHz timer clock after the 1/32. */
static uint32 tick_prescaler(void)
{
  return (uint8)(mclk / 320000 - 1);
}

/* Timer 3 stopped with a count of 0, which reads as a time-out run out. */
static void timer3_idle(void)
{
  TCNTB3 = 0;
  TCON = (TCON & ~TCON_T3_MASK) | TCON_T3_UPDATE;
  TCON = (TCON & ~TCON_T3_MASK);
}

static void sw_delay_init(void)
{
  timer3_start();
  count_down(1000000);
  uint32 t = timer3_stop();
  loop_s = (uint32)(10000000000ULL / t); /* 1e6 iterations took t * 100 us */
  loop_ms = loop_s / 1000;
  timer3_idle(); /* not left stopped mid-count: idle at 0 */
}

void timers_init(void)
{
  CLKCON |= CLKCON_PWMTIMER | CLKCON_BDMA | CLKCON_GPIO;
  PCONE = (PCONE & ~PCON_MASK(3)) | PCON_E3_TOUT0;
  PUPE |= PUP_OFF(3);
  TCFG0 = 0;
  TCFG1 = 0;
  TCNTB0 = 0;
  TCMPB0 = 0;
  TCNTB1 = 0;
  TCMPB1 = 0;
  TCNTB2 = 0;
  TCMPB2 = 0;
  TCNTB3 = 0;
  TCMPB3 = 0;
  TCNTB4 = 0;
  TCMPB4 = 0;
  TCNTB5 = 0;
  TCON = TCON_T0_UPDATE | TCON_T1_UPDATE | TCON_T2_UPDATE | TCON_T3_UPDATE | TCON_T4_UPDATE
         | TCON_T5_UPDATE; /* counters 0 */
  TCON = 0;                /* all stopped, no auto-reload */
  sw_delay_init();
}

void timer3_delay_ms(uint16 n)
{
  for (; n != 0; n--) {
    timer3_run(0, TCFG1_MUX_2, mclk / 2000);
    while (TCNTO3 != 0)
      ;
  }
}

void timer3_delay_s(uint16 n)
{
  for (; n != 0; n--) {
    timer3_run(63, TCFG1_MUX_32, mclk >> 11);
    while (TCNTO3 != 0)
      ;
  }
}

void sw_delay_ms(uint16 n)
{
  if (n != 0)
    count_down(n * loop_ms);
}

void sw_delay_s(uint16 n)
{
  if (n != 0)
    count_down(n * loop_s);
}

void timer3_start(void)
{
  timer3_run(tick_prescaler(), TCFG1_MUX_32, 0xFFFF);
}

uint16 timer3_stop(void)
{
  TCON &= ~TCON_T3_START;
  return (uint16)(0xFFFF - TCNTO3);
}

void timer3_start_timeout(uint16 n)
{
  if (n == 0) {
    /* A count of 0 never shows in TCNTO3, so the run could not start: the
       time-out has run out at once. */
    TCFG0 = (TCFG0 & ~TCFG0_PRESCALER1_MASK) | TCFG0_PRESCALER1(tick_prescaler());
    TCFG1 = (TCFG1 & ~TCFG1_MUX_MASK(3)) | TCFG1_MUX(3, TCFG1_MUX_32);
    timer3_idle();
    return;
  }
  timer3_run(tick_prescaler(), TCFG1_MUX_32, n);
}

uint16 timer3_timeout(void)
{
  return TCNTO3 == 0 ? TRUE : FALSE;
}
