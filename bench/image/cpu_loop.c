/*
 * CPU benchmark image: pure computation, no interrupt; the one register
 * write stops the watchdog, which would otherwise reset the chip.
 * A bitwise CRC-32 over a 4 KB buffer, many times: byte loads, shifts,
 * logic and short loops, the mix of a typical embedded checksum.
 * Returns the CRC so that both runs can be checked to agree.
 */
#define BUFFER_SIZE 4096
#define ROUNDS 1024

static unsigned char buffer[BUFFER_SIZE];

static unsigned crc32(const unsigned char* p, unsigned n, unsigned crc) {
  crc = ~crc;
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1u));
  }
  return ~crc;
}

#define WTCON (*(volatile unsigned*)0x01D30000)

unsigned main(void) {
  unsigned x = 12345;

  WTCON = 0;
  for (unsigned i = 0; i < BUFFER_SIZE; i++) {
    x = x * 1103515245u + 12345u;
    buffer[i] = (unsigned char)(x >> 16);
  }
  unsigned crc = 0;
  for (unsigned r = 0; r < ROUNDS; r++) crc = crc32(buffer, BUFFER_SIZE, crc);
  return crc;
}
