// The picture converter's reader, then the rest of the conversion on what it read.
#include "tools/lib/picture.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TempFile file(data, size, ".png");
  try {
    const media::GreyImage grey = media::load_grey_picture(file.path());
    const media::Indices indices = media::dither16(media::fit_to_screen(grey));
    if (media::decode_bmp4(media::encode_bmp4(indices)) != indices) std::abort();
  } catch (const media::PictureError&) {}
  // The bitmap reader on the raw bytes.
  try {
    (void)media::decode_bmp4(std::vector<std::uint8_t>(data, data + size));
  } catch (const media::PictureError&) {}
  return 0;
}
