# Settings for gdb against the virtual board's stub (or a real board).
#
#   gdb-multiarch build/firmware/proyecto.elf -x tools/gdb/s3cev40.gdb \
#       -ex 'target remote 127.0.0.1:1234'
#
# A monitor command such as `monitor reset` changes the target's registers
# behind gdb's back, and gdb keeps showing the ones it read before: after
# every monitor command, its register cache is dropped, so that the next
# `info registers` reads the board again.
define hookpost-monitor
  maintenance flush register-cache
end
