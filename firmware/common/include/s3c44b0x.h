/*
 * Samsung S3C44B0X special function registers, at their addresses.
 * Every register is a 32-bit volatile word; write them whole or by
 * read-modify-write.
 *
 * Under each register, its bits by the user's manual names:
 *   REG_BIT          a single-bit flag, (1u << n)
 *   REG_FIELD(x)     value x placed in a multi-bit field; x must fit it
 *   REG_FIELD_MASK   the field's bits in place, to clear or test it
 *   REG_FIELD_SHIFT  the field's lowest bit, for fields that are read
 *   REG_FIELD_NAME   a documented value of the field, in place; for a field
 *                    repeated per bank, pin or timer, the bare code that its
 *                    field macro places
 * Registers repeated per channel (UART0/1, BDMA0/1, the ports) share one
 * set of names, without the channel number.
 */
#ifndef S3C44B0X_H
#define S3C44B0X_H

/* The register table is aligned by hand, one column per kind. */
/* clang-format off */

#define REG32(addr) (*(volatile unsigned int *)(addr))

/* System configuration and bus */
#define SYSCFG      REG32(0x01C00000)
#define SYSCFG_SE            (1u << 0)             /* stall enable */
#define SYSCFG_CM(x)         ((unsigned int)(x) << 1)  /* cache mode */
#define SYSCFG_CM_MASK       (0x3u << 1)
#define SYSCFG_CM_SRAM       SYSCFG_CM(0)          /* cache off, 8 KB internal SRAM */
#define SYSCFG_CM_4K         SYSCFG_CM(1)          /* 4 KB cache, 4 KB SRAM */
#define SYSCFG_CM_8K         SYSCFG_CM(3)          /* 8 KB cache */
#define SYSCFG_WE            (1u << 3)             /* write buffer enable */
#define SYSCFG_RSE           (1u << 4)             /* read stall enable */
#define SYSCFG_DA            (1u << 5)             /* data abort disabled */

#define SBUSCON     REG32(0x01C40000)
#define SBUSCON_ZDMA(x)      ((unsigned int)(x) << 0)  /* fixed priorities, 0 the highest */
#define SBUSCON_ZDMA_MASK    (0x3u << 0)
#define SBUSCON_BDMA(x)      ((unsigned int)(x) << 2)
#define SBUSCON_BDMA_MASK    (0x3u << 2)
#define SBUSCON_STOP(x)      ((unsigned int)(x) << 4)
#define SBUSCON_STOP_MASK    (0x3u << 4)
#define SBUSCON_LCD_DMA(x)   ((unsigned int)(x) << 6)
#define SBUSCON_LCD_DMA_MASK (0x3u << 6)
#define SBUSCON_S_ZDMA_SHIFT    8                  /* current priorities, read only */
#define SBUSCON_S_ZDMA_MASK     (0x3u << 8)
#define SBUSCON_S_BDMA_SHIFT    10
#define SBUSCON_S_BDMA_MASK     (0x3u << 10)
#define SBUSCON_S_STOP_SHIFT    12
#define SBUSCON_S_STOP_MASK     (0x3u << 12)
#define SBUSCON_S_LCD_DMA_SHIFT 14
#define SBUSCON_S_LCD_DMA_MASK  (0x3u << 14)
#define SBUSCON_FIX          (1u << 31)            /* fixed priority (0: round robin) */

/* Memory controller */
#define BWSCON      REG32(0x01C80000)
#define BWSCON_ENDIAN        (1u << 0)             /* big endian, read only */
#define BWSCON_DW0_SHIFT     1                     /* bank 0 width from the OM pins, read only */
#define BWSCON_DW0_MASK      (0x3u << 1)
/* Banks 1 to 7: data width, WAIT and UB/LB control, four bits a bank */
#define BWSCON_DW(bank, x)   ((unsigned int)(x) << (4 * (bank)))
#define BWSCON_DW_MASK(bank) (0x3u << (4 * (bank)))
#define BWSCON_WS(bank)      (1u << (4 * (bank) + 2))  /* WAIT enabled */
#define BWSCON_ST(bank)      (1u << (4 * (bank) + 3))  /* nUB/nLB drive the byte enables */
#define BWSCON_DW_8          0x0u                  /* DW and DW0 values */
#define BWSCON_DW_16         0x1u
#define BWSCON_DW_32         0x2u

#define BANKCON0    REG32(0x01C80004)
#define BANKCON1    REG32(0x01C80008)
#define BANKCON2    REG32(0x01C8000C)
#define BANKCON3    REG32(0x01C80010)
#define BANKCON4    REG32(0x01C80014)
#define BANKCON5    REG32(0x01C80018)
#define BANKCON6    REG32(0x01C8001C)
#define BANKCON7    REG32(0x01C80020)
/* BANKCON0-5, and BANKCON6/7 with MT ROM/SRAM: access timings in clocks */
#define BANKCON_PMC(x)       ((unsigned int)(x) << 0)  /* page mode */
#define BANKCON_PMC_MASK     (0x3u << 0)
#define BANKCON_TACP(x)      ((unsigned int)(x) << 2)
#define BANKCON_TACP_MASK    (0x3u << 2)
#define BANKCON_TCAH(x)      ((unsigned int)(x) << 4)
#define BANKCON_TCAH_MASK    (0x3u << 4)
#define BANKCON_TOCH(x)      ((unsigned int)(x) << 6)
#define BANKCON_TOCH_MASK    (0x3u << 6)
#define BANKCON_TACC(x)      ((unsigned int)(x) << 8)
#define BANKCON_TACC_MASK    (0x7u << 8)
#define BANKCON_TCOS(x)      ((unsigned int)(x) << 11)
#define BANKCON_TCOS_MASK    (0x3u << 11)
#define BANKCON_TACS(x)      ((unsigned int)(x) << 13)
#define BANKCON_TACS_MASK    (0x3u << 13)
/* BANKCON6/7: memory type, and its timings when a DRAM */
#define BANKCON_MT(x)        ((unsigned int)(x) << 15)
#define BANKCON_MT_MASK      (0x3u << 15)
#define BANKCON_MT_SRAM      BANKCON_MT(0)         /* ROM or SRAM */
#define BANKCON_MT_FP_DRAM   BANKCON_MT(1)
#define BANKCON_MT_EDO_DRAM  BANKCON_MT(2)
#define BANKCON_MT_SDRAM     BANKCON_MT(3)
#define BANKCON_CAN(x)       ((unsigned int)(x) << 0)  /* FP/EDO DRAM: column address bits */
#define BANKCON_CAN_MASK     (0x3u << 0)
#define BANKCON_TCP          (1u << 2)
#define BANKCON_TCAS         (1u << 3)
#define BANKCON_DRAM_TRCD(x)    ((unsigned int)(x) << 4)
#define BANKCON_DRAM_TRCD_MASK  (0x3u << 4)
#define BANKCON_SCAN(x)      ((unsigned int)(x) << 0)  /* SDRAM: column address bits */
#define BANKCON_SCAN_MASK    (0x3u << 0)
#define BANKCON_SDRAM_TRCD(x)   ((unsigned int)(x) << 2)
#define BANKCON_SDRAM_TRCD_MASK (0x3u << 2)

