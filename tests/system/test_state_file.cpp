// State files of the board: what is saved loads back, and a file of another
// format, board version or image, truncated anywhere or damaged anywhere is
// refused with one line saying why, the board left exactly as it was.
#include <cmath>
#include <functional>
#include <sstream>

#include "board/board.hpp"
#include "system/jukebox_fixture.hpp"

namespace s3cev40::testing {
namespace {

class StateFile : public Jukebox {
 protected:
  void SetUp() override {
    Jukebox::SetUp();
    b().run_for(300 * kMillisecond);  // the start-up banner, the splash on its way
    file = b().capture_state().encode();
  }

  // Loading `bytes` is refused with a message starting `start`; the board is as it was.
  void expect_refused(const std::vector<std::uint8_t>& bytes, const std::string& start,
                      const std::string& what) {
    SCOPED_TRACE(what);
    b().run_for(10 * kMillisecond);
    const BoardState before = b().capture_state();
    const std::string console = b().console();
    try {
      b().restore_state(BoardState::decode(bytes));
      ADD_FAILURE() << "loaded";
    } catch (const StateError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind(start, 0), 0u) << m;
      EXPECT_EQ(m.find('\n'), std::string::npos) << "one line: " << m;
    }
    const BoardState after = b().capture_state();
    ASSERT_EQ(before.sections.size(), after.sections.size());
    for (std::size_t i = 0; i < before.sections.size(); ++i)
      EXPECT_TRUE(before.sections[i].bytes == after.sections[i].bytes)
          << "changed: " << before.sections[i].name;
    EXPECT_EQ(b().console(), console);
  }

  // The file with its section `name`'s bytes changed by `edit`, checksums made right again.
  std::vector<std::uint8_t> crafted(const std::string& name,
                                    const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    BoardState s = BoardState::decode(file);
    for (auto& sec : s.sections)
      if (sec.name == name) edit(sec.bytes);
    return s.encode();
  }

  std::vector<std::uint8_t> file;
};

TEST_F(StateFile, SavedStatesLoadBackThroughStreamsAndTheStoredForm) {
  std::stringstream io;
  b().save_state(io);
  const Time t = b().now();
  const BoardState here = b().capture_state();
  b().run_for(500 * kMillisecond);
  b().load_state(io);
  EXPECT_EQ(b().now(), t);
  EXPECT_TRUE(b().console().empty()) << "the console's log starts afresh";
  const BoardState back = b().capture_state();
  ASSERT_EQ(back.sections.size(), here.sections.size());
  for (std::size_t i = 0; i < here.sections.size(); ++i)
    EXPECT_TRUE(back.sections[i].bytes == here.sections[i].bytes) << here.sections[i].name;
  // Stored without compression, the same state.
  const std::vector<std::uint8_t> plain = here.encode(0);
  EXPECT_GT(plain.size(), here.size());
  EXPECT_LT(file.size(), plain.size() / 4) << "the memories compress";
  const BoardState again = BoardState::decode(plain);
  EXPECT_EQ(again.time, t);
  EXPECT_EQ(again.encode(), here.encode());
}

// Sections of samples (stored as residuals of a prediction), of noise, of
// zeros, of odd sizes and none: each comes back bit for bit.
TEST(StateEncoding, EverySectionComesBackBitForBit) {
  BoardState s;
  s.board_version = "v";
  s.time = 123;
  std::uint32_t noise = 1;
  auto section = [&](const char* name, std::size_t size, auto&& byte) {
    BoardState::Section sec{name, std::vector<std::uint8_t>(size)};
    for (std::size_t i = 0; i < size; ++i) sec.bytes[i] = static_cast<std::uint8_t>(byte(i));
    s.sections.push_back(std::move(sec));
  };
  auto tone = [](std::size_t i) {  // 16-bit stereo, little-endian
    const auto v =
        static_cast<std::int16_t>(12000 * std::sin(0.01 * static_cast<double>(i / 4)) + (i / 4 % 3));
    return (i % 2 ? v >> 8 : v) & 0xFF;
  };
  section("tone", 3 * 65536 + 4001, tone);
  section("tone, short", 777, tone);
  section("noise", 100001, [&](std::size_t) { return (noise = noise * 1103515245u + 12345u) >> 24; });
  section("zeros", 65536 * 2, [](std::size_t) { return 0; });
  section("empty", 0, [](std::size_t) { return 0; });
  const auto file = s.encode();
  BoardState tone_only;
  tone_only.sections.push_back(s.sections[0]);
  EXPECT_LT(tone_only.encode().size(), zstd_compress(s.sections[0].bytes, BoardState::kLevel).size() / 3)
      << "the residuals of the samples compress better than the samples";
  const BoardState back = BoardState::decode(file);
  EXPECT_EQ(back.time, 123u);
  ASSERT_EQ(back.sections.size(), s.sections.size());
  for (std::size_t i = 0; i < s.sections.size(); ++i) {
    EXPECT_EQ(back.sections[i].name, s.sections[i].name);
    EXPECT_TRUE(back.sections[i].bytes == s.sections[i].bytes) << s.sections[i].name;
  }
}

TEST_F(StateFile, FilesOfAnotherKindFormatVersionOrImageAreRefused) {
  const std::string text = "15\r6\r24\r";
  expect_refused({}, "not a state of the virtual S3CEV40 board", "empty");
  expect_refused(std::vector<std::uint8_t>(text.begin(), text.end()),
                 "not a state of the virtual S3CEV40 board", "text");
  auto format = file;
  format[14] = 1;  // the format's low byte, after the magic
  expect_refused(format, "a state in format 1; this board reads format 2", "format");

  BoardState s = BoardState::decode(file);
  s.board_version = "0123456789abcdef";
  expect_refused(s.encode(),
                 "a state of board version 0123456789abcdef; this board is version " + b().state_version(),
                 "board version");

  Board bare;  // no image
  try {
    bare.restore_state(BoardState::decode(file));
    ADD_FAILURE() << "a state of the jukebox loaded without its image";
  } catch (const StateError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("a state of another image (proyecto.elf, hash ", 0), 0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("the image loaded is no image"), std::string::npos) << e.what();
  }
  EXPECT_EQ(bare.now(), 0u);
}

