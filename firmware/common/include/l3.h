/*
 * L3 bus: the codec's three-line control bus, bit-banged on port pins.
 *   L3MODE  PB4 (low while an address byte is clocked)
 *   L3CLOCK PB5 (data is taken on the rising edge)
 *   L3DATA  PA9
 * Between bytes L3MODE and L3CLOCK are high. The port B word is rebuilt
 * for every write, LED bits PB9/PB10 included (from led_status).
 */
#ifndef L3_H
#define L3_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* L3MODE level while a byte is clocked out */
#define L3_ADDR_MODE 0
#define L3_DATA_MODE 1

void L3_init(void);
void L3_putByte(uint8 byte, uint8 mode);

#ifdef __cplusplus
}
#endif

#endif