#define REFRESH     REG32(0x01C80024)
#define REFRESH_COUNTER(x)   ((unsigned int)(x) << 0)  /* refresh counter */
#define REFRESH_COUNTER_MASK (0x7FFu << 0)
#define REFRESH_TCHR(x)      ((unsigned int)(x) << 16)
#define REFRESH_TCHR_MASK    (0x3u << 16)
#define REFRESH_TRC(x)       ((unsigned int)(x) << 18)
#define REFRESH_TRC_MASK     (0x3u << 18)
#define REFRESH_TRP(x)       ((unsigned int)(x) << 20)
#define REFRESH_TRP_MASK     (0x3u << 20)
#define REFRESH_TREFMD       (1u << 22)            /* self refresh */
#define REFRESH_REFEN        (1u << 23)            /* refresh enable */

#define BANKSIZE    REG32(0x01C80028)
#define BANKSIZE_BK76MAP(x)  ((unsigned int)(x) << 0)  /* size of banks 6 and 7 */
#define BANKSIZE_BK76MAP_MASK (0x7u << 0)
#define BANKSIZE_SCLKEN      (1u << 4)             /* SCLK only during SDRAM accesses */

#define MRSRB6      REG32(0x01C8002C)
#define MRSRB7      REG32(0x01C80030)
/* MRSRB6/7: the SDRAM's mode register */
#define MRSR_BL(x)           ((unsigned int)(x) << 0)  /* burst length */
#define MRSR_BL_MASK         (0x7u << 0)
#define MRSR_BT              (1u << 3)             /* burst type */
#define MRSR_CL(x)           ((unsigned int)(x) << 4)  /* CAS latency */
#define MRSR_CL_MASK         (0x7u << 4)
#define MRSR_TM(x)           ((unsigned int)(x) << 7)  /* test mode */
#define MRSR_TM_MASK         (0x3u << 7)
#define MRSR_WBL             (1u << 9)             /* write burst length */

/* UART0 */
#define ULCON0      REG32(0x01D00000)
#define UCON0       REG32(0x01D00004)
#define UFCON0      REG32(0x01D00008)
#define UMCON0      REG32(0x01D0000C)
#define UTRSTAT0    REG32(0x01D00010)
#define UERSTAT0    REG32(0x01D00014)
#define UFSTAT0     REG32(0x01D00018)
#define UMSTAT0     REG32(0x01D0001C)
#define UTXH0       REG32(0x01D00020)
#define URXH0       REG32(0x01D00024)
#define UBRDIV0     REG32(0x01D00028)

/* UART1 */
#define ULCON1      REG32(0x01D04000)
#define UCON1       REG32(0x01D04004)
#define UFCON1      REG32(0x01D04008)
#define UMCON1      REG32(0x01D0400C)
#define UTRSTAT1    REG32(0x01D04010)
#define UERSTAT1    REG32(0x01D04014)
#define UFSTAT1     REG32(0x01D04018)
#define UMSTAT1     REG32(0x01D0401C)
#define UTXH1       REG32(0x01D04020)
#define URXH1       REG32(0x01D04024)
#define UBRDIV1     REG32(0x01D04028)

/* ULCONn: line control */
#define ULCON_WL(x)          ((unsigned int)(x) << 0)  /* word length */
#define ULCON_WL_MASK        (0x3u << 0)
#define ULCON_WL_5           ULCON_WL(0)
#define ULCON_WL_6           ULCON_WL(1)
#define ULCON_WL_7           ULCON_WL(2)
#define ULCON_WL_8           ULCON_WL(3)
#define ULCON_STOP           (1u << 2)             /* two stop bits (0: one) */
#define ULCON_PARITY(x)      ((unsigned int)(x) << 3)  /* parity mode */
#define ULCON_PARITY_MASK    (0x7u << 3)
#define ULCON_PARITY_NONE    ULCON_PARITY(0)
#define ULCON_PARITY_ODD     ULCON_PARITY(4)
#define ULCON_PARITY_EVEN    ULCON_PARITY(5)
#define ULCON_PARITY_1       ULCON_PARITY(6)       /* forced to 1 */
#define ULCON_PARITY_0       ULCON_PARITY(7)       /* forced to 0 */
#define ULCON_IR             (1u << 6)             /* infra-red mode */

/* UCONn: control */
#define UCON_RXMODE(x)       ((unsigned int)(x) << 0)  /* receive mode */
#define UCON_RXMODE_MASK     (0x3u << 0)
#define UCON_TXMODE(x)       ((unsigned int)(x) << 2)  /* transmit mode */
#define UCON_TXMODE_MASK     (0x3u << 2)
#define UCON_MODE_OFF        0x0u                  /* RXMODE and TXMODE values */
#define UCON_MODE_INT        0x1u                  /* interrupt request or polling */
#define UCON_MODE_BDMA0      0x2u
#define UCON_MODE_BDMA1      0x3u
#define UCON_SBREAK          (1u << 4)             /* send break signal */
#define UCON_LOOPBACK        (1u << 5)
#define UCON_RXERR_INT       (1u << 6)             /* receive error status interrupt */
#define UCON_RXTIMEOUT       (1u << 7)             /* receive time-out enable */
#define UCON_RXINT_LEVEL     (1u << 8)             /* receive interrupt by level (0: pulse) */
#define UCON_TXINT_LEVEL     (1u << 9)             /* transmit interrupt by level (0: pulse) */

