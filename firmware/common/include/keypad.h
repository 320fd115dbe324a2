/*
 * 4x4 matrix keypad: scanned through the keypad port on bank 3, key-down
 * line on PG1 (EINT1). Blocking reads debounced by calibrated delays.
 */
#ifndef KEYPAD_H
#define KEYPAD_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scancodes: row r, column bit b (3..0) give 4 * r + (3 - b). */
#define KEYPAD_KEY0 0x0
#define KEYPAD_KEY1 0x1
#define KEYPAD_KEY2 0x2
#define KEYPAD_KEY3 0x3
#define KEYPAD_KEY4 0x4
#define KEYPAD_KEY5 0x5
#define KEYPAD_KEY6 0x6
#define KEYPAD_KEY7 0x7
#define KEYPAD_KEY8 0x8
#define KEYPAD_KEY9 0x9
#define KEYPAD_KEYA 0xA
#define KEYPAD_KEYB 0xB
#define KEYPAD_KEYC 0xC
#define KEYPAD_KEYD 0xD
#define KEYPAD_KEYE 0xE
#define KEYPAD_KEYF 0xF

#define KEYPAD_FAILURE 0xFF
#define KEYPAD_TIMEOUT 0xFE

void keypad_init(void);
uint8 keypad_scan(void);
void keypad_wait_keydown(uint8 scancode);
void keypad_wait_keyup(uint8 scancode);
void keypad_wait_any_keydown(void);
void keypad_wait_any_keyup(void);
uint8 keypad_getchar(void);
uint8 keypad_getchartime(uint16 *ms);
uint8 keypad_timeout_getchar(uint16 n);
void keypad_open(void (*isr)(void));
void keypad_close(void);

#ifdef __cplusplus
}
#endif

#endif
