/* Real-time clock driver: BCD registers <-> rtc_time_t, and the tick. */

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "rtc.h"

/* Plain number to BCD. Values above 99 are taken modulo 100 first. */
static uint8 to_bcd(uint8 v)
{
  v = v % 100;
  return (uint8)(((v / 10) << 4) | (v % 10));
}

/* BCD register value to plain number; both digits from the one reading. */
static uint8 from_bcd(uint32 r)
{
  return (uint8)(((r >> 4) & 0xF) * 10 + (r & 0xF));
}

/* One pass over the time registers, seconds last. */
static void read_registers(rtc_time_t *rtc_time)
{
  rtc_time->year = from_bcd(BCDYEAR);
  rtc_time->mon = from_bcd(BCDMON);
  rtc_time->mday = from_bcd(BCDDAY);
  rtc_time->wday = from_bcd(BCDDATE);
  rtc_time->hour = from_bcd(BCDHOUR);
  rtc_time->min = from_bcd(BCDMIN);
  rtc_time->sec = from_bcd(BCDSEC);
}

extern "C" void rtc_init(void)
{
  CLKCON |= CLKCON_RTC | CLKCON_BDMA;
  TICNT = 0;             /* tick off */
  RTCALM = 0;            /* alarms off */
  RTCRST = 0;            /* no seconds reset */
  RTCCON = RTCCON_RTCEN; /* other control bits 0 */

  BCDYEAR = INITYEAR;
  BCDMON = INITMON;
  BCDDAY = INITDAY;
  BCDDATE = INITDATE;
  BCDHOUR = INITHOUR;
  BCDMIN = INITMIN;
  BCDSEC = INITSEC;

  ALMYEAR = 0;
  ALMMON = 0;
  ALMDAY = 0;
  ALMHOUR = 0;
  ALMMIN = 0;
  ALMSEC = 0;

  RTCCON &= ~RTCCON_RTCEN;
}

extern "C" void rtc_puttime(rtc_time_t *rtc_time)
{
  RTCCON |= RTCCON_RTCEN;

  BCDYEAR = to_bcd(rtc_time->year);
  BCDMON = to_bcd(rtc_time->mon);
  BCDDAY = to_bcd(rtc_time->mday);
  BCDDATE = to_bcd(rtc_time->wday);
  BCDHOUR = to_bcd(rtc_time->hour);
  BCDMIN = to_bcd(rtc_time->min);
  BCDSEC = to_bcd(rtc_time->sec);

  RTCCON &= ~RTCCON_RTCEN;
}

extern "C" void rtc_gettime(rtc_time_t *rtc_time)
{
  RTCCON |= RTCCON_RTCEN;

  read_registers(rtc_time);
  /* Seconds at 0: a rollover may have come between the reads, so the
   * fields read before the seconds may be the old ones. Read once more. */
  if (rtc_time->sec == 0)
    read_registers(rtc_time);

  RTCCON &= ~RTCCON_RTCEN;
}

extern "C" void rtc_open(void (*isr)(void), uint8 tick_count)
{
  pISR_TICK = (uint32)isr;
  I_ISPC = BIT_TICK;                              /* drop a tick that may be pending */
  INTMSK &= ~(BIT_GLOBAL | BIT_TICK);             /* tick and global unmasked */
  TICNT = TICNT_INT_EN | TICNT_COUNT(tick_count); /* period (count+1)/128 s */
}

extern "C" void rtc_close(void)
{
  TICNT = 0;          /* tick off */
  INTMSK |= BIT_TICK; /* tick masked */
  pISR_TICK = (uint32)isr_TICK_dummy;
}
