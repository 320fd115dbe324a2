# Loads the jukebox into a board's SDRAM, with its media at the catalogue
# addresses, and starts it at main -- the board's boot monitor and loader,
# done over a debugger connection. The same script serves the virtual
# board's stub and a real S3CEV40 through OpenOCD and a JTAG adapter.
#
#   gdb-multiarch build/firmware/proyecto.elf \
#       -ex 'set $media = "build/media"' \
#       -ex 'target remote 127.0.0.1:1234' \
#       -x tools/gdb/load-jukebox.gdb
#
# $media: the directory of the nine media files (default "media"), named as
#   `s3cev40 run --media` wants them: splash.bmp, marlow.bmp, daybreak.bmp,
#   varo.bmp, summit.bmp (pictures of 38518 bytes) and daybreak.raw,
#   nightshade.raw, varo.raw, summit.raw (songs of 640000 bytes).
# $jukebox_nostart: set it to 1 to stop at main instead of continuing.
#
# On a real board, SDRAM must work before this runs: let the board's boot
# monitor set the memory controller up after a reset, then halt the core
# (see the README). Breakpoints set before sourcing this script stay.

set confirm off
set pagination off

# The core stays where it is; no interrupt, no watchdog reset while loading.
set $cpsr = 0xd3
set *(unsigned int *) 0x01D30000 = 0
set *(unsigned int *) 0x01E0000C = 0x07ffffff

# The image: every section stored in the file, then .bss zeroed (it follows
# the frame buffer and ends at the linker's `end`).
load
set $jukebox_p = (unsigned int) &lcd_buffer + sizeof(lcd_buffer)
while $jukebox_p < (unsigned int) &end
  set *(unsigned int *) $jukebox_p = 0
  set $jukebox_p = $jukebox_p + 4
end

# The media catalogue: pictures 64 KB apart from 0x0C210000, songs 1 MB
# apart from 0x0C400000.
if $_isvoid($media)
  set $media = "media"
end
eval "restore %s/splash.bmp binary 0x0C210000", $media
eval "restore %s/marlow.bmp binary 0x0C220000", $media
eval "restore %s/daybreak.bmp binary 0x0C230000", $media
eval "restore %s/varo.bmp binary 0x0C240000", $media
eval "restore %s/summit.bmp binary 0x0C250000", $media
eval "restore %s/daybreak.raw binary 0x0C400000", $media
eval "restore %s/nightshade.raw binary 0x0C500000", $media
eval "restore %s/varo.raw binary 0x0C600000", $media
eval "restore %s/summit.raw binary 0x0C700000", $media

# A stack for every mode a handler runs in, below the handler slots at
# 0x0C7FFF00 (where the virtual board's boot ROM puts them too).
set $cpsr = 0xdb
set $sp = 0x0C7FFF00
set $cpsr = 0xd7
set $sp = 0x0C7FFE00
set $cpsr = 0xd1
set $sp = 0x0C7FFD00
set $cpsr = 0xd2
set $sp = 0x0C7FFC00
set $cpsr = 0xdf
set $sp = 0x0C7F7800

# main, in ARM state, supervisor mode, IRQ and FIQ disabled (sys_init opens them).
set $cpsr = 0xd3
set $sp = 0x0C7FF800
set $lr = 0
set $pc = main

if $_isvoid($jukebox_nostart)
  set $jukebox_nostart = 0
end
if $jukebox_nostart == 0
  continue
end
