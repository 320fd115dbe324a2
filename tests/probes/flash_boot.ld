/* An image for the boot flash: code and constants at 0, data in SDRAM. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
    . = 0x00000000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    . = 0x0C000000;
    .data : { *(.data .data.*) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment) }
}
