#!/usr/bin/env bash
# Sets up, builds and runs the jukebox on the virtual board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/s3cev40 run build/firmware/proyecto.elf --media build/media "$@"
