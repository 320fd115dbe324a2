// The one translation unit that compiles stb_image, with only the decoders
// the picture converter offers (PNG, JPEG, BMP) and reading from memory
// only. load_grey_picture checks a picture's size against kMaxPictureSide
// before decoding it; stb_image's own, larger limit stays as a backstop
// that lets its header reader still report sizes above ours.
//
// Fresh allocations are zeroed, so a decoder never reads memory no file byte
// was written to (a JPEG scan naming a Huffman table it never defined finds
// an empty one).
#include <cstdlib>

#include "tools/lib/picture.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 20)
#define STBI_FAILURE_USERMSG
#define STBI_MALLOC(size) std::calloc(1, (size))
#define STBI_REALLOC(p, size) std::realloc((p), (size))
#define STBI_FREE(p) std::free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

static_assert(STBI_MAX_DIMENSIONS > media::kMaxPictureSide);