/* UFCONn: FIFO control */
#define UFCON_FIFOEN         (1u << 0)             /* FIFOs enabled */
#define UFCON_RXFIFO_RESET   (1u << 1)
#define UFCON_TXFIFO_RESET   (1u << 2)
#define UFCON_RXTRIG(x)      ((unsigned int)(x) << 4)  /* receive trigger: 4, 8, 12, 16 bytes */
#define UFCON_RXTRIG_MASK    (0x3u << 4)
#define UFCON_TXTRIG(x)      ((unsigned int)(x) << 6)  /* transmit trigger: 0, 4, 8, 12 bytes */
#define UFCON_TXTRIG_MASK    (0x3u << 6)

/* UMCONn: modem control */
#define UMCON_RTS            (1u << 0)             /* nRTS active */
#define UMCON_AFC            (1u << 4)             /* auto flow control */

/* UTRSTATn: transmit and receive status */
#define UTRSTAT_RXDR         (1u << 0)             /* receive buffer data ready */
#define UTRSTAT_TXBE         (1u << 1)             /* transmit buffer empty */
#define UTRSTAT_TXE          (1u << 2)             /* transmitter empty */

/* UERSTATn: receive errors */
#define UERSTAT_OE           (1u << 0)             /* overrun */
#define UERSTAT_PE           (1u << 1)             /* parity */
#define UERSTAT_FE           (1u << 2)             /* frame */
#define UERSTAT_BD           (1u << 3)             /* break detected */

/* UFSTATn: FIFO status */
#define UFSTAT_RXCNT_SHIFT   0                     /* receive FIFO count */
#define UFSTAT_RXCNT_MASK    (0xFu << 0)
#define UFSTAT_TXCNT_SHIFT   4                     /* transmit FIFO count */
#define UFSTAT_TXCNT_MASK    (0xFu << 4)
#define UFSTAT_RXFULL        (1u << 8)             /* receive FIFO full (count reads 0) */
#define UFSTAT_TXFULL        (1u << 9)             /* transmit FIFO full (count reads 0) */

/* UMSTATn: modem status */
#define UMSTAT_CTS           (1u << 0)             /* nCTS active */
#define UMSTAT_DCTS          (1u << 4)             /* nCTS changed */

/* UTXHn, URXHn: one byte; UBRDIVn: the 16-bit baud-rate divisor */

/* IIS */
#define IISCON      REG32(0x01D18000)
#define IISCON_IIS_EN        (1u << 0)             /* interface enable (start) */
#define IISCON_PSR_EN        (1u << 1)             /* prescaler enable */
#define IISCON_RXIDLE        (1u << 2)             /* receive channel idle */
#define IISCON_TXIDLE        (1u << 3)             /* transmit channel idle */
#define IISCON_RXDMA         (1u << 4)             /* receive DMA requests enabled */
#define IISCON_TXDMA         (1u << 5)             /* transmit DMA requests enabled */
#define IISCON_RXFIFO_READY  (1u << 6)             /* read only, 1 while not full */
#define IISCON_TXFIFO_READY  (1u << 7)             /* read only, 1 while not empty */
#define IISCON_LRINDEX       (1u << 8)             /* read only, 1: right channel */

#define IISMOD      REG32(0x01D18004)
#define IISMOD_SCLK(x)       ((unsigned int)(x) << 0)  /* serial bit clock */
#define IISMOD_SCLK_MASK     (0x3u << 0)
#define IISMOD_SCLK_16FS     IISMOD_SCLK(0)
#define IISMOD_SCLK_32FS     IISMOD_SCLK(1)
#define IISMOD_SCLK_48FS     IISMOD_SCLK(2)
#define IISMOD_384FS         (1u << 2)             /* master clock 384 fs (0: 256 fs) */
#define IISMOD_16BIT         (1u << 3)             /* 16 bits a channel (0: 8) */
#define IISMOD_MSB           (1u << 4)             /* MSB-justified (0: IIS format) */
#define IISMOD_LCH_HIGH      (1u << 5)             /* left channel while LRCK is high */
#define IISMOD_MODE(x)       ((unsigned int)(x) << 6)  /* transmit/receive mode */
#define IISMOD_MODE_MASK     (0x3u << 6)
#define IISMOD_MODE_NONE     IISMOD_MODE(0)        /* no transfer */
#define IISMOD_MODE_RX       IISMOD_MODE(1)
#define IISMOD_MODE_TX       IISMOD_MODE(2)
#define IISMOD_MODE_TXRX     IISMOD_MODE(3)
#define IISMOD_SLAVE         (1u << 8)             /* slave (0: master) */

#define IISPSR      REG32(0x01D18008)
#define IISPSR_B(x)          ((unsigned int)(x) << 0)  /* prescaler control B (CODECLK) */
#define IISPSR_B_MASK        (0xFu << 0)
#define IISPSR_A(x)          ((unsigned int)(x) << 4)  /* prescaler control A (interface) */
#define IISPSR_A_MASK        (0xFu << 4)

#define IISFCON     REG32(0x01D1800C)
#define IISFCON_RXCNT_SHIFT  0                     /* receive FIFO count, read only */
#define IISFCON_RXCNT_MASK   (0xFu << 0)
#define IISFCON_TXCNT_SHIFT  4                     /* transmit FIFO count, read only */
#define IISFCON_TXCNT_MASK   (0xFu << 4)
#define IISFCON_RXEN         (1u << 8)             /* receive FIFO enable */
#define IISFCON_TXEN         (1u << 9)             /* transmit FIFO enable */
#define IISFCON_RXDMA        (1u << 10)            /* receive FIFO by DMA (0: normal) */
#define IISFCON_TXDMA        (1u << 11)            /* transmit FIFO by DMA (0: normal) */

#define IISFIF      REG32(0x01D18010)              /* FIFO entry: one 16-bit sample */

/* I/O ports */
#define PCONA       REG32(0x01D20000)
#define PDATA       REG32(0x01D20004)
#define PCONB       REG32(0x01D20008)
#define PDATB       REG32(0x01D2000C)
#define PCONC       REG32(0x01D20010)
#define PDATC       REG32(0x01D20014)
#define PUPC        REG32(0x01D20018)
#define PCOND       REG32(0x01D2001C)
#define PDATD       REG32(0x01D20020)
#define PUPD        REG32(0x01D20024)
#define PCONE       REG32(0x01D20028)
#define PDATE       REG32(0x01D2002C)
#define PUPE        REG32(0x01D20030)
#define PCONF       REG32(0x01D20034)
#define PDATF       REG32(0x01D20038)
#define PUPF        REG32(0x01D2003C)
#define PCONG       REG32(0x01D20040)
#define PDATG       REG32(0x01D20044)
#define PUPG        REG32(0x01D20048)

