/* Bridge DMA channel 0: reset and its end-of-transfer interrupt. */
#ifndef DMA_H
#define DMA_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void bdma0_init(void);
void bdma0_open(void (*isr)(void));
void bdma0_close(void);

#ifdef __cplusplus
}
#endif

#endif
