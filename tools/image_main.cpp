// s3cev40-image: converts a picture (PNG, JPEG, BMP) into the 320x240,
// 16-grey-level bitmap that the firmware shows full screen.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/lib/picture.hpp"

static void usage(std::FILE* to) {
  std::fputs(
      "usage: s3cev40-image IN OUT\n"
      "Converts IN (PNG, JPEG or BMP) to OUT, a 320x240 4-bit grey bitmap for the\n"
      "board's screen: scaled to fit, centred on white, dithered to 16 levels.\n"
      "Exit status: 0 done; 2 bad usage, an input that cannot be read or an output\n"
      "that cannot be written.\n",
      to);
}

int main(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
    usage(stdout);
    return 0;
  }
  if (argc != 3) {
    usage(stderr);
    return 2;
  }
  try {
    media::convert_picture(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "s3cev40-image: %s\n", e.what());
    return 2;
  }
  return 0;
}