/* PDATx: one bit a pin. PUPx: one bit a pin, 1 disables its pull-up. */
#define PDAT_PIN(n)          (1u << (n))
#define PUP_OFF(n)           (1u << (n))

/* PCONA, PCONB: one bit a pin, 0 output, 1 the pin's function */
#define PCON_A0_ADDR0        (1u << 0)
#define PCON_A1_ADDR16       (1u << 1)
#define PCON_A2_ADDR17       (1u << 2)
#define PCON_A3_ADDR18       (1u << 3)
#define PCON_A4_ADDR19       (1u << 4)
#define PCON_A5_ADDR20       (1u << 5)
#define PCON_A6_ADDR21       (1u << 6)
#define PCON_A7_ADDR22       (1u << 7)
#define PCON_A8_ADDR23       (1u << 8)
#define PCON_A9_ADDR24       (1u << 9)

#define PCON_B0_SCKE         (1u << 0)
#define PCON_B1_SCLK         (1u << 1)
#define PCON_B2_NSCS0        (1u << 2)
#define PCON_B3_NSCS1        (1u << 3)
#define PCON_B4_NWBE2        (1u << 4)             /* nWBE2, nBE2, DQM2 */
#define PCON_B5_NWBE3        (1u << 5)             /* nWBE3, nBE3, DQM3 */
#define PCON_B6_NGCS1        (1u << 6)
#define PCON_B7_NGCS2        (1u << 7)
#define PCON_B8_NGCS3        (1u << 8)
#define PCON_B9_NGCS4        (1u << 9)
#define PCON_B10_NGCS5       (1u << 10)

/* PCONC, PCOND, PCONE, PCONG, and PF0-PF4 of PCONF: two bits a pin,
   00 input, 01 output, 10 and 11 the pin's functions named below. */
#define PCON_MASK(pin)       (0x3u << (2 * (pin)))
#define PCON_INPUT(pin)      (0x0u << (2 * (pin)))
#define PCON_OUTPUT(pin)     (0x1u << (2 * (pin)))
#define PCON_OUTPUTS(n)      (0x55555555u >> (32 - 2 * (n)))  /* pins 0 to n-1 outputs, n 1..16 */

#define PCON_C0_DATA16       (0x2u << 0)
#define PCON_C0_IISLRCK      (0x3u << 0)
#define PCON_C1_DATA17       (0x2u << 2)
#define PCON_C1_IISDO        (0x3u << 2)
#define PCON_C2_DATA18       (0x2u << 4)
#define PCON_C2_IISDI        (0x3u << 4)
#define PCON_C3_DATA19       (0x2u << 6)
#define PCON_C3_IISCLK       (0x3u << 6)
#define PCON_C4_DATA20       (0x2u << 8)
#define PCON_C4_VD7          (0x3u << 8)
#define PCON_C5_DATA21       (0x2u << 10)
#define PCON_C5_VD6          (0x3u << 10)
#define PCON_C6_DATA22       (0x2u << 12)
#define PCON_C6_VD5          (0x3u << 12)
#define PCON_C7_DATA23       (0x2u << 14)
#define PCON_C7_VD4          (0x3u << 14)
#define PCON_C8_DATA24       (0x2u << 16)
#define PCON_C8_NXDACK1      (0x3u << 16)
#define PCON_C9_DATA25       (0x2u << 18)
#define PCON_C9_NXDREQ1      (0x3u << 18)
#define PCON_C10_DATA26      (0x2u << 20)
#define PCON_C10_NRTS1       (0x3u << 20)
#define PCON_C11_DATA27      (0x2u << 22)
#define PCON_C11_NCTS1       (0x3u << 22)
#define PCON_C12_DATA28      (0x2u << 24)
#define PCON_C12_TXD1        (0x3u << 24)
#define PCON_C13_DATA29      (0x2u << 26)
#define PCON_C13_RXD1        (0x3u << 26)
#define PCON_C14_DATA30      (0x2u << 28)
#define PCON_C14_NRTS0       (0x3u << 28)
#define PCON_C15_DATA31      (0x2u << 30)
#define PCON_C15_NCTS0       (0x3u << 30)

#define PCON_D0_VD0          (0x2u << 0)
#define PCON_D1_VD1          (0x2u << 2)
#define PCON_D2_VD2          (0x2u << 4)
#define PCON_D3_VD3          (0x2u << 6)
#define PCON_D4_VCLK         (0x2u << 8)
#define PCON_D5_VLINE        (0x2u << 10)
#define PCON_D6_VM           (0x2u << 12)
#define PCON_D7_VFRAME       (0x2u << 14)

#define PCON_E0_FPLLO        (0x2u << 0)
#define PCON_E0_FOUT         (0x3u << 0)
#define PCON_E1_TXD0         (0x2u << 2)
#define PCON_E2_RXD0         (0x2u << 4)
#define PCON_E3_TOUT0        (0x2u << 6)
#define PCON_E4_TOUT1        (0x2u << 8)
#define PCON_E4_TCLK         (0x3u << 8)
#define PCON_E5_TOUT2        (0x2u << 10)
#define PCON_E5_TCLK         (0x3u << 10)
#define PCON_E6_TOUT3        (0x2u << 12)
#define PCON_E6_VD6          (0x3u << 12)
#define PCON_E7_TOUT4        (0x2u << 14)
#define PCON_E7_VD7          (0x3u << 14)
#define PCON_E8_CODECLK      (0x2u << 16)

