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
char uart0_getchar(void);
void uart0_puts(char *s);
void uart0_putint(int32 i);
void uart0_puthex(uint32 i);
void uart0_gets(char *s);
int32 uart0_getint(void);
uint32 uart0_gethex(void);

#ifdef __cplusplus
}
#endif

#endif
