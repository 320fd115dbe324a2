// s3cev40-song: converts an audio file into a song for the jukebox: raw
// signed 16-bit little-endian stereo at 15625 frames per second.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tools/lib/song.hpp"

// Turns the command line into two paths and a byte count, passes them to media::convert_song and
// prints the summary it returns. Arguments are checked in full before the conversion starts, so a
// usage mistake ends with status 2 before convert_song is called. Failures thrown during the
// conversion end with the same status and a message on stderr.
static void usage(std::FILE* to) {
  std::fputs(
      "usage: s3cev40-song IN OUT [--bytes N]\n"
      "Converts IN (any format libsndfile knows by its header: WAV, FLAC, Ogg,\n"
      "AIFF, AU, ...; headerless audio is not read) to OUT,\n"
      "raw signed 16-bit little-endian stereo at 15625 Hz, cut or padded with\n"
      "silence to N bytes (a multiple of 4, at most the board's 8 MB of SDRAM;\n"
      "default 640000, 10.24 s). Says how much of IN was cut or how much\n"
      "silence was added.\n"
      "Exit status: 0 done; 2 bad usage, an input that cannot be read or an output\n"
      "that cannot be written.\n",
      to);
}

// A positive decimal byte count, or 0 when the text is not one.
static size_t parse_bytes(const char* text) {
  // strtoull accepts a leading minus and wraps the value, so "-4" would become a huge count.
  if (!*text || *text == '-' || *text == '+') return 0;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // reject good input.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end) return 0;
  return size_t(v);
}

int main(int argc, char** argv) {
  // Help counts only as the sole argument; beside others, -h is refused as an unknown option.
  if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
    usage(stdout);
    return 0;
  }
  const char* paths[2] = {nullptr, nullptr};
  int npaths = 0;
  size_t bytes = media::kSongBytes;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--bytes")) {
      if (i + 1 == argc) {
        usage(stderr);
        return 2;
      }
      bytes = parse_bytes(argv[++i]);
      // Zero also stands for unparsable text; 640002 fails because it leaves 2 bytes of a partial
      // frame.
      if (bytes == 0 || bytes % media::kSongFrameBytes || bytes > media::kSongMaxBytes) {
        std::fprintf(stderr, "s3cev40-song: --bytes %s: not a positive multiple of 4 up to %zu\n", argv[i],
                     media::kSongMaxBytes);
        return 2;
      }
    } else if (npaths < 2 && argv[i][0] != '-') {
      paths[npaths++] = argv[i];
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (npaths != 2) {
    usage(stderr);
    return 2;
  }
  try {
    const std::string fit = media::convert_song(paths[0], paths[1], bytes);
    std::printf("s3cev40-song: %s: %s\n", paths[1], fit.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "s3cev40-song: %s\n", e.what());
    return 2;
  }
  return 0;
}
