/* UDA1341TS codec control: status and DATA0 registers over L3. */
#include "uda1341ts.h"
#include "l3.h"

#define ADDRESS 0x05      /* the codec's L3 device address */

#define DATA0  0x0        /* data types following the device address */
#define DATA1  0x1
#define STATUS 0x2

#define EA (0x18 << 3)    /* extended-address byte prefix */
#define ED (0x7 << 5)     /* extended-data byte prefix */

static uint8 volume;      /* last volume set, 0..0x3F */
static uint8 state;       /* powered converters: bit 0 DAC, bit 1 ADC */

/* Status 1: output gain 0 dB, input gain +6 dB, non-inverting,
   single speed, power control from state. */
static void send_power(void)
{
  L3_putByte((ADDRESS << 2) | STATUS, L3_ADDR_MODE);
  L3_putByte((uint8)~(~state & 0x5F), L3_DATA_MODE);
}

extern "C" void uda1341ts_init(void)
{
  L3_init();
  L3_putByte((ADDRESS << 2) | STATUS, L3_ADDR_MODE);
  L3_putByte(0x60, L3_DATA_MODE);   /* status 0: reset, 256 fs, I2S-bus */
  L3_putByte(0x20, L3_DATA_MODE);   /* status 0: reset released */
  L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
  L3_putByte(EA | 2, L3_DATA_MODE); /* extended register 2 ... */
  L3_putByte(ED | 1, L3_DATA_MODE); /* ... mic 000, mixer: input 1 only */
  uda1341ts_setvol(VOL_MAX);
  uda1341ts_on(DAC);
  uda1341ts_on(ADC);
}

extern "C" void uda1341ts_mute(uint8 on)
{
  L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
  L3_putByte(on ? 0x84 : 0x80, L3_DATA_MODE);  /* mode register, bit 2 mute */
}

extern "C" void uda1341ts_on(uint8 converter)
{
  state |= converter;
  send_power();
}

extern "C" void uda1341ts_off(uint8 converter)
{
  state &= ~converter;
  send_power();
}

extern "C" uint8 uda1341ts_status(uint8 converter)
{
  return (state & converter) >> (converter == ADC ? 1 : 0);
}

extern "C" void uda1341ts_setvol(uint8 vol)
{
  volume = vol & 0x3F;
  L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
  L3_putByte(0x3F - volume, L3_DATA_MODE);     /* attenuation */
}

extern "C" uint8 uda1341ts_getvol(void)
{
  return volume;
}
