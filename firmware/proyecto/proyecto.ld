/*
 * Image layout in SDRAM. The loader copies everything from .text through
 * .lcdbuffer as stored in the file and zero-fills .bss, then jumps to main,
 * which must be the first thing at 0x0C100000. Nothing runs before main,
 * so the image may hold no constructors.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(main)

SECTIONS
{
    . = 0x0C100000;

    .text : ALIGN(4)
    {
        _image_start = .;
        _code_start = .;
        KEEP(*(.text.main))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    }
    _code_end = .;
    _data_start = .;

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        *(.ARM.extab* .gnu.linkonce.armextab.*)
        . = ALIGN(4);
    }

    /* Unwind index of the library routines; not counted as data. */
    .ARM.exidx : ALIGN(4)
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    }

    .data : ALIGN(4)
    {
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
    }

    /*
     * Frame buffer: stored in the file (as zeros) and copied by the loader,
     * so lcd_buffer must come from a PROGBITS input section (GCC emits one
     * for a zero-initialised variable placed in a section of this name).
     */
    .lcdbuffer : ALIGN(4)
    {
        KEEP(*(.lcdbuffer .lcdbuffer.*))
    }

    .bss : ALIGN(4)
    {
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        /* The heap of getmem starts here: keep it word aligned. */
        . = ALIGN(4);
    }
    _data_end = .;
    _image_end = .;
    end = .;

    _code_size = SIZEOF(.text);
    _data_size = SIZEOF(.rodata) + SIZEOF(.data) + SIZEOF(.bss);
    _total_size = _code_size + _data_size;

    /* Constructors and destructors would never run: refuse them. */
    .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    .fini_array : { KEEP(*(.fini_array .fini_array.* .dtors .dtors.*)) }
    ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
           "the image has no start-up code: no constructors or destructors allowed")

    /DISCARD/ : { *(.comment) *(.note .note.*) }
}