#define PCON_F0_IICSCL       (0x2u << 0)
#define PCON_F1_IICSDA       (0x2u << 2)
#define PCON_F2_NWAIT        (0x2u << 4)
#define PCON_F3_NXBACK       (0x2u << 6)
#define PCON_F3_NXDACK0      (0x3u << 6)
#define PCON_F4_NXBREQ       (0x2u << 8)
#define PCON_F4_NXDREQ0      (0x3u << 8)
/* PF5-PF8: three bits a pin, 000 input, 001 output, then the functions */
#define PCON_F5_MASK         (0x7u << 10)
#define PCON_F5_INPUT        (0x0u << 10)
#define PCON_F5_OUTPUT       (0x1u << 10)
#define PCON_F5_NRTS1        (0x2u << 10)
#define PCON_F5_SIOTXD       (0x3u << 10)
#define PCON_F5_IISLRCK      (0x4u << 10)
#define PCON_F6_MASK         (0x7u << 13)
#define PCON_F6_INPUT        (0x0u << 13)
#define PCON_F6_OUTPUT       (0x1u << 13)
#define PCON_F6_TXD1         (0x2u << 13)
#define PCON_F6_SIORDY       (0x3u << 13)
#define PCON_F6_IISDO        (0x4u << 13)
#define PCON_F7_MASK         (0x7u << 16)
#define PCON_F7_INPUT        (0x0u << 16)
#define PCON_F7_OUTPUT       (0x1u << 16)
#define PCON_F7_RXD1         (0x2u << 16)
#define PCON_F7_SIORXD       (0x3u << 16)
#define PCON_F7_IISDI        (0x4u << 16)
#define PCON_F8_MASK         (0x7u << 19)
#define PCON_F8_INPUT        (0x0u << 19)
#define PCON_F8_OUTPUT       (0x1u << 19)
#define PCON_F8_NCTS1        (0x2u << 19)
#define PCON_F8_SIOCLK       (0x3u << 19)
#define PCON_F8_IISCLK       (0x4u << 19)

#define PCON_G0_VD4          (0x2u << 0)
#define PCON_G0_EINT0        (0x3u << 0)
#define PCON_G1_VD5          (0x2u << 2)
#define PCON_G1_EINT1        (0x3u << 2)
#define PCON_G2_NCTS0        (0x2u << 4)
#define PCON_G2_EINT2        (0x3u << 4)
#define PCON_G3_NRTS0        (0x2u << 6)
#define PCON_G3_EINT3        (0x3u << 6)
#define PCON_G4_IISCLK       (0x2u << 8)
#define PCON_G4_EINT4        (0x3u << 8)
#define PCON_G5_IISDI        (0x2u << 10)
#define PCON_G5_EINT5        (0x3u << 10)
#define PCON_G6_IISDO        (0x2u << 12)
#define PCON_G6_EINT6        (0x3u << 12)
#define PCON_G7_IISLRCK      (0x2u << 14)
#define PCON_G7_EINT7        (0x3u << 14)

#define SPUCR       REG32(0x01D2004C)
#define SPUCR_SPUD0          (1u << 0)             /* DATA[7:0] pull-ups disabled */
#define SPUCR_SPUD1          (1u << 1)             /* DATA[15:8] pull-ups disabled */
#define SPUCR_HZ_STOP        (1u << 2)             /* pins Hi-Z in stop mode */

#define EXTINT      REG32(0x01D20050)
/* EINT0-7: signalling method, one nibble each (its bit 3 reserved) */
#define EXTINT_EINT(n, x)    ((unsigned int)(x) << (4 * (n)))
#define EXTINT_MASK(n)       (0xFu << (4 * (n)))
#define EXTINT_LOW           0x0u                  /* low level */
#define EXTINT_HIGH          0x1u                  /* high level */
#define EXTINT_FALLING       0x2u                  /* falling edge */
#define EXTINT_RISING        0x4u                  /* rising edge */
#define EXTINT_BOTH          0x6u                  /* both edges */

#define EXTINTPND   REG32(0x01D20054)
#define EXTINTPND_EINT4      (1u << 0)             /* pending, cleared by writing 1 */
#define EXTINTPND_EINT5      (1u << 1)
#define EXTINTPND_EINT6      (1u << 2)
#define EXTINTPND_EINT7      (1u << 3)

/* Watchdog */
#define WTCON       REG32(0x01D30000)
#define WTCON_RSTEN          (1u << 0)             /* reset at time-out */
#define WTCON_INTEN          (1u << 2)             /* interrupt at time-out */
#define WTCON_CLKSEL(x)      ((unsigned int)(x) << 3)  /* division factor 16, 32, 64, 128 */
#define WTCON_CLKSEL_MASK    (0x3u << 3)
#define WTCON_EN             (1u << 5)             /* watchdog timer enable */
#define WTCON_PRESCALER(x)   ((unsigned int)(x) << 8)
#define WTCON_PRESCALER_MASK (0xFFu << 8)
#define WTDAT       REG32(0x01D30004)              /* reload count */
#define WTCNT       REG32(0x01D30008)              /* current count */

/* PWM timers */
#define TCFG0       REG32(0x01D50000)
#define TCFG0_PRESCALER0(x)  ((unsigned int)(x) << 0)  /* timers 0 and 1 */
#define TCFG0_PRESCALER0_MASK (0xFFu << 0)
#define TCFG0_PRESCALER1(x)  ((unsigned int)(x) << 8)  /* timers 2 and 3 */
#define TCFG0_PRESCALER1_MASK (0xFFu << 8)
#define TCFG0_PRESCALER2(x)  ((unsigned int)(x) << 16) /* timers 4 and 5 */
#define TCFG0_PRESCALER2_MASK (0xFFu << 16)
#define TCFG0_DEADZONE(x)    ((unsigned int)(x) << 24) /* dead zone length */
#define TCFG0_DEADZONE_MASK  (0xFFu << 24)

#define TCFG1       REG32(0x01D50004)
/* MUX0-MUX5: the divider of timer n, one nibble each */
#define TCFG1_MUX(n, x)      ((unsigned int)(x) << (4 * (n)))
#define TCFG1_MUX_MASK(n)    (0xFu << (4 * (n)))
#define TCFG1_MUX_2          0x0u                  /* MUX values: 1/2 ... */
#define TCFG1_MUX_4          0x1u
#define TCFG1_MUX_8          0x2u
#define TCFG1_MUX_16         0x3u
#define TCFG1_MUX_32         0x4u
#define TCFG1_MUX_EXT        0x5u                  /* MUX4: TCLK, MUX5: EXTCLK */
#define TCFG1_DMA(x)         ((unsigned int)(x) << 24) /* timer of the DMA request */
#define TCFG1_DMA_MASK       (0xFu << 24)

