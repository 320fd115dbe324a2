/*
 * Timing: delays timed by PWM timer 3, busy-wait delays calibrated against
 * it, a 100 us stopwatch and a polled time-out. Timer 3 is the only timer
 * that runs; nothing here uses interrupts.
 */
#ifndef TIMERS_H
#define TIMERS_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Iterations of the counting loop per second and per millisecond, set by
   timers_init (zero before it, so the software delays return at once). */
extern uint32 loop_s;
extern uint32 loop_ms;

/* Stops and clears the six timers, then calibrates the software delays. */
void timers_init(void);

/* Delays timed by timer 3, one timer run per unit. */
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

/* Delays made by counting n * loop_ms (n * loop_s) loop iterations. */
void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

/* Stopwatch: ticks of 100 us since timer3_start, at most 65535. */
void timer3_start(void);
uint16 timer3_stop(void);

/* Time-out of n ticks of 100 us; timer3_timeout is TRUE once it ran out. */
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);

#ifdef __cplusplus
}
#endif

#endif
