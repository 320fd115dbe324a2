/* A probe program in SDRAM, entered at _start in SVC mode. Results live in
   .data (initialised, so they read as "never stored" until a case stores). */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
    . = 0x0C000000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.attributes .comment) }
}
