/* IIS audio streaming: by BDMA0 with an end-of-transfer interrupt, or polled. */
#include "iis.h"
#include "dma.h"
#include "s3c44b0x.h"
#include "s3cev40.h"


static volatile uint8 flag;       /* 1 while a DMA transfer runs */
static uint8 iomode;              /* method chosen by the last iis_init */

extern "C" {
static void isr_bdma0(void) __attribute__((interrupt("IRQ")));
}

/* Bytes a DMA transfer of length moves: whole frames, within the count. */
static uint32 dma_length(uint32 length)
{
  if (length > IIS_DMA_MAX_LENGTH)
    length = IIS_DMA_MAX_LENGTH;
  return length & ~3u;
}

/* A buffer the channel's 28-bit address field can reach */
static boolean dma_reachable(const int16 *buffer)
{
  return ((uint32)buffer & 0xF0000000u) == 0;
}

extern "C" void iis_init(uint8 mode)
{
  CLKCON |= 0x4480;                          /* IIS, GPIO and BDMA clocks */
  PCONC |= 0xFF;                             /* PC0..PC3: IISLRCK, IISDO, IISDI, IISCLK */
  PUPC = (PUPC & ~0xFu) | 0xB;               /* pull-up only on PC2 (IISDI) */
  PCONE = (PCONE & ~0x30000u) | 0x20000;     /* PE8: CODECLK */
  PUPE |= 0x100;                             /* no pull-up on PE8 */

  IISPSR = 0x77;                             /* both prescalers: MCLK / 16 */
  IISMOD = 0x09;                             /* master, IIS, 16 bit, 256 fs, 32 fs */

  if (mode == IIS_DMA) {
    IISFCON = 0;
    IISCON = 0;                              /* interface, prescaler, DMA off */
    bdma0_init();
    bdma0_open(isr_bdma0);
    flag = 0;
  } else if (mode == IIS_POLLING) {
    IISMOD |= 0xC0;                          /* transmit and receive */
    IISFCON = 0x300;                         /* both FIFOs, CPU access */
    IISCON = 0x03;                           /* prescaler and interface on */
  }
  iomode = mode;
}

extern "C" void iis_putSample(int16 ch0, int16 ch1)
{
  while (IISCON & (1u << 7))
    ;
  IISFIF = ch0;
  while (IISCON & (1u << 7))
    ;
  IISFIF = ch1;
}

extern "C" void iis_getSample(int16 *ch0, int16 *ch1)
{
  while (IISCON & (1u << 6))
    ;
  *ch0 = (int16)IISFIF;
  while (IISCON & (1u << 6))
    ;
  *ch1 = (int16)IISFIF;
}

extern "C" void iis_playwav(int16 *buffer, uint32 length, uint8 loop)
{
  uint32 i;

  if (iomode == IIS_DMA) {
    while (flag)
      ;
    length = dma_length(length);
    if (length == 0 || !dma_reachable(buffer))
      return;
    BDISRC0 = (uint32)buffer | 0x50000000;   /* half-words, increment */
    BDIDES0 = 0x71D18010;                     /* to IISFIF: peripheral, fixed */
    BDCON0 = 0;
    if (loop)
      BDICNT0 = length | 0x44300000;         /* IIS, no interrupt, reload, on */
    else
      BDICNT0 = length | 0x44D00000;         /* IIS, interrupt at end, on */
    IISMOD = (IISMOD & ~0xC0u) | 0x80;       /* transmit */
    IISFCON = 0xA00;                         /* transmit FIFO fed by DMA */
    flag = 1;
    IISCON = 0x23;                           /* DMA requests, prescaler, start */
  } else if (iomode == IIS_POLLING) {
    length &= ~3u;
    for (i = 0; i < length / 2; i += 2)
      iis_putSample(buffer[i], buffer[i + 1]);
  }
}

extern "C" void iis_recwav(int16 *buffer, uint32 length)
{
  uint32 i;
  int16 ch0, ch1;

  if (iomode == IIS_DMA) {
    while (flag)
      ;
    length = dma_length(length);
    if (length == 0 || !dma_reachable(buffer))
      return;
    BDISRC0 = 0x71D18010;                     /* from IISFIF: half-words, fixed */
    BDIDES0 = (uint32)buffer | 0x90000000;   /* to memory, increment */
    BDCON0 = 0;
    BDICNT0 = length | 0x44D00000;           /* IIS, interrupt at end, on */
    IISMOD = (IISMOD & ~0xC0u) | 0x40;       /* receive */
    IISFCON = 0x500;                         /* receive FIFO emptied by DMA */
    flag = 1;
    IISCON = 0x13;                           /* DMA requests, prescaler, start */
  } else if (iomode == IIS_POLLING) {
    length &= ~3u;
    for (i = 0; i < length / 2; i += 2) {
      iis_getSample(&ch0, &ch1);
      buffer[i] = ch0;
      buffer[i + 1] = ch1;
    }
  }
}

extern "C" void iis_pausewav(void)
{
  IISCON &= ~1u;
  flag = 0;
}

extern "C" void iis_continuewav(void)
{
  flag = 1;
  IISCON |= 1;
}

extern "C" uint8 iis_statuswav(void)
{
  return flag;
}

/* End of a non-looping transfer: stop at once, without draining the FIFO. */
static void isr_bdma0(void)
{
  IISCON &= ~1u;
  flag = 0;
  I_ISPC = BIT_BDMA0;
}
