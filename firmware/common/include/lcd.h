/*
 * LCD driver: the 320x240, 16-grey-level panel, driven by the on-chip LCD
 * controller from a 4-bit frame buffer in SDRAM; drawing primitives, text
 * in 8x16 and 16x32 cells, and full-screen pictures.
 *
 * Frame buffer layout: 8 pixels per 32-bit word, 40 words per line, lines
 * top to bottom. Pixel (x, y) is the nibble at bit (7 - x%8)*4 of word
 * x/8 + y*40, so the leftmost pixel of a word is its top nibble.
 * Grey levels run from 0 (white) to 15 (black).
 *
 * Safety: no call writes outside lcd_buffer, whatever its arguments. A
 * pixel outside the screen is skipped (lines, boxes and text cells are
 * clipped to the screen) and every colour is masked to its low 4 bits.
 * The check costs two unsigned compares per pixel in LCD_PUTPIXEL; lines
 * clip their spans before looping.
 */
#ifndef LCD_H
#define LCD_H

#include "common_types.h"

#define LCD_WIDTH       320
#define LCD_HEIGHT      240
#define LCD_BUFFER_SIZE (LCD_WIDTH * LCD_HEIGHT / 2)

#define WHITE     0x0
#define LIGHTGRAY 0x5
#define DARKGRAY  0xA
#define BLACK     0xF

#ifdef __cplusplus
extern "C" {
#endif

/* The frame buffer, in its own section .lcdbuffer (loaded with the image,
   all zero: a white screen). */
extern uint32 lcd_buffer[LCD_BUFFER_SIZE / 4];

/* Read-modify-write of one pixel's nibble. Each argument is evaluated once;
   a pixel off the screen is skipped and the colour is masked to 4 bits. */
#define LCD_PUTPIXEL(x, y, c)                                                                      \
  do {                                                                                             \
    uint32 px__ = (uint32)(x);                                                                     \
    uint32 py__ = (uint32)(y);                                                                     \
    uint32 pc__ = (uint32)(c)&0xFu;                                                                \
    if (px__ < LCD_WIDTH && py__ < LCD_HEIGHT) {                                                   \
      uint32 *pw__ = &lcd_buffer[px__ / 8 + py__ * (LCD_WIDTH / 8)];                               \
      uint32 ps__ = (7 - px__ % 8) * 4;                                                            \
      *pw__ = (*pw__ & ~(0xFu << ps__)) | (pc__ << ps__);                                          \
    }                                                                                              \
  } while (0)

void lcd_init(void);
void lcd_on(void);
void lcd_off(void);
uint8 lcd_status(void);

void lcd_clear(void);
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
/* Grey level at (x, y); 0 (white) for a pixel off the screen. */
uint8 lcd_getpixel(uint16 x, uint16 y);

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, char *s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, char *s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

/* Full-screen 320x240 4-bit bottom-up bitmap, palette black (0) to white
   (15); headerSize bytes before the pixel array are skipped. */
void lcd_putWallpaper(uint8 *bmp, uint8 headerSize);

#ifdef __cplusplus
}
#endif

#endif
