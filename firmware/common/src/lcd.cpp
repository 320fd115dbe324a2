/*
 * LCD driver: controller set-up, the 4-bit frame buffer and its drawing
 * primitives, text and numbers, full-screen pictures.
 */
#include "lcd.h"
#include "s3c44b0x.h"

extern "C" const uint8 font[];

/* Zero-initialised but loaded with the image (PROGBITS): the section is
   declared here with its type before the buffer is placed in it. */
__asm__(".section .lcdbuffer,\"aw\",%progbits\n\t.previous");
uint32 lcd_buffer[LCD_BUFFER_SIZE / 4] __attribute__((section(".lcdbuffer"), aligned(4)));

static uint8 state;

/* ------------------------------------------------------------ controller */

void lcd_init(void)
{
  const uint32 a = (uint32)lcd_buffer;

  CLKCON |= CLKCON_GPIO | CLKCON_BDMA | CLKCON_LCDC;
  PCOND = PCON_D0_VD0 | PCON_D1_VD1 | PCON_D2_VD2 | PCON_D3_VD3 | PCON_D4_VCLK | PCON_D5_VLINE
          | PCON_D6_VM | PCON_D7_VFRAME;
  PUPD = 0xFF; /* pull-ups of PD0-PD7 off */
  /* Dithering (frame-rate control) patterns of the grey levels */
  DITHMODE = 0x12210;
  DP1_2 = 0xA5A5;
  DP4_7 = 0xBA5DA65;
  DP3_5 = 0xA5A5F;
  DP2_3 = 0xD6B;
  DP5_7 = 0xEB7B5ED;
  DP3_4 = 0x7DBE;
  DP4_5 = 0x7EBDF;
  DP6_7 = 0x7FDFBFE;
  REDLUT = 0;
  GREENLUT = 0;
  BLUELUT = 0;
  /* 240 lines of 80 VCLKs, 4 pixels each */
  LCDCON2 =
      LCDCON2_LINEVAL(LCD_HEIGHT - 1) | LCDCON2_HOZVAL(LCD_WIDTH / 4 - 1) | LCDCON2_LINEBLANK(0);
  LCDCON3 = 0; /* self-refresh off */
  /* The buffer's start and end: its 4 MB bank (address bits 27:22) and
     half-word addresses within it (bits 21:1). */
  LCDSADDR1 = LCDSADDR1_MODESEL_GRAY16 | LCDSADDR1_LCDBANK(a >> 22)
              | LCDSADDR1_LCDBASEU((a & 0x3FFFFF) >> 1);
  LCDSADDR2 = LCDSADDR2_LCDBASEL(((a + LCD_BUFFER_SIZE) & 0x3FFFFF) >> 1);
  /* 80 half-words a line, no gap */
  LCDSADDR3 = LCDSADDR3_PAGEWIDTH(LCD_WIDTH / 4) | LCDSADDR3_OFFSIZE(0);
  /* video off until lcd_on */
  LCDCON1 = LCDCON1_CLKVAL(13) | LCDCON1_DISMODE_4BIT_SINGLE;
  lcd_off();
}

void lcd_on(void)
{
  LCDCON1 |= LCDCON1_ENVID;
  state = ON;
}

void lcd_off(void)
{
  LCDCON1 &= ~LCDCON1_ENVID;
  state = OFF;
}

uint8 lcd_status(void)
{
  return state;
}

/* ------------------------------------------------------------ pixels and lines */

void lcd_clear(void)
{
  for (uint32 i = 0; i < LCD_BUFFER_SIZE / 4; i++)
    lcd_buffer[i] = 0;
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c)
{
  LCD_PUTPIXEL(x, y, c);
}

uint8 lcd_getpixel(uint16 x, uint16 y)
{
  if (x >= LCD_WIDTH || y >= LCD_HEIGHT)
    return WHITE;
  return (lcd_buffer[x / 8 + y * (LCD_WIDTH / 8)] >> ((7 - x % 8) * 4)) & 0xF;
}

/* Spans in signed coordinates, clipped to the screen before the loop: an
   edge past the border costs nothing and never wraps round. */
static void hspan(int32 x0, int32 x1, int32 y, uint8 color)
{
  if (y < 0 || y >= LCD_HEIGHT)
    return;
  if (x0 < 0)
    x0 = 0;
  if (x1 > LCD_WIDTH - 1)
    x1 = LCD_WIDTH - 1;
  for (int32 x = x0; x <= x1; x++)
    LCD_PUTPIXEL(x, y, color);
}

