/* IIS audio streaming: by BDMA0 with an end-of-transfer interrupt, or polled. */
#include "iis.h"
#include "dma.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

static volatile uint8 flag; /* 1 while a DMA transfer runs */
static uint8 iomode;        /* method chosen by the last iis_init */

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
  return ((uint32)buffer & ~BDISRC_ISADDR_MASK) == 0;
}

extern "C" void iis_init(uint8 mode)
{
  CLKCON |= CLKCON_IIS | CLKCON_GPIO | CLKCON_BDMA;
  PCONC |= PCON_C0_IISLRCK | PCON_C1_IISDO | PCON_C2_IISDI | PCON_C3_IISCLK;
  PUPC = (PUPC & ~(PUP_OFF(0) | PUP_OFF(1) | PUP_OFF(2) | PUP_OFF(3))) | PUP_OFF(0) | PUP_OFF(1)
         | PUP_OFF(3); /* pull-up only on PC2 (IISDI) */
  PCONE = (PCONE & ~PCON_MASK(8)) | PCON_E8_CODECLK;
  PUPE |= PUP_OFF(8);

  IISPSR = IISPSR_A(7) | IISPSR_B(7);       /* both prescalers: MCLK / 16 */
  IISMOD = IISMOD_SCLK_32FS | IISMOD_16BIT; /* master, IIS format, 256 fs */

  if (mode == IIS_DMA) {
    IISFCON = 0;
    IISCON = 0; /* interface, prescaler, DMA off */
    bdma0_init();
    bdma0_open(isr_bdma0);
    flag = 0;
  } else if (mode == IIS_POLLING) {
    IISMOD |= IISMOD_MODE_TXRX;
    IISFCON = IISFCON_TXEN | IISFCON_RXEN; /* CPU access */
    IISCON = IISCON_PSR_EN | IISCON_IIS_EN;
  }
  iomode = mode;
}

/* A sample goes in once the transmit FIFO has drained. */
extern "C" void iis_putSample(int16 ch0, int16 ch1)
{
  while (IISCON & IISCON_TXFIFO_READY)
    ;
  IISFIF = ch0;
  while (IISCON & IISCON_TXFIFO_READY)
    ;
  IISFIF = ch1;
}

/* A sample comes out once the receive FIFO has filled. */
extern "C" void iis_getSample(int16 *ch0, int16 *ch1)
{
  while (IISCON & IISCON_RXFIFO_READY)
    ;
  *ch0 = (int16)IISFIF;
  while (IISCON & IISCON_RXFIFO_READY)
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
    BDISRC0 = BDISRC_DST_HALFWORD | BDISRC_DAL_INC | BDISRC_ISADDR((uint32)buffer);
    BDIDES0 = BDIDES_TDM_M2IO | BDIDES_DAS_FIXED | BDIDES_IDADDR((uint32)&IISFIF);
    BDCON0 = 0;
    if (loop)
      BDICNT0 = BDICNT_QSC_IIS | BDICNT_TMD_UNIT | BDICNT_INTS_POLL | BDICNT_AR | BDICNT_EN
                | BDICNT_ICNT(length);
    else
      BDICNT0 = BDICNT_QSC_IIS | BDICNT_TMD_UNIT | BDICNT_INTS_TC | BDICNT_EN | BDICNT_ICNT(length);
    IISMOD = (IISMOD & ~IISMOD_MODE_MASK) | IISMOD_MODE_TX;
    IISFCON = IISFCON_TXDMA | IISFCON_TXEN;
    flag = 1;
    IISCON = IISCON_TXDMA | IISCON_PSR_EN | IISCON_IIS_EN;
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
    BDISRC0 = BDISRC_DST_HALFWORD | BDISRC_DAL_FIXED | BDISRC_ISADDR((uint32)&IISFIF);
    BDIDES0 = BDIDES_TDM_IO2M | BDIDES_DAS_INC | BDIDES_IDADDR((uint32)buffer);
    BDCON0 = 0;
    BDICNT0 = BDICNT_QSC_IIS | BDICNT_TMD_UNIT | BDICNT_INTS_TC | BDICNT_EN | BDICNT_ICNT(length);
    IISMOD = (IISMOD & ~IISMOD_MODE_MASK) | IISMOD_MODE_RX;
    IISFCON = IISFCON_RXDMA | IISFCON_RXEN;
    flag = 1;
    IISCON = IISCON_RXDMA | IISCON_PSR_EN | IISCON_IIS_EN;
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
  IISCON &= ~IISCON_IIS_EN;
  flag = 0;
}

extern "C" void iis_continuewav(void)
{
  flag = 1;
  IISCON |= IISCON_IIS_EN;
}

extern "C" uint8 iis_statuswav(void)
{
  return flag;
}

/* End of a non-looping transfer: stop at once, without draining the FIFO. */
static void isr_bdma0(void)
{
  IISCON &= ~IISCON_IIS_EN;
  flag = 0;
  I_ISPC = BIT_BDMA0;
}
