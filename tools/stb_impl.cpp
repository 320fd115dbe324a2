// The one translation unit that compiles stb_image, with only the decoders
// the picture converter offers (PNG, JPEG, BMP) and reading from memory
// only. load_grey_picture checks a picture's size against kMaxPictureSide
// before decoding it; stb_image's own, larger limit stays as a backstop
// that lets its header reader still report sizes above ours.
//
// Fresh allocations are zeroed, so a decoder never reads memory no file byte
// was written to (a JPEG scan naming a Huffman table it never defined finds
// an empty one).
//
// stb_image copies with memcpy from and to buffers it may not have allocated
// yet (an empty first chunk of PNG image data copies 0 bytes to a null
// pointer), which C leaves undefined; its copies go through one that does
// nothing for 0 bytes.
#include <cstdlib>
#include <cstring>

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
static void* stbi_copy(void* to, const void* from, size_t n) { return n ? std::memcpy(to, from, n) : to; }
#define memcpy stbi_copy
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop
#undef memcpy

static_assert(STBI_MAX_DIMENSIONS > media::kMaxPictureSide);