#define TCON        REG32(0x01D50008)
#define TCON_T0_START        (1u << 0)             /* start (0: stop) */
#define TCON_T0_UPDATE       (1u << 1)             /* manual update: count <- TCNTB */
#define TCON_T0_INVERT       (1u << 2)             /* output inverter on */
#define TCON_T0_RELOAD       (1u << 3)             /* auto reload */
#define TCON_DEADZONE        (1u << 4)             /* dead zone on timer 0 */
#define TCON_T0_MASK         (0xFu << 0)
#define TCON_T1_START        (1u << 8)
#define TCON_T1_UPDATE       (1u << 9)
#define TCON_T1_INVERT       (1u << 10)
#define TCON_T1_RELOAD       (1u << 11)
#define TCON_T1_MASK         (0xFu << 8)
#define TCON_T2_START        (1u << 12)
#define TCON_T2_UPDATE       (1u << 13)
#define TCON_T2_INVERT       (1u << 14)
#define TCON_T2_RELOAD       (1u << 15)
#define TCON_T2_MASK         (0xFu << 12)
#define TCON_T3_START        (1u << 16)
#define TCON_T3_UPDATE       (1u << 17)
#define TCON_T3_INVERT       (1u << 18)
#define TCON_T3_RELOAD       (1u << 19)
#define TCON_T3_MASK         (0xFu << 16)
#define TCON_T4_START        (1u << 20)
#define TCON_T4_UPDATE       (1u << 21)
#define TCON_T4_INVERT       (1u << 22)
#define TCON_T4_RELOAD       (1u << 23)
#define TCON_T4_MASK         (0xFu << 20)
#define TCON_T5_START        (1u << 24)            /* timer 5: no output, no inverter */
#define TCON_T5_UPDATE       (1u << 25)
#define TCON_T5_RELOAD       (1u << 26)
#define TCON_T5_MASK         (0x7u << 24)

/* TCNTBn, TCMPBn, TCNTOn: 16-bit counts */
#define TCNTB0      REG32(0x01D5000C)
#define TCMPB0      REG32(0x01D50010)
#define TCNTO0      REG32(0x01D50014)
#define TCNTB1      REG32(0x01D50018)
#define TCMPB1      REG32(0x01D5001C)
#define TCNTO1      REG32(0x01D50020)
#define TCNTB2      REG32(0x01D50024)
#define TCMPB2      REG32(0x01D50028)
#define TCNTO2      REG32(0x01D5002C)
#define TCNTB3      REG32(0x01D50030)
#define TCMPB3      REG32(0x01D50034)
#define TCNTO3      REG32(0x01D50038)
#define TCNTB4      REG32(0x01D5003C)
#define TCMPB4      REG32(0x01D50040)
#define TCNTO4      REG32(0x01D50044)
#define TCNTB5      REG32(0x01D50048)
#define TCNTO5      REG32(0x01D5004C)

/* Real-time clock */
#define RTCCON      REG32(0x01D70040)
#define RTCCON_RTCEN         (1u << 0)             /* time registers accessible */
#define RTCCON_CLKSEL        (1u << 1)             /* BCD clock select (test) */
#define RTCCON_CNTSEL        (1u << 2)             /* BCD counters separate (test) */
#define RTCCON_CLKRST        (1u << 3)             /* divider held in reset */

#define RTCALM      REG32(0x01D70050)
#define RTCALM_SECEN         (1u << 0)
#define RTCALM_MINEN         (1u << 1)
#define RTCALM_HOUREN        (1u << 2)
#define RTCALM_DAYEN         (1u << 3)
#define RTCALM_MONEN         (1u << 4)
#define RTCALM_YEAREN        (1u << 5)
#define RTCALM_ALMEN         (1u << 6)             /* global alarm enable */

/* ALMxxx and BCDxxx: BCD values, tens in the upper digit */
#define ALMSEC      REG32(0x01D70054)
#define ALMMIN      REG32(0x01D70058)
#define ALMHOUR     REG32(0x01D7005C)
#define ALMDAY      REG32(0x01D70060)
#define ALMMON      REG32(0x01D70064)
#define ALMYEAR     REG32(0x01D70068)

#define RTCRST      REG32(0x01D7006C)
#define RTCRST_SECCR(x)      ((unsigned int)(x) << 0)  /* round boundary: 3 30 s, 4 40 s, 5 50 s */
#define RTCRST_SECCR_MASK    (0x7u << 0)
#define RTCRST_SRSTEN        (1u << 3)             /* round seconds reset */

#define BCDSEC      REG32(0x01D70070)
#define BCDMIN      REG32(0x01D70074)
#define BCDHOUR     REG32(0x01D70078)
#define BCDDAY      REG32(0x01D7007C)
#define BCDDATE     REG32(0x01D70080)
#define BCDMON      REG32(0x01D70084)
#define BCDYEAR     REG32(0x01D70088)

#define TICNT       REG32(0x01D7008C)
#define TICNT_COUNT(x)       ((unsigned int)(x) << 0)  /* tick time count */
#define TICNT_COUNT_MASK     (0x7Fu << 0)
#define TICNT_INT_EN         (1u << 7)             /* tick interrupt enable */

/* Clock and power management */
#define PLLCON      REG32(0x01D80000)
/* Fpllo = (MDIV + 8) * Fin / ((PDIV + 2) * 2^SDIV) */
#define PLLCON_SDIV(x)       ((unsigned int)(x) << 0)
#define PLLCON_SDIV_MASK     (0x3u << 0)
#define PLLCON_PDIV(x)       ((unsigned int)(x) << 4)
#define PLLCON_PDIV_MASK     (0x3Fu << 4)
#define PLLCON_MDIV(x)       ((unsigned int)(x) << 12)
#define PLLCON_MDIV_MASK     (0xFFu << 12)

#define CLKCON      REG32(0x01D80004)
#define CLKCON_STOP          (1u << 0)             /* enter stop mode */
#define CLKCON_SL_IDLE       (1u << 1)             /* SL_IDLE mode (with IDLE) */
#define CLKCON_IDLE          (1u << 2)             /* enter idle mode */
#define CLKCON_PWMTIMER      (1u << 3)             /* clock enables of the blocks: */
#define CLKCON_ZDMA          (1u << 4)
#define CLKCON_SIO           (1u << 5)
#define CLKCON_LCDC          (1u << 6)
#define CLKCON_BDMA          (1u << 7)             /* BDMA, and the peripheral bus with it */
#define CLKCON_UART0         (1u << 8)
#define CLKCON_UART1         (1u << 9)
#define CLKCON_GPIO          (1u << 10)
#define CLKCON_RTC           (1u << 11)
#define CLKCON_ADC           (1u << 12)
#define CLKCON_IIC           (1u << 13)
#define CLKCON_IIS           (1u << 14)

