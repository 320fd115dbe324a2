/* fetch_unmapped: as probe.ld, with the Thumb return sequence at the very
   start of SDRAM (0x0C000000), right after the gap below it. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
    . = 0x0C000000;
    .text : { KEEP(*(.text.sdram_start)) KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment) }
}