TEST_F(StateFile, TruncatedAnywhereItIsRefused) {
  // Every cut within the header and the first section heads, then cuts all through the rest.
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < 400; ++n) cuts.push_back(n);
  for (std::size_t n = 400; n < file.size(); n += file.size() / 101) cuts.push_back(n);
  cuts.push_back(file.size() - 1);
  const BoardState before = b().capture_state();
  for (std::size_t n : cuts) {
    const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      BoardState::decode(cut);
      ADD_FAILURE() << "decoded from " << n << " of " << file.size() << " bytes";
    } catch (const StateError& e) {
      const std::string m = e.what();
      const bool named =
          n < 14 ? m == "not a state of the virtual S3CEV40 board" : m.rfind("truncated: ", 0) == 0;
      EXPECT_TRUE(named) << n << " bytes: " << m;
    }
  }
  expect_refused(
      std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)),
      "truncated: section 'memory SDRAM' ends after ", "in the middle");
}

// Damaged anywhere, it is refused; or, where the damage cannot change what
// the bytes decode to (a compressed stream's padding), it loads the very state.
TEST_F(StateFile, DamagedAnywhereItIsRefusedOrLoadsTheSameState) {
  const BoardState saved = BoardState::decode(file);
  for (std::size_t at = 14; at < file.size(); at += 1 + file.size() / 301) {
    auto bad = file;
    bad[at] ^= 0x40;
    try {
      b().restore_state(BoardState::decode(bad));
      const BoardState loaded = b().capture_state();
      ASSERT_EQ(loaded.sections.size(), saved.sections.size());
      for (std::size_t i = 0; i < saved.sections.size(); ++i)
        EXPECT_TRUE(loaded.sections[i].bytes == saved.sections[i].bytes)
            << "byte " << at << " damaged, section " << saved.sections[i].name << " loaded otherwise";
    } catch (const StateError& e) {
      const std::string m = e.what();
      EXPECT_TRUE(m.rfind("corrupt: ", 0) == 0 || m.rfind("truncated: ", 0) == 0 ||
                  m.rfind("a state in format", 0) == 0)
          << "byte " << at << ": " << m;
    }
  }
  auto longer = file;
  longer.insert(longer.end(), {1, 2, 3});
  expect_refused(longer, "corrupt: 3 bytes after the last section", "bytes after the end");
  auto header = file;
  header[25] ^= 1;  // within the board version
  expect_refused(header, "corrupt: the header fails its checksum", "the header");
}

// What the checksums let through, the parts refuse; what was loaded before is undone.
TEST_F(StateFile, ContentAPartCannotTakeIsRefusedAndUndone) {
  struct Case {
    const char* section;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    const char* message;
  } cases[] = {
      {"pass skip", [](auto& bytes) { bytes.pop_back(); }, "corrupt: section 'pass skip' ends early"},
      {"core", [](auto& bytes) { bytes.push_back(0); },
       "corrupt: section 'core' has 1 byte more than its fields"},
      // uart0: its 11 registers, then the transmit FIFO's count.
      {"uart0", [](auto& bytes) { bytes[11 * 4 + 7] = 0x10; }, "corrupt: section 'uart0' holds a count of "},
      {"keypad", [](auto& bytes) { bytes[4] = 2; }, "corrupt: section 'keypad' holds a bool of 2"},
      // The panel's picture a pixel short.
      {"lcd panel",
       [](auto& bytes) {
         bytes.erase(bytes.begin() + 8);
         const std::uint64_t n = 320 * 240 - 1;
         std::memcpy(bytes.data(), &n, 8);
       },
       "corrupt: section 'lcd panel' holds an impossible picture size"},
  };
  for (const Case& c : cases) expect_refused(crafted(c.section, c.edit), c.message, c.section);
  BoardState s = BoardState::decode(file);
  const std::string first = s.sections[1].name, second = s.sections[2].name;
  std::swap(s.sections[1], s.sections[2]);
  expect_refused(s.encode(), "corrupt: section '" + second + "' where '" + first + "' belongs",
                 "sections out of order");
  s.sections.pop_back();
  std::swap(s.sections[1], s.sections[2]);
  expect_refused(s.encode(), "corrupt: no section 'pass skip'", "a section missing");
}

}  // namespace
}  // namespace s3cev40::testing
