/*
 * UDA1341TS audio codec control over the L3 bus: reset and set-up,
 * converter power, output volume and mute. Nothing is read back; the
 * driver remembers the last volume and power state it sent.
 */
#ifndef UDA1341TS_H
#define UDA1341TS_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converters (a mask: DAC | ADC names both) */
#define DAC 1
#define ADC 2

/* Output volume, VOL_MAX the loudest */
#define VOL_MAX 0x3F
#define VOL_MED 0x20
#define VOL_MIN 0x0

#define MUTE_ON  1
#define MUTE_OFF 0

void uda1341ts_init(void);
void uda1341ts_mute(uint8 on);
void uda1341ts_on(uint8 converter);
void uda1341ts_off(uint8 converter);
uint8 uda1341ts_status(uint8 converter);
void uda1341ts_setvol(uint8 vol);
uint8 uda1341ts_getvol(void);

#ifdef __cplusplus
}
#endif

#endif
