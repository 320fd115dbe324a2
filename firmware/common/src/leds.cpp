/* LEDs on PB9 and PB10, active low, with a software copy of their state. */

#include "s3c44b0x.h"
#include "leds.h"

/* Bit 0: left LED lit; bit 1: right LED lit. */
static uint8 state = 0;

/* The mask's bit 0 (left) drives PB9, bit 1 (right) PB10. */
#define LED_PIN_SHIFT 9

extern "C" void leds_init(void)
{
  CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
  PCONB &= ~(PCON_B9_NGCS4 | PCON_B10_NGCS5); /* PB9, PB10 outputs */
  led_off(RIGHT_LED);
  led_off(LEFT_LED);
}

extern "C" void led_on(uint8 led)
{
  state |= led;
  PDATB &= ~((uint32)led << LED_PIN_SHIFT);
}

extern "C" void led_off(uint8 led)
{
  state &= ~led;
  PDATB |= (uint32)led << LED_PIN_SHIFT;
}

extern "C" void led_toggle(uint8 led)
{
  state ^= led;
  PDATB ^= (uint32)led << LED_PIN_SHIFT;
}

extern "C" uint8 led_status(uint8 led)
{
  if (led == RIGHT_LED)
    return (state & led) >> 1;
  return state & led;
}
