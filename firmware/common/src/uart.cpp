/*
 * UART0 console, polled: 115200 baud, 8 data bits, no parity, one stop
 * bit. No state in memory; the chip's 16-character FIFOs are the only
 * buffers.
 */
#include "common_types.h"
#include "common_conf.h"
#include "s3c44b0x.h"
#include "system.h"
#include "uart.h"

/* Longest line uart0_gets stores, leaving room for the NUL. */
#define GETS_MAX_CHARS 255

void uart0_init(void)
{
  CLKCON |= CLKCON_GPIO | CLKCON_UART0 | CLKCON_BDMA;
  PCONE = (PCONE & ~(PCON_MASK(1) | PCON_MASK(2))) | PCON_E1_TXD0 | PCON_E2_RXD0;
  PUPE |= PUP_OFF(1) | PUP_OFF(2);
  UFCON0 = UFCON_FIFOEN;                   /* trigger levels 0 */
  UMCON0 = 0;                              /* no flow control */
  ULCON0 = ULCON_WL_8 | ULCON_PARITY_NONE; /* one stop bit, normal mode */
  UBRDIV0 = (uint16)(mclk / (16 * UART0_BAUD_RATE) - 1);
  UCON0 = UCON_RXMODE(UCON_MODE_INT) | UCON_TXMODE(UCON_MODE_INT); /* polled */
}

void uart0_putchar(char ch)
{
  if (ch == '\n') {
    while (UFSTAT0 & UFSTAT_TXFULL)
      ;
    UTXH0 = '\r';
  }
  while (UFSTAT0 & UFSTAT_TXFULL)
    ;
  UTXH0 = ch;
}

char uart0_getchar(void)
{
  char ch;

  /* A full FIFO reads count 0 with the full flag set. */
  while ((UFSTAT0 & (UFSTAT_RXFULL | UFSTAT_RXCNT_MASK)) == 0)
    ;
  ch = (char)URXH0;
  if (ch == '\b')
    uart0_puts((char *)"\b \b");
  else
    uart0_putchar(ch);
  return ch;
}

void uart0_puts(char *s)
{
  while (*s)
    uart0_putchar(*s++);
}

void uart0_putint(int32 i)
{
  char buf[12];
  char *p = buf + sizeof(buf) - 1;

  *p = '\0';
  if (i >= 0) {
    do {
      *--p = '0' + i % 10;
      i /= 10;
    } while (i);
  } else {
    /* Never negated, so -2147483648 converts too. */
    do {
      *--p = '0' - i % 10;
      i /= 10;
    } while (i);
    *--p = '-';
  }
  uart0_puts(p);
}

void uart0_puthex(uint32 i)
{
  char buf[9];
  char *p = buf + sizeof(buf) - 1;
  uint32 c;

  *p = '\0';
  do {
    c = i & 0xF;
    *--p = (c < 10) ? '0' + c : 'a' + (c - 10);
    i >>= 4;
  } while (i);
  uart0_puts(p);
}

void uart0_gets(char *s)
{
  uint32 n = 0;
  char ch;

  for (;;) {
    ch = uart0_getchar();
    if (ch == '\r') {
      s[n] = '\0';
      return;
    }
    if (ch == '\b') {
      if (n > 0)
        n--;
    } else if (n < GETS_MAX_CHARS) {
      s[n++] = ch;
    }
    /* Past the limit: echoed by uart0_getchar, then dropped. */
  }
}

int32 uart0_getint(void)
{
  char buf[256];
  char *p = buf;
  boolean negative = FALSE;
  uint32 acc = 0; /* unsigned: wraps like the chip */

  uart0_gets(buf);
  if (*p == '-') {
    negative = TRUE;
    p++;
  }
  /* No validation: every character counts as its code minus '0'. */
  for (; *p; p++)
    acc = acc * 10 + (uint32)(*p - '0');
  if (negative)
    acc = 0u - acc;
  return (int32)acc;
}

uint32 uart0_gethex(void)
{
  char buf[256];
  char *p = buf;
  uint32 acc = 0;
  uint32 value;

  uart0_gets(buf);
  for (; *p; p++) {
    if (*p >= 'A' && *p <= 'F')
      value = *p - 55;
    else if (*p >= 'a' && *p <= 'f')
      value = *p - 87;
    else
      value = (uint32)(*p - '0');
    acc = acc * 16 + value;
  }
  return acc;
}
