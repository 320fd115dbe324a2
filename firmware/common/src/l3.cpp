/* L3 bus driver: PB4 L3MODE, PB5 L3CLOCK, PA9 L3DATA, LSB first. */
#include "l3.h"
#include "leds.h"
#include "s3c44b0x.h"

/* A few iterations of an empty loop between pin changes; the counter
   lives in memory so the loop survives every optimisation level. */
#define SHORT_DELAY                                                        \
  do {                                                                     \
    volatile int8 j__;                                                     \
    for (j__ = 0; j__ < 4; j__++)                                          \
      ;                                                                    \
  } while (0)

/* PDATB bits of the LED lines: high while the LED is dark. Right first. */
static uint32 led_bits(void)
{
  uint32 bits = 0;
  if (led_status(RIGHT_LED) == 0)
    bits |= 1u << 10;
  if (led_status(LEFT_LED) == 0)
    bits |= 1u << 9;
  return bits;
}

extern "C" void L3_init(void)
{
  uint32 leds = led_bits();

  CLKCON |= 0x480;        /* GPIO and BDMA clocks */
  PCONA &= ~0x200u;       /* PA9: output (L3DATA) */
  PCONB &= ~0x30u;        /* PB4, PB5: outputs (L3MODE, L3CLOCK) */
  PDATB = leds | 0x30;    /* L3MODE and L3CLOCK high: idle */
}

extern "C" void L3_putByte(uint8 byte, uint8 mode)
{
  uint32 leds = led_bits();
  int32 i;

  PDATB = leds | 0x20 | ((uint32)mode << 4);  /* L3MODE takes the mode */
  SHORT_DELAY;
  for (i = 0; i < 8; i++) {
    PDATB = leds | ((uint32)mode << 4);        /* L3CLOCK low */
    PDATA = ((uint32)byte >> i) << 9;          /* bit i on L3DATA (PA9) */
    SHORT_DELAY;
    PDATB = leds | 0x20 | ((uint32)mode << 4); /* L3CLOCK high: bit taken */
    SHORT_DELAY;
  }
  PDATB = leds | 0x30;                         /* idle */
}