#define CLKSLOW     REG32(0x01D80008)
#define CLKSLOW_SLOW_VAL(x)  ((unsigned int)(x) << 0)  /* slow clock: Fin / (2 * SLOW_VAL) */
#define CLKSLOW_SLOW_VAL_MASK (0xFu << 0)
#define CLKSLOW_SLOW_BIT     (1u << 4)             /* slow clock selected */
#define CLKSLOW_PLL_OFF      (1u << 5)             /* PLL off (slow mode only) */

#define LOCKTIME    REG32(0x01D8000C)
#define LOCKTIME_LTIME_CNT(x) ((unsigned int)(x) << 0) /* PLL lock time, input-clock cycles */
#define LOCKTIME_LTIME_CNT_MASK (0xFFFu << 0)

/* Interrupt controller */
#define INTCON      REG32(0x01E00000)
#define INTCON_F             (1u << 0)             /* FIQ line to the core off (0: on) */
#define INTCON_I             (1u << 1)             /* IRQ line to the core off (0: on) */
#define INTCON_V             (1u << 2)             /* non-vectored IRQ mode */

/* INTPND, INTMOD, INTMSK, I_ISPR, I_ISPC, F_ISPR, F_ISPC: bit n for
   source n, named BIT_* in s3cev40.h (INTMSK also has the global bit). */
#define INTPND      REG32(0x01E00004)
#define INTMOD      REG32(0x01E00008)
#define INTMSK      REG32(0x01E0000C)

/* IRQ priorities of the slave groups (I_PSLV) and of the master (I_PMST),
   2-bit codes 00 (first) to 11 (last), and the values the chip resets them
   to. I_CSLV and I_CMST read the current ones. */
#define I_PSLV      REG32(0x01E00010)
#define I_PSLV_RESET         0x1B1B1B1Bu
#define I_PMST      REG32(0x01E00014)
#define I_PMST_RESET         0x00001F1Bu
#define I_CSLV      REG32(0x01E00018)
#define I_CMST      REG32(0x01E0001C)

#define I_ISPR      REG32(0x01E00020)
#define I_ISPC      REG32(0x01E00024)
#define F_ISPR      REG32(0x01E00038)
#define F_ISPC      REG32(0x01E0003C)

/* LCD controller */
#define LCDCON1     REG32(0x01F00000)
#define LCDCON1_ENVID        (1u << 0)             /* video output on */
#define LCDCON1_INVVD        (1u << 1)             /* inverted polarities: */
#define LCDCON1_INVFRAME     (1u << 2)
#define LCDCON1_INVLINE      (1u << 3)
#define LCDCON1_INVCLK       (1u << 4)             /* VD taken on VCLK's rising edge */
#define LCDCON1_DISMODE(x)   ((unsigned int)(x) << 5)  /* display mode */
#define LCDCON1_DISMODE_MASK (0x3u << 5)
#define LCDCON1_DISMODE_4BIT_DUAL   LCDCON1_DISMODE(0)
#define LCDCON1_DISMODE_4BIT_SINGLE LCDCON1_DISMODE(1)
#define LCDCON1_DISMODE_8BIT_SINGLE LCDCON1_DISMODE(2)
#define LCDCON1_MMODE        (1u << 7)             /* VM toggles every MVAL frames */
#define LCDCON1_WDLY(x)      ((unsigned int)(x) << 8)  /* VLINE to VCLK: 4, 8, 12, 16 clocks */
#define LCDCON1_WDLY_MASK    (0x3u << 8)
#define LCDCON1_WLH(x)       ((unsigned int)(x) << 10) /* VLINE width: 4, 8, 12, 16 clocks */
#define LCDCON1_WLH_MASK     (0x3u << 10)
#define LCDCON1_CLKVAL(x)    ((unsigned int)(x) << 12) /* VCLK = MCLK / (2 * CLKVAL) */
#define LCDCON1_CLKVAL_MASK  (0x3FFu << 12)
#define LCDCON1_LINECNT_SHIFT 22                   /* line counter, read only */
#define LCDCON1_LINECNT_MASK (0x3FFu << 22)

#define LCDCON2     REG32(0x01F00004)
#define LCDCON2_LINEVAL(x)   ((unsigned int)(x) << 0)  /* lines - 1 */
#define LCDCON2_LINEVAL_MASK (0x3FFu << 0)
#define LCDCON2_HOZVAL(x)    ((unsigned int)(x) << 10) /* VCLKs a line - 1 */
#define LCDCON2_HOZVAL_MASK  (0x7FFu << 10)
#define LCDCON2_LINEBLANK(x) ((unsigned int)(x) << 21) /* blank time a line */
#define LCDCON2_LINEBLANK_MASK (0x7FFu << 21)

#define LCDSADDR1   REG32(0x01F00008)
#define LCDSADDR1_LCDBASEU(x) ((unsigned int)(x) << 0) /* frame start, address bits 21:1 */
#define LCDSADDR1_LCDBASEU_MASK (0x1FFFFFu << 0)
#define LCDSADDR1_LCDBANK(x) ((unsigned int)(x) << 21) /* frame bank, address bits 27:22 */
#define LCDSADDR1_LCDBANK_MASK (0x3Fu << 21)
#define LCDSADDR1_MODESEL(x) ((unsigned int)(x) << 27)
#define LCDSADDR1_MODESEL_MASK (0x3u << 27)
#define LCDSADDR1_MODESEL_MONO   LCDSADDR1_MODESEL(0)
#define LCDSADDR1_MODESEL_GRAY4  LCDSADDR1_MODESEL(1)
#define LCDSADDR1_MODESEL_GRAY16 LCDSADDR1_MODESEL(2)
#define LCDSADDR1_MODESEL_COLOR  LCDSADDR1_MODESEL(3)

#define LCDSADDR2   REG32(0x01F0000C)
#define LCDSADDR2_LCDBASEL(x) ((unsigned int)(x) << 0) /* frame end, address bits 21:1 */
#define LCDSADDR2_LCDBASEL_MASK (0x1FFFFFu << 0)
#define LCDSADDR2_MVAL(x)    ((unsigned int)(x) << 21) /* VM rate with MMODE */
#define LCDSADDR2_MVAL_MASK  (0xFFu << 21)
#define LCDSADDR2_BSWP       (1u << 29)            /* bytes of a word swapped */

