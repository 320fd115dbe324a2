/*
 * The jukebox: start-up banner, splash picture, date and time dialogue on the
 * console, then a menu of four songs on the LCD. Keypad keys 0 to 3 play a
 * song with its cover on screen, key 4 runs a slideshow of the covers, and
 * while the menu is idle the date and time are redrawn once a second.
 *
 * Text sent to the console is ISO 8859-1: the "ñ" is written as the single
 * byte \xF1 so that no source encoding can turn it into two.
 */
#include "common_types.h"
#include "iis.h"
#include "keypad.h"
#include "lcd.h"
#include "rtc.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"
#include "uart.h"
#include "uda1341ts.h"

/* Media catalogue: the loader places these before main starts. */
#define SPLASH    ((uint8 *)0x0C210000)
#define marlow    ((uint8 *)0x0C220000)
#define daybreak  ((uint8 *)0x0C230000)
#define imgVaro   ((uint8 *)0x0C240000)
#define imgSummit ((uint8 *)0x0C250000)

#define DAYBREAK   ((int16 *)0x0C400000)
#define NIGHTSHADE ((int16 *)0x0C500000)
#define KESH_VARO  ((int16 *)0x0C600000)
#define SUMMIT     ((int16 *)0x0C700000)

#define DAYBREAK_SIZE   640000
#define NIGHTSHADE_SIZE 640000
#define KESH_VARO_SIZE  640000
#define SUMMIT_SIZE     640000

#define WALLPAPER_HEADER 118

/* Selection shared with the keypad and clock handlers: 10 idle, 0..4 an action. */
#define IDLE 10

extern "C" {

volatile uint16 global = IDLE;

/* Set by the keypad handler when key D is pressed; ends the song playing.
 * The handler holds the processor until the key is released, so the
 * playback loop's own scans can never find D down: this flag carries it. */
static volatile boolean pararMusica = FALSE;

int main(void) __attribute__((section(".text.main"), noreturn));
void bienVenida(void);
void establecerHora(void);
void mostrarLista(void);
void reproducirMusica(int16 *cancion, uint32 size, uint8 *imagen);
void galeriaImagenes(void);
void isr_keypad(void) __attribute__((interrupt("IRQ")));
void isr_tick(void) __attribute__((interrupt("IRQ")));
}

/* Day of the week of 20yy-mm-dd, 1 (Sunday) to 7, as the clock counts it;
 * 1 for a month outside 1..12, which no calendar rule can place. */
static uint8 weekday(uint8 mday, uint8 mon, uint8 year)
{
  static const uint8 offset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  uint32 y = 2000 + year;

  if (mon < 1 || mon > 12)
    return 1;
  if (mon < 3)
    y -= 1;
  return (uint8)((y + y / 4 - y / 100 + y / 400 + offset[mon - 1] + mday) % 7 + 1);
}

int main(void)
{
  sys_init();
  uart0_init();
  keypad_init();
  lcd_init();
  uda1341ts_init();
  iis_init(IIS_DMA);
  rtc_init();

  lcd_on();
  lcd_clear();

  lcd_putWallpaper(SPLASH, WALLPAPER_HEADER);
  timer3_delay_s(2);
  lcd_clear();

  bienVenida();

  lcd_puts_x2(150, 30, BLACK, (char *)"Bienvenido");
  sw_delay_s(1);
  lcd_clear();

  rtc_open(isr_tick, 127);
  sw_delay_s(1);
  keypad_open(isr_keypad);

  for (;;) {
    mostrarLista();
    switch (global) {
    case 0:
      reproducirMusica(DAYBREAK, DAYBREAK_SIZE, daybreak);
      global = IDLE;
      break;
    case 1:
      reproducirMusica(NIGHTSHADE, NIGHTSHADE_SIZE, marlow);
      global = IDLE;
      break;
    case 2:
      reproducirMusica(KESH_VARO, KESH_VARO_SIZE, imgVaro);
      global = IDLE;
      break;
    case 3:
      reproducirMusica(SUMMIT, SUMMIT_SIZE, imgSummit);
      global = IDLE;
      break;
    case 4:
      galeriaImagenes();
      global = IDLE;
      break;
    default: break;
    }
  }
}

