/*
 * Real-time clock: the date and time in the clock's BCD registers, read and
 * written as plain numbers, and the periodic tick interrupt.
 *
 * rtc_init sets the clock to 00:00:00, 1 January (20)13, day of the week 3,
 * with the tick and the alarms off.
 *
 * rtc_puttime checks no field against its range; a value inside 0..99 goes
 * to the clock as it is (a minute of 75 included). A field above 99 has no
 * BCD form: it is written modulo 100 (value 123 goes out as 0x23), so the
 * clock only ever receives two valid BCD digits.
 *
 * rtc_puttime must not run while the tick is open with a handler that calls
 * rtc_gettime: both switch the clock's access enable off when they end.
 */
#ifndef RTC_H
#define RTC_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up date and time, already in BCD. */
#define INITYEAR 0x13
#define INITMON  0x01
#define INITDAY  0x01
#define INITDATE 0x03
#define INITHOUR 0x00
#define INITMIN  0x00
#define INITSEC  0x00

/* Date and time as plain numbers (not BCD). */
typedef struct {
  uint8 sec;  /* 0..59 */
  uint8 min;  /* 0..59 */
  uint8 hour; /* 0..23 */
  uint8 mday; /* 1..31, day of the month */
  uint8 wday; /* 1..7, day of the week, Sunday = 1 */
  uint8 mon;  /* 1..12 */
  uint8 year; /* 0..99, year within the century */
} rtc_time_t;

void rtc_init(void);
void rtc_puttime(rtc_time_t *rtc_time);
void rtc_gettime(rtc_time_t *rtc_time);

/* Installs isr as the tick handler and starts a tick every
 * (tick_count + 1) / 128 s (tick_count 1..127). The handler clears its own
 * pending bit (BIT_TICK in I_ISPC) on every tick. */
void rtc_open(void (*isr)(void), uint8 tick_count);
/* Stops the tick, masks it and puts the default handler back. */
void rtc_close(void);

#ifdef __cplusplus
}
#endif

#endif