#define LCDSADDR3   REG32(0x01F00010)
#define LCDSADDR3_PAGEWIDTH(x) ((unsigned int)(x) << 0) /* half-words a line */
#define LCDSADDR3_PAGEWIDTH_MASK (0x1FFu << 0)
#define LCDSADDR3_OFFSIZE(x) ((unsigned int)(x) << 9)  /* half-words skipped after a line */
#define LCDSADDR3_OFFSIZE_MASK (0x7FFu << 9)

/* Colour look-up tables (4 bits an entry) and the dithering patterns */
#define REDLUT      REG32(0x01F00014)
#define GREENLUT    REG32(0x01F00018)
#define BLUELUT     REG32(0x01F0001C)
#define DP1_2       REG32(0x01F00020)
#define DP4_7       REG32(0x01F00024)
#define DP3_5       REG32(0x01F00028)
#define DP2_3       REG32(0x01F0002C)
#define DP5_7       REG32(0x01F00030)
#define DP3_4       REG32(0x01F00034)
#define DP4_5       REG32(0x01F00038)
#define DP6_7       REG32(0x01F0003C)

#define LCDCON3     REG32(0x01F00040)
#define LCDCON3_SELFREF      (1u << 0)             /* self-refresh mode */

#define DITHMODE    REG32(0x01F00044)

/* Bridge DMA */
#define BDCON0      REG32(0x01F80000)
#define BDISRC0     REG32(0x01F80004)
#define BDIDES0     REG32(0x01F80008)
#define BDICNT0     REG32(0x01F8000C)
#define BDCSRC0     REG32(0x01F80010)
#define BDCDES0     REG32(0x01F80014)
#define BDCCNT0     REG32(0x01F80018)
#define BDCON1      REG32(0x01F80020)
#define BDISRC1     REG32(0x01F80024)
#define BDIDES1     REG32(0x01F80028)
#define BDICNT1     REG32(0x01F8002C)
#define BDCSRC1     REG32(0x01F80030)
#define BDCDES1     REG32(0x01F80034)
#define BDCCNT1     REG32(0x01F80038)

/* BDCONn: command and status */
#define BDCON_CMD(x)         ((unsigned int)(x) << 0)  /* software command */
#define BDCON_CMD_MASK       (0x3u << 0)
#define BDCON_CMD_CANCEL     BDCON_CMD(3)
#define BDCON_STE_SHIFT      4                     /* channel state, read only */
#define BDCON_STE_MASK       (0x3u << 4)
#define BDCON_STE_READY      0x0u
#define BDCON_STE_BUSY       0x1u
#define BDCON_STE_TC         0x2u                  /* terminal count */

/* BDISRCn (and BDCSRCn): data size, source address stepping, source */
#define BDISRC_ISADDR(x)     ((unsigned int)(x) << 0)
#define BDISRC_ISADDR_MASK   (0xFFFFFFFu << 0)
#define BDISRC_DAL(x)        ((unsigned int)(x) << 28) /* direction of address for load */
#define BDISRC_DAL_MASK      (0x3u << 28)
#define BDISRC_DAL_INC       BDISRC_DAL(1)
#define BDISRC_DAL_DEC       BDISRC_DAL(2)
#define BDISRC_DAL_FIXED     BDISRC_DAL(3)
#define BDISRC_DST(x)        ((unsigned int)(x) << 30) /* data size of a transfer */
#define BDISRC_DST_MASK      (0x3u << 30)
#define BDISRC_DST_BYTE      BDISRC_DST(0)
#define BDISRC_DST_HALFWORD  BDISRC_DST(1)
#define BDISRC_DST_WORD      BDISRC_DST(2)

/* BDIDESn (and BDCDESn): transfer direction, destination stepping, destination */
#define BDIDES_IDADDR(x)     ((unsigned int)(x) << 0)
#define BDIDES_IDADDR_MASK   (0xFFFFFFFu << 0)
#define BDIDES_DAS(x)        ((unsigned int)(x) << 28) /* direction of address for store */
#define BDIDES_DAS_MASK      (0x3u << 28)
#define BDIDES_DAS_INC       BDIDES_DAS(1)
#define BDIDES_DAS_DEC       BDIDES_DAS(2)
#define BDIDES_DAS_FIXED     BDIDES_DAS(3)
#define BDIDES_TDM(x)        ((unsigned int)(x) << 30) /* transfer direction mode */
#define BDIDES_TDM_MASK      (0x3u << 30)
#define BDIDES_TDM_M2IO      BDIDES_TDM(1)         /* memory to peripheral */
#define BDIDES_TDM_IO2M      BDIDES_TDM(2)         /* peripheral to memory */
#define BDIDES_TDM_IO2IO     BDIDES_TDM(3)

/* BDICNTn (and BDCCNTn): request source, mode, interrupt, byte count */
#define BDICNT_ICNT(x)       ((unsigned int)(x) << 0)  /* bytes to move */
#define BDICNT_ICNT_MASK     (0xFFFFFu << 0)
#define BDICNT_EN            (1u << 20)            /* channel on; cleared at the end */
#define BDICNT_AR            (1u << 21)            /* auto-reload at terminal count */
#define BDICNT_INTS(x)       ((unsigned int)(x) << 22) /* interrupt mode */
#define BDICNT_INTS_MASK     (0x3u << 22)
#define BDICNT_INTS_POLL     BDICNT_INTS(0)        /* no interrupt */
#define BDICNT_INTS_TC       BDICNT_INTS(3)        /* interrupt at terminal count */
#define BDICNT_TMD(x)        ((unsigned int)(x) << 26) /* transfer mode */
#define BDICNT_TMD_MASK      (0x3u << 26)
#define BDICNT_TMD_UNIT      BDICNT_TMD(1)         /* one unit a request */
#define BDICNT_QSC(x)        ((unsigned int)(x) << 30) /* DMA request source */
#define BDICNT_QSC_MASK      (0x3u << 30)
#define BDICNT_QSC_IIS       BDICNT_QSC(1)
#define BDICNT_QSC_UART      BDICNT_QSC(2)         /* UART0 for BDMA0, UART1 for BDMA1 */
#define BDICNT_QSC_SIO       BDICNT_QSC(3)

/* clang-format on */

#endif
