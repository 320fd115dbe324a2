/*
 * IIS audio: 16-bit stereo frames (left sample first, little-endian,
 * half-word aligned buffer; lengths in bytes, 4 per frame) between SDRAM
 * and the codec, 15625 frames/s at 64 MHz. iis_init chooses the method:
 *
 *   IIS_DMA      BDMA0 feeds (or empties) the FIFO in the background;
 *                play and record return at once and iis_statuswav reads 1
 *                until the end-of-transfer interrupt. A new play or record
 *                waits for a running transfer to end.
 *   IIS_POLLING  the caller writes or reads every sample; play and record
 *                return when the last sample has been moved.
 *
 * Any other mode (or no iis_init at all) makes play and record do nothing.
 *
 * Lengths:
 *   - Only whole frames move: a length that is not a multiple of 4 is
 *     rounded down, in both modes, so nothing past the buffer is read or
 *     written. A length under 4 moves nothing (in DMA mode the call still
 *     waits for a running transfer, then returns with the status at 0).
 *   - In DMA mode one transfer moves at most IIS_DMA_MAX_LENGTH bytes (the
 *     channel's byte count has 20 bits): a longer length is clamped to it,
 *     so the first 262143 frames play. Polling mode has no such limit.
 *   - At the end of a DMA transfer the interface stops at once: the last
 *     samples still in the FIFO (up to 4 frames) play when it next starts.
 *   - In DMA mode the buffer address must fit the channel's 28-bit address
 *     field (all of SDRAM does); a buffer beyond it is refused: nothing
 *     starts and the status reads 0.
 */
#ifndef IIS_H
#define IIS_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IIS_DMA     1
#define IIS_POLLING 2

/* Longest DMA transfer: whole frames below 0x100000 bytes */
#define IIS_DMA_MAX_LENGTH 0xFFFFC

void iis_init(uint8 mode);
void iis_putSample(int16 ch0, int16 ch1);
void iis_getSample(int16 *ch0, int16 *ch1);
void iis_playwav(int16 *buffer, uint32 length, uint8 loop);
void iis_recwav(int16 *buffer, uint32 length);
void iis_pausewav(void);
void iis_continuewav(void);
uint8 iis_statuswav(void);

#ifdef __cplusplus
}
#endif

#endif