static void vspan(int32 y0, int32 y1, int32 x, uint8 color)
{
  if (x < 0 || x >= LCD_WIDTH)
    return;
  if (y0 < 0)
    y0 = 0;
  if (y1 > LCD_HEIGHT - 1)
    y1 = LCD_HEIGHT - 1;
  for (int32 y = y0; y <= y1; y++)
    LCD_PUTPIXEL(x, y, color);
}

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
  /* rows y .. y+width-1; those below the screen are skipped */
  for (int32 row = y; width != 0 && row < LCD_HEIGHT; width--, row++)
    hspan(xleft, xright, row, color);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
  for (int32 col = x; width != 0 && col < LCD_WIDTH; width--, col++)
    vspan(yup, ydown, col, color);
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
  int32 l = xleft, t = yup, r = xright, b = ydown;

  while (width != 0) {
    width--;
    hspan(l, r, t, color); /* top edge */
    hspan(l, r, b, color); /* bottom edge */
    vspan(t, b, l, color); /* left edge */
    vspan(t, b, r, color); /* right edge */
    l++;
    r--;
    t++;
    b--;
  }
}

/* ------------------------------------------------------------ text */

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch)
{
  const uint8 *glyph = &font[(uint8)ch * 16];

  for (uint32 r = 0; r < 16; r++) {
    uint8 bits = glyph[r];
    for (uint32 q = 0; q < 8; q++) {
      if (bits & (0x80 >> q))
        LCD_PUTPIXEL(x + q, y + r, color);
      else
        LCD_PUTPIXEL(x + q, y + r, WHITE);
    }
  }
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch)
{
  const uint8 *glyph = &font[(uint8)ch * 16];

  for (uint32 j = 0; j < 32; j++) {
    uint8 bits = glyph[j / 2];
    for (uint32 k = 0; k < 16; k++) {
      if (bits & (0x80 >> (k / 2)))
        LCD_PUTPIXEL(x + k, y + j, color);
      else
        LCD_PUTPIXEL(x + k, y + j, WHITE);
    }
  }
}

/* Cells past the right border would be skipped pixel by pixel; the loop
   stops there instead. x never wraps back onto the screen. */
void lcd_puts(uint16 x, uint16 y, uint8 color, char *s)
{
  for (uint32 cx = x; *s != 0 && cx < LCD_WIDTH; s++, cx += 8)
    lcd_putchar(cx, y, color, *s);
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, char *s)
{
  for (uint32 cx = x; *s != 0 && cx < LCD_WIDTH; s++, cx += 16)
    lcd_putchar_x2(cx, y, color, *s);
}

/* ------------------------------------------------------------ numbers */

/* Decimal digits of i, written from the end of a 12-character buffer towards
 * its front; returns the first character. A negative value is never negated,
 * so -2147483648 comes out right. */
static char *format_int(char buf[12], int32 i)
{
  char *p = buf + 11;

  *p = '\0';
  if (i < 0) {
    do {
      *--p = '0' - (i % 10); /* remainder in -9..0 */
      i /= 10;
    } while (i != 0);
    *--p = '-';
  } else {
    do {
      *--p = '0' + (i % 10);
      i /= 10;
    } while (i != 0);
  }
  return p;
}

/* Lower-case hexadecimal digits of i, no leading zeros, in a 9-character buffer. */
static char *format_hex(char buf[9], uint32 i)
{
  char *p = buf + 8;

  *p = '\0';
  do {
    uint8 c = i & 0xF;
    *--p = c <= 9 ? '0' + c : 'a' + (c - 10);
    i >>= 4;
  } while (i != 0);
  return p;
}

/* Each number routine has its own buffer: they are never shared. */

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
  static char buf[12];
  lcd_puts(x, y, color, format_int(buf, i));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
  static char buf[9];
  lcd_puts(x, y, color, format_hex(buf, i));
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i)
{
  static char buf[12];
  lcd_puts_x2(x, y, color, format_int(buf, i));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
  static char buf[9];
  lcd_puts_x2(x, y, color, format_hex(buf, i));
}

/* ------------------------------------------------------------ pictures */

/* Stored row ySrc becomes screen row 239 - ySrc. Each group of four bytes
   is one frame-buffer word: the first byte holds the two leftmost pixels,
   which the word keeps in its top byte, and every nibble v shows as 15 - v. */
void lcd_putWallpaper(uint8 *bmp, uint8 headerSize)
{
  const uint8 *src = bmp + headerSize;

  for (uint16 ySrc = 0; ySrc < LCD_HEIGHT; ySrc++) {
    uint16 yDst = LCD_HEIGHT - 1 - ySrc;
    uint16 offsetSrc = ySrc * (LCD_WIDTH / 2);
    uint32 *dst = &lcd_buffer[yDst * (LCD_WIDTH / 8)];
    for (uint16 x = 0; x < LCD_WIDTH / 2; x += 4) {
      const uint8 *g = src + offsetSrc + x;
      *dst++ = ~(((uint32)g[0] << 24) | ((uint32)g[1] << 16) | ((uint32)g[2] << 8) | g[3]);
    }
  }
}
