/*
 * Entry of the CPU benchmark image: the board's boot ROM (or the bench's
 * bare engine) arrives here in SVC mode with a stack; main's return value
 * goes back in r0 to whoever called the entry.
 */
        .arm
        .section .text.start, "ax"
        .global _start
_start:
        b       main
