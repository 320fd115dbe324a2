/* L3 bus driver: PB4 L3MODE, PB5 L3CLOCK, PA9 L3DATA, LSB first. */
#include "l3.h"
#include "leds.h"
#include "s3c44b0x.h"

/* A few iterations of an empty loop between pin changes; the counter
   lives in memory so the loop survives every optimisation level. */
#define SHORT_DELAY                                                                                \
  do {                                                                                             \
    volatile int8 j__;                                                                             \
    for (j__ = 0; j__ < 4; j__++)                                                                  \
      ;                                                                                            \
  } while (0)

/* The bus lines' port bits */
#define L3MODE_SHIFT 4 /* PB4 */
#define L3MODE       PDAT_PIN(L3MODE_SHIFT)
#define L3CLOCK      PDAT_PIN(5) /* PB5 */
#define L3DATA_SHIFT 9           /* PA9 */

/* PDATB bits of the LED lines: high while the LED is dark. Right first. */
static uint32 led_bits(void)
{
  uint32 bits = 0;
  if (led_status(RIGHT_LED) == 0)
    bits |= PDAT_PIN(10);
  if (led_status(LEFT_LED) == 0)
    bits |= PDAT_PIN(9);
  return bits;
}

extern "C" void L3_init(void)
{
  uint32 leds = led_bits();

  CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
  PCONA &= ~PCON_A9_ADDR24;                  /* PA9: output (L3DATA) */
  PCONB &= ~(PCON_B4_NWBE2 | PCON_B5_NWBE3); /* PB4, PB5: outputs (L3MODE, L3CLOCK) */
  PDATB = leds | L3MODE | L3CLOCK;           /* idle */
}

extern "C" void L3_putByte(uint8 byte, uint8 mode)
{
  uint32 leds = led_bits();
  int32 i;

  PDATB = leds | L3CLOCK | ((uint32)mode << L3MODE_SHIFT); /* L3MODE takes the mode */
  SHORT_DELAY;
  for (i = 0; i < 8; i++) {
    PDATB = leds | ((uint32)mode << L3MODE_SHIFT); /* L3CLOCK low */
    PDATA = ((uint32)byte >> i) << L3DATA_SHIFT;   /* bit i on L3DATA */
    SHORT_DELAY;
    PDATB = leds | L3CLOCK | ((uint32)mode << L3MODE_SHIFT); /* L3CLOCK high: bit taken */
    SHORT_DELAY;
  }
  PDATB = leds | L3MODE | L3CLOCK; /* idle */
}
