/*
 * Turns a recorded run into bytes and back, and builds and compares the checkpoints. encode()
 * writes the magic, a header closed by a hash of itself, then the entries; decode() reads the same
 * fields in the same order and widths, so the two have to change together. While reading, decode()
 * turns the StateReader's StateError into a RecordingError that says where the data ran out.
 * MarkTaker::take() samples a board into a Mark, keeping its console position and hash between
 * calls, and Mark::differs() puts the first mismatch between two Marks into words.
 */
#include "board/debug/recording.hpp"

#include <cstring>

#include "board/base/state.hpp"
#include "board/board.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/uda1341ts.hpp"

namespace s3cev40 {

namespace {

constexpr char kMagic[] = "s3cev40 recording\n";
// sizeof counts the terminating NUL, which is not part of the file, hence the minus one.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kMaxVersion = 64, kMaxName = 4096, kMaxOptions = 1 << 16, kMaxReason = 4096;

// The order of this list is the file's layout. get_mark() must name the same fields in the same
// order: all are plain 64-bit numbers, so a swap would load without an error and show up as a
// false difference.
void put_mark(StateWriter& w, const Mark& m) {
  for (std::uint64_t v : {m.cycles, m.instructions, m.core, m.console_bytes, m.console, m.screen,
                          m.screen_frames, m.audio_frames})
    w.put_value(v);
}

Mark get_mark(StateReader& r) {
  Mark m;
  for (std::uint64_t* v : {&m.cycles, &m.instructions, &m.core, &m.console_bytes, &m.console, &m.screen,
                           &m.screen_frames, &m.audio_frames})
    *v = r.get_value<std::uint64_t>();
  return m;
}

// For example, count(12, 10) gives " (12, recorded 10)".
std::string count(std::uint64_t now, std::uint64_t recorded) {
  return " (" + std::to_string(now) + ", recorded " + std::to_string(recorded) + ")";
}

}  // namespace

// The tests run in a fixed order and stop at the first mismatch, so later differences go
// unreported.
std::string Mark::differs(const Mark& r) const {
  if (cycles != r.cycles) return "the cycle count" + count(cycles, r.cycles);
  if (instructions != r.instructions) return "the instruction count" + count(instructions, r.instructions);
  if (core != r.core) return "the core's registers";
  // The length comes before the hash: outputs of different length would differ in their hash too,
  // and the byte counts tell the reader more.
  if (console_bytes != r.console_bytes)
    return "the console's output, in bytes" + count(console_bytes, r.console_bytes);
  if (console != r.console) return "the console's output";
  if (screen_frames != r.screen_frames) return "the LCD's frames" + count(screen_frames, r.screen_frames);
  if (screen != r.screen) return "the screen";
  if (audio_frames != r.audio_frames) return "the codec's frames" + count(audio_frames, r.audio_frames);
  return {};
}

Mark MarkTaker::take(Board& b) {
  Mark m;
  Cpu& cpu = b.cpu();
  m.cycles = cpu.cycles();
  m.instructions = cpu.instructions();
  std::uint32_t regs[18];
  for (int i = 0; i < 18; ++i) regs[i] = cpu.reg(static_cast<Reg>(i));
  m.core = state_hash(regs, sizeof regs);
  // The console so far, byte by byte (a loaded state starts it afresh).
  const std::string& console = b.console();
  // Only the position goes back to zero; hash_ and bytes_ run on, so they still cover the text
  // seen before the console restarted.
  if (console.size() < seen_) seen_ = 0;
  for (; seen_ < console.size(); ++seen_) {
    // One FNV-1a step per byte. Hashing "ab" at one checkpoint and "c" at the next gives the same
    // value as "abc" at once, so only new text is read each time. The cast keeps bytes from 0x80
    // up from being sign-extended into the high bits.
    hash_ = (hash_ ^ static_cast<unsigned char>(console[seen_])) * 0x100000001B3ull;
    ++bytes_;
  }
  m.console_bytes = bytes_;
  m.console = hash_;
  const std::vector<std::uint8_t>& screen = b.lcd_panel().levels();
  m.screen = state_hash(screen.data(), screen.size());
  m.screen_frames = b.lcd_panel().frames();
  m.audio_frames = b.codec().frames_played();
  return m;
}

std::vector<std::uint8_t> Recording::encode() const {
  StateWriter w;
  w.put(kMagic, kMagicSize);
  w.put_value(kFormat);
  w.put_string(board_version);
  w.put_value(image_hash);
  w.put_string(image_name);
  w.put_string(options);
  w.put_value(start);
  // Covers everything between the magic and this point; the hash is computed before it is
  // appended, so it never includes itself.
  w.put_value(state_hash(w.bytes().data() + kMagicSize, w.bytes().size() - kMagicSize));
  for (const Entry& e : entries) {
    w.put_value(static_cast<std::uint8_t>(e.type));
    w.put_value(e.at);
    switch (e.type) {
      case Entry::kInput:
        w.put_value(static_cast<std::uint8_t>(e.input.kind));
        w.put_value(e.input.unit);
        w.put_value(e.input.a);
        w.put_value(e.input.b);
        w.put_value(e.input.c);
        // The length goes ahead of the bytes because decode() needs it to know where the entry
        // ends.
        w.put_value(static_cast<std::uint32_t>(e.input.bytes.size()));
        w.put(e.input.bytes.data(), e.input.bytes.size());
        break;
      case Entry::kMark: put_mark(w, e.mark); break;
      case Entry::kEnd:
        put_mark(w, e.mark);
        w.put_value(e.status);
        w.put_string(e.reason);
        break;
    }
  }
  return std::move(w.bytes());
}

Recording Recording::decode(std::span<const std::uint8_t> bytes) {
  // The size is tested first so that memcmp never reads past the end of a short file.
  if (bytes.size() < kMagicSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
    throw RecordingError("not a recording of the virtual S3CEV40 board");
  Recording rec;
  StateReader r(bytes.subspan(kMagicSize), "the file");
  try {
    const auto format = r.get_value<std::uint32_t>();
    // Checked before any other field, since the layout of the rest depends on the format.
    if (format != kFormat)
      throw RecordingError("a recording of format " + std::to_string(format) + "; this board reads format " +
                           std::to_string(kFormat));
    rec.board_version = r.get_string(kMaxVersion);
    rec.image_hash = r.get_value<std::uint64_t>();
    rec.image_name = r.get_string(kMaxName);
    rec.options = r.get_string(kMaxOptions);
    rec.start = r.get_value<Time>();
    // Has to be taken before the stored sum is read: reading it moves the offset on, and the hash
    // would then cover the sum as well.
    const std::uint64_t sum = state_hash(bytes.data() + kMagicSize, r.offset());
    if (r.get_value<std::uint64_t>() != sum) throw RecordingError("corrupt: the header fails its checksum");
  } catch (const StateError& e) {
    // Only running out of data or a refused field ends up here; the RecordingErrors thrown above
    // pass through with their own text.
    throw RecordingError(std::string("truncated in its header: ") + e.what());
  }
  Time last = rec.start;
  while (r.left() > 0) {
    const std::string nth = "entry " + std::to_string(rec.entries.size() + 1);
    Entry e;
    try {
      const auto type = r.get_value<std::uint8_t>();
      if (type != Entry::kInput && type != Entry::kMark && type != Entry::kEnd)
        throw RecordingError("corrupt: " + nth + " is of no known type (" + std::to_string(type) + ")");
      e.type = static_cast<Entry::Type>(type);
      e.at = r.get_value<Time>();
      // Equal times are allowed, as several entries may fall on one instant. With a start of 100,
      // entries at 100, 100 and 105 pass, and a following one at 104 is refused.
      if (e.at < last)
        throw RecordingError("corrupt: " + nth + " is at " + format_time(e.at) +
                             ", before the one ahead of it at " + format_time(last));
      last = e.at;
      switch (e.type) {
        case Entry::kInput: {
          const auto kind = r.get_value<std::uint8_t>();
          e.input.kind = static_cast<Input::Kind>(kind);
          e.input.unit = r.get_value<std::uint32_t>();
          e.input.a = r.get_value<std::uint64_t>();
          e.input.b = r.get_value<std::uint64_t>();
          e.input.c = r.get_value<std::uint64_t>();
          const auto len = r.get_value<std::uint32_t>();
          // Tested before the bytes are taken and copied, so a corrupt length cannot ask for a
          // huge block.
          if (len > Input::kMaxBytes)
            throw RecordingError("corrupt: " + nth + " holds " + std::to_string(len) + " bytes");
          const auto data = r.take(len);
          e.input.bytes.assign(data.begin(), data.end());
          // Tests the raw byte, and before check(), which therefore only sees kinds within the
          // known range.
          if (kind == 0 || kind > Input::kLastKind)
            throw RecordingError("corrupt: " + nth + " is an input of kind " + std::to_string(kind) +
                                 ", which this board does not know");
          if (const std::string why = e.input.check(); !why.empty())
            throw RecordingError("corrupt: " + nth + " (at " + format_time(e.at) + ") is " + why);
          break;
        }
        case Entry::kMark: e.mark = get_mark(r); break;
        case Entry::kEnd:
          e.mark = get_mark(r);
          e.status = r.get_value<std::int32_t>();
          e.reason = r.get_string(kMaxReason);
          break;
      }
    } catch (const StateError& err) {
      throw RecordingError("truncated: " + nth + ": " + err.what());
    }
    rec.entries.push_back(std::move(e));
    // Together with the test after the loop, this makes the end entry unique and last.
    if (rec.entries.back().type == Entry::kEnd && r.left() > 0)
      throw RecordingError("corrupt: " + std::to_string(r.left()) + " bytes after the end of the run");
  }
  // A file cut exactly between two entries, or right after its header, leaves the loop without an
  // error and is caught here.
  if (rec.entries.empty() || rec.entries.back().type != Entry::kEnd)
    throw RecordingError("truncated: it stops after " + std::to_string(rec.entries.size()) +
                         " entries, before the end of the run" +
                         (rec.entries.empty() ? std::string() : " (the last at " + format_time(last) + ")"));
  return rec;
}

}  // namespace s3cev40
