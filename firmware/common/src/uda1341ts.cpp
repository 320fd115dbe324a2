/* UDA1341TS codec control: status and DATA0 registers over L3. */
#include "uda1341ts.h"
#include "l3.h"

#define ADDRESS 0x05 /* the codec's L3 device address */

#define DATA0  0x0 /* data types following the device address */
#define DATA1  0x1
#define STATUS 0x2

#define EA (0x18 << 3) /* extended-address byte prefix */
#define ED (0x7 << 5)  /* extended-data byte prefix */

/* Status bytes: bit 7 tells status 0 from status 1 */
#define STATUS0          (0x0 << 7)
#define STATUS0_RST      (0x1 << 6) /* reset */
#define STATUS0_SC_256FS (0x2 << 4) /* system clock 256 fs */
#define STATUS0_IF_I2S   (0x0 << 1) /* data format: I2S-bus */
#define STATUS1          (0x1 << 7)
#define STATUS1_OGS      (0x1 << 6) /* output gain +6 dB (0: 0 dB) */
#define STATUS1_IGS      (0x1 << 5) /* input gain +6 dB (0: 0 dB) */
#define STATUS1_PAD      (0x1 << 4) /* ADC polarity inverted */
#define STATUS1_PDA      (0x1 << 3) /* DAC polarity inverted */
#define STATUS1_DS       (0x1 << 2) /* double speed */
/* STATUS1 bits 1..0, power control: the converter mask (ADC, DAC) */

/* DATA0 direct bytes: bits 7..6 tell the register */
#define DATA0_VOLUME  (0x0 << 6) /* bits 5..0: attenuation */
#define DATA0_MODE    (0x2 << 6)
#define DATA0_MODE_MT (0x1 << 2) /* mute */

/* Extended register 2: microphone sensitivity and mixer mode */
#define EXT2        2
#define EXT2_MS(x)  ((x) << 2)
#define EXT2_MM_IN1 0x1 /* input channel 1 only */

static uint8 volume; /* last volume set, 0..0x3F */
static uint8 state;  /* powered converters: bit 0 DAC, bit 1 ADC */

/* Status 1: output gain 0 dB, input gain +6 dB, non-inverting,
   single speed, power control from state. */
static void send_power(void)
{
  L3_putByte((ADDRESS << 2) | STATUS, L3_ADDR_MODE);
  L3_putByte((uint8)(STATUS1 | STATUS1_IGS | state), L3_DATA_MODE);
}

extern "C" void uda1341ts_init(void)
{
  L3_init();
  L3_putByte((ADDRESS << 2) | STATUS, L3_ADDR_MODE);
  L3_putByte(STATUS0 | STATUS0_RST | STATUS0_SC_256FS | STATUS0_IF_I2S, L3_DATA_MODE);
  L3_putByte(STATUS0 | STATUS0_SC_256FS | STATUS0_IF_I2S, L3_DATA_MODE); /* reset released */
  L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
  L3_putByte(EA | EXT2, L3_DATA_MODE);
  L3_putByte(ED | EXT2_MS(0) | EXT2_MM_IN1, L3_DATA_MODE);
  uda1341ts_setvol(VOL_MAX);
  uda1341ts_on(DAC);
  uda1341ts_on(ADC);
}

extern "C" void uda1341ts_mute(uint8 on)
{
  L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
  L3_putByte(on ? DATA0_MODE | DATA0_MODE_MT : DATA0_MODE, L3_DATA_MODE);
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
  L3_putByte(DATA0_VOLUME | (0x3F - volume), L3_DATA_MODE); /* attenuation */
}

extern "C" uint8 uda1341ts_getvol(void)
{
  return volume;
}
