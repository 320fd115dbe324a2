// The ELF loader on arbitrary files: it either reads an image or throws LoadError.
#include "board/loader.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TempFile file(data, size, ".elf");
  try {
    const s3cev40::ElfImage image = s3cev40::read_elf(file.path());
    for (const auto& seg : image.segments)
      if (seg.data.size() > seg.mem_size) std::abort();  // more file bytes than memory
    (void)image.symbolize(image.entry);
  } catch (const s3cev40::LoadError&) {}
  return 0;
}
