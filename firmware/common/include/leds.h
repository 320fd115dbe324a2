/*
 * The board's two user LEDs on PB9 (left) and PB10 (right), lit while the
 * pin is driven low. The module keeps a copy of which LEDs are lit; the L3
 * driver rebuilds the LED bits of PDATB from it through led_status.
 */
#ifndef LEDS_H
#define LEDS_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LEFT_LED  1
#define RIGHT_LED 2

void leds_init(void);
void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);
/* 1 if the named LED is lit, 0 if dark; for the mask 3, the lit mask. */
uint8 led_status(uint8 led);

#ifdef __cplusplus
}
#endif

#endif
