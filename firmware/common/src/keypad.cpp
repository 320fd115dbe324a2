/*
 * Keypad driver. A byte read at KEYPAD_ADDR + offset selects a row by the
 * one address bit (1..4) cleared in the offset; data bits 3..0 are the
 * row's columns, 0 while a key is pressed. PG1 reads 0 while any key is
 * held. No state of its own.
 */
#include "keypad.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

#define KEYDOWN_LINE PDAT_PIN(1) /* PG1 */

/* Read offsets of rows 0..3 */
static const uint8 scan_offset[4] = {0xFD, 0xFB, 0xF7, 0xEF};

static void wait_press(void)
{
  while (PDATG & KEYDOWN_LINE)
    ;
}

static void wait_release(void)
{
  while (!(PDATG & KEYDOWN_LINE))
    ;
}

void keypad_init(void)
{
  CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
  PCONB |= PCON_B8_NGCS3;
  PCONG |= PCON_G1_EINT1;
  PUPG &= ~PUP_OFF(1); /* PG1 pull-up on */
  EXTINT = (EXTINT & ~EXTINT_MASK(1)) | EXTINT_EINT(1, EXTINT_FALLING);
  timers_init();
}

uint8 keypad_scan(void)
{
  uint8 row[4];
  for (int r = 0; r < 4; r++)
    row[r] = KEYPAD_ADDR[scan_offset[r]];
  for (int r = 0; r < 4; r++) {
    uint8 cols = row[r] & 0xF;
    if (cols == 0xF)
      continue;
    for (int b = 3; b >= 0; b--)
      if (!(cols & (1u << b)))
        return (uint8)(4 * r + (3 - b));
  }
  return KEYPAD_FAILURE;
}

void keypad_wait_keydown(uint8 scancode)
{
  for (;;) {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    if (keypad_scan() == scancode)
      return;
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
  }
}

void keypad_wait_keyup(uint8 scancode)
{
  for (;;) {
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    uint8 key = keypad_scan();
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    if (key == scancode)
      return;
  }
}

void keypad_wait_any_keydown(void)
{
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

void keypad_wait_any_keyup(void)
{
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  wait_release();
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
}

uint8 keypad_getchar(void)
{
  wait_press();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  uint8 key = keypad_scan();
  wait_release();
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
  return key;
}

uint8 keypad_getchartime(uint16 *ms)
{
  wait_press();
  timer3_start();
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  uint8 key = keypad_scan();
  wait_release();
  *ms = timer3_stop() / 10; /* 100 us ticks to ms */
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
  return key;
}

uint8 keypad_timeout_getchar(uint16 n)
{
  /* The limit counts polls of the line, loop_s of them standing for 1 s. */
  uint32 i = n * loop_s;
  while ((PDATG & KEYDOWN_LINE) && i != 0)
    i--;
  if (i == 0)
    return KEYPAD_TIMEOUT;
  sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
  uint8 key = keypad_scan();
  i = n * loop_s;
  while (!(PDATG & KEYDOWN_LINE) && i != 0)
    i--;
  if (i == 0)
    return KEYPAD_TIMEOUT; /* held too long */
  sw_delay_ms(KEYPAD_KEYUP_DELAY);
  return key;
}

void keypad_open(void (*isr)(void))
{
  pISR_KEYPAD = (uint32)isr;
  I_ISPC = BIT_EINT1; /* drop a request left pending */
  INTMSK &= ~(BIT_GLOBAL | BIT_EINT1);
}

void keypad_close(void)
{
  INTMSK |= BIT_EINT1;
  pISR_KEYPAD = (uint32)isr_KEYPAD_dummy;
}