void bienVenida(void)
{
  lcd_puts(30, 30, BLACK, (char *)"Hola! Por favor estable hora");
  lcd_puts(30, 47, BLACK, (char *)" y fecha por la Uart");
  establecerHora();
  lcd_clear();
}

void establecerHora(void)
{
  rtc_time_t rtc_time;

  uart0_puts((char *)"\nIntroduzca nueva fecha\n");
  uart0_puts((char *)"  - Dia: ");
  rtc_time.mday = (uint8)uart0_getint();
  uart0_puts((char *)"  - Mes: ");
  rtc_time.mon = (uint8)uart0_getint();
  uart0_puts((char *)"  - A\xF1o (2 digitos): ");
  rtc_time.year = (uint8)uart0_getint();
  uart0_puts((char *)"Introduzca nueva hora\n");
  uart0_puts((char *)"  - Hora: ");
  rtc_time.hour = (uint8)uart0_getint();
  uart0_puts((char *)"  - Minuto: ");
  rtc_time.min = (uint8)uart0_getint();
  uart0_puts((char *)"  - Segundo: ");
  rtc_time.sec = (uint8)uart0_getint();
  /* Never asked for: computed from the date typed. */
  rtc_time.wday = weekday(rtc_time.mday, rtc_time.mon, rtc_time.year);

  rtc_puttime(&rtc_time);
}

void mostrarLista(void)
{
  lcd_draw_box(10, 10, 310, 230, BLACK, 5);
  lcd_puts(30, 30, BLACK, (char *)"1 : daybreak (Corvane)");
  lcd_puts(30, 50, BLACK, (char *)"2 : nightshade (Marlow Lake)");
  lcd_puts(30, 70, BLACK, (char *)"3 : all my days (Kesh Varo)");
  lcd_puts(30, 90, BLACK, (char *)"4 : climb the hill (Brasswing)");
}

void reproducirMusica(int16 *cancion, uint32 size, uint8 *imagen)
{
  uint8 key = keypad_scan();

  uda1341ts_setvol(VOL_MAX);
  lcd_putWallpaper(imagen, WALLPAPER_HEADER);
  pararMusica = FALSE;
  iis_playwav(cancion, size, 0);
  while (iis_statuswav() && key != KEYPAD_KEYD && !pararMusica)
    key = keypad_scan();
  iis_pausewav();
  lcd_clear();
}

void galeriaImagenes(void)
{
  lcd_putWallpaper(marlow, WALLPAPER_HEADER);
  sw_delay_s(1);
  lcd_putWallpaper(imgSummit, WALLPAPER_HEADER);
  sw_delay_s(1);
  lcd_putWallpaper(imgVaro, WALLPAPER_HEADER);
  sw_delay_s(1);
  lcd_putWallpaper(daybreak, WALLPAPER_HEADER);
  sw_delay_s(1);
  lcd_clear();
}

void isr_keypad(void)
{
  uint8 scancode = keypad_getchar();

  if (scancode <= KEYPAD_KEY4)
    global = scancode;
  else if (scancode == KEYPAD_KEYD)
    pararMusica = TRUE;
  I_ISPC = BIT_KEYPAD;
}

/* A one-digit value is drawn with a leading zero, so that both cells of its
 * field are repainted every second ("09", not "9" beside a stale digit). */
static void put_field(uint16 x, uint8 value)
{
  if (value < 10) {
    lcd_putchar(x, 200, BLACK, '0');
    lcd_putint(x + 8, 200, BLACK, value);
  } else {
    lcd_putint(x, 200, BLACK, value);
  }
}

void isr_tick(void)
{
  rtc_time_t rtc_time;

  I_ISPC = BIT_TICK;
  rtc_gettime(&rtc_time);
  if (global == IDLE) {
    put_field(30, rtc_time.mday);
    lcd_puts(47, 200, BLACK, (char *)"/");
    put_field(56, rtc_time.mon);
    lcd_puts(73, 200, BLACK, (char *)"/");
    put_field(82, rtc_time.year);
    lcd_puts(99, 200, BLACK, (char *)" ");
    put_field(108, rtc_time.hour);
    lcd_puts(125, 200, BLACK, (char *)":");
    put_field(134, rtc_time.min);
    lcd_puts(151, 200, BLACK, (char *)":");
    put_field(160, rtc_time.sec);
  }
}
