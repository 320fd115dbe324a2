/*
 * UART0 console: polled, 115200 baud, 8N1. Line feeds go out as CR LF;
 * input is echoed.
 */
#ifndef UART_H
#define UART_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void uart0_init(void);
void uart0_putchar(char ch);
/* Waits for a character (a full receive FIFO counts as one waiting) and
   echoes it: backspace as "\b \b", LF as CR LF, anything else as itself. */
char uart0_getchar(void);
void uart0_puts(char *s);
void uart0_putint(int32 i);
void uart0_puthex(uint32 i);
/*
 * Reads an echoed line up to CR (not stored) into s, NUL-terminated.
 * Backspace removes the last stored character. At most 255 characters
 * are stored, so s must hold 256 bytes: characters typed beyond that are
 * still echoed but dropped until the CR ends the line.
 */
void uart0_gets(char *s);
int32 uart0_getint(void);
uint32 uart0_gethex(void);

#ifdef __cplusplus
}
#endif

#endif
