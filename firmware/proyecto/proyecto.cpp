/*
 * Console echo: after system start-up, every line typed is sent back.
 * Stands in for the application until the jukebox takes its place.
 */
#include "common_types.h"
#include "system.h"
#include "uart.h"

/* The image starts at main: the linker script places .text.main first. */
extern "C" int main(void) __attribute__((section(".text.main"), noreturn));

int main(void)
{
    char buf[256];

    sys_init();
    for (;;) {
        uart0_gets(buf);
        uart0_puts(buf);
        uart0_puts((char *)"\n");
    }
}
