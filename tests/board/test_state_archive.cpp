// The state archive: one listing of a part's fields saves them, loads them
// back and describes their layout; whatever bytes it is given to load, it
// reads within them and says which section is wrong.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "board/base/scheduler.hpp"
#include "board/base/state.hpp"

namespace s3cev40 {
namespace {

// A part with one field of every kind the archive takes.
struct Sample {
  std::uint8_t u8 = 0;
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  bool flag = false;
  enum class Kind : std::uint8_t { kA, kB, kC } kind = Kind::kA;
  std::uint32_t regs[3] = {};
  std::uint32_t banks[2][2] = {};
  std::array<std::uint16_t, 2> pair16{};
  std::deque<std::uint8_t> fifo;
  std::vector<std::int16_t> samples;
  std::deque<std::pair<Time, bool>> edges;
  std::multimap<Time, std::pair<int, bool>> script;
  struct Step {
    std::uint32_t addr = 0;
    std::uint64_t cycles = 0;
  };
  std::vector<Step> steps;

  // Saving, loading and describing all go through this one list, so its order is the order of the
  // bytes. The offsets worked out in ImpossibleValuesAreRefused depend on it and must change with
  // it.
  void serialize(StateArchive& a) {
    a(u8, i32, u64, flag, kind, regs, banks, pair16, fifo, samples, edges, script);
    // Step is a struct of its own, so the callback lists its fields for each element.
    a.sequence(steps, [&](Step& s) { a(s.addr, s.cycles); });
    // Any byte can be cast to Kind, so the range is checked once the value has been read.
    a.require(kind <= Kind::kC, "kind");
  }
};

// Values that expose mistakes: the bytes of `u64` all differ, signed fields include negatives and
// both 16-bit limits, and the containers have different lengths.
Sample filled() {
  Sample s;
  s.u8 = 0xA5;
  s.i32 = -123456;
  s.u64 = 0x0123456789ABCDEFull;
  s.flag = true;
  s.kind = Sample::Kind::kC;
  s.regs[0] = 1, s.regs[1] = 2, s.regs[2] = 0xFFFFFFFF;
  s.banks[1][0] = 7;
  s.pair16 = {3, 4};
  s.fifo = {1, 2, 3};
  s.samples = {-1, 0, 32767, -32768};
  s.edges = {{10, true}, {20, false}};
  // Equal keys keep their order.
  s.script.emplace(5, std::make_pair(3, true));
  s.script.emplace(5, std::make_pair(1, false));
  // The smallest key goes in last, so sorted order differs from the order of insertion.
  s.script.emplace(2, std::make_pair(9, true));
  s.steps = {{0x100, 5}, {0x200, 9}};
  return s;
}

// Takes a non-const Sample because serialize() is shared with loading, which writes to the fields.
std::vector<std::uint8_t> save(Sample& s) {
  StateWriter w;
  StateArchive a(w);
  s.serialize(a);
  return w.bytes();
}

void load(Sample& s, const std::vector<std::uint8_t>& bytes) {
  StateReader r(bytes, "section 'sample'");
  StateArchive a(r);
  s.serialize(a);
  // Bytes left over after the last field are an error too; without this call a longer input would
  // load unnoticed.
  r.expect_end();
}

TEST(StateArchive, WhatIsSavedLoadsBackFieldForField) {
  Sample in = filled();
  const auto bytes = save(in);
  Sample out;
  out.fifo = {9, 9, 9, 9, 9};  // replaced, not appended to
  // Longer than the two saved steps, so loading has to shrink it.
  out.steps.resize(7);
  load(out, bytes);
  EXPECT_EQ(out.u8, in.u8);
  EXPECT_EQ(out.i32, in.i32);
  EXPECT_EQ(out.u64, in.u64);
  EXPECT_EQ(out.flag, in.flag);
  EXPECT_EQ(out.kind, in.kind);
  // Wrapped in vectors because comparing plain arrays would compare their addresses.
  EXPECT_EQ(std::vector<std::uint32_t>(out.regs, out.regs + 3),
            std::vector<std::uint32_t>(in.regs, in.regs + 3));
  EXPECT_EQ(out.banks[1][0], 7u);
  EXPECT_EQ(out.pair16, in.pair16);
  EXPECT_EQ(out.fifo, in.fifo);
  EXPECT_EQ(out.samples, in.samples);
  EXPECT_EQ(out.edges, in.edges);
  ASSERT_EQ(out.script.size(), 3u);
  auto it = out.script.begin();
  EXPECT_EQ(it->first, 2u);
  ++it;
  EXPECT_EQ(it->second, std::make_pair(3, true));  // first of the two at 5
  ++it;
  EXPECT_EQ(it->second, std::make_pair(1, false));
  ASSERT_EQ(out.steps.size(), 2u);
  EXPECT_EQ(out.steps[1].addr, 0x200u);
  EXPECT_EQ(out.steps[1].cycles, 9u);
  // Saving again covers what is not compared one by one, such as the first step and the remaining
  // banks.
  EXPECT_EQ(save(out), bytes);
}

// Cut anywhere, the bytes are refused with the section's name; never read past.
TEST(StateArchive, EveryTruncationIsRefusedNamingTheSection) {
  Sample in = filled();
  const auto bytes = save(in);
  // Starts with no bytes at all and stops one short of the full length, which is the only one that
  // may load.
  for (std::size_t len = 0; len < bytes.size(); ++len) {
    Sample out;
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    try {
      load(out, cut);
      ADD_FAILURE() << "loaded from " << len << " of " << bytes.size() << " bytes";
    } catch (const StateError& e) {
      // rfind with position 0 can match only at the start, so this asks whether the message begins
      // with the section's name.
      EXPECT_EQ(std::string(e.what()).rfind("section 'sample' ", 0), 0u) << e.what();
    }
  }
}

TEST(StateArchive, ImpossibleValuesAreRefused) {
  Sample in = filled();
  const auto good = save(in);
  // `u8`, `i32` and `u64` take 1 + 4 + 8 bytes, which puts the flag at 13 and the kind at 14.
  const std::size_t flag_at = 1 + 4 + 8, kind_at = flag_at + 1;
  // The offset of the fifo's count: after the fixed fields.
  const std::size_t fifo_count_at = kind_at + 1 + 12 + 16 + 4;
  // Each row overwrites one byte of a good save and names a part of the message expected. The last
  // one alters the fifo's count so that it claims more elements than there are bytes.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    const char* message;
  } cases[] = {
      {"a bool of 2", flag_at, 2, "holds a bool of 2"},
      {"an enum the part refuses", kind_at, 7, "holds an impossible kind"},
      {"a count beyond the bytes", fifo_count_at + 5, 0x40, "beyond its"},
  };
  for (const Case& c : cases) {
    auto bad = good;
    bad[c.at] = c.value;
    Sample out;
    try {
      load(out, bad);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const StateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  auto longer = good;
  // Every field still loads correctly; only the check for the end can refuse the extra byte.
  longer.push_back(0);
  Sample out;
  EXPECT_THROW(load(out, longer), StateError);
}

// The layout changes with any field added, removed or retyped, not with the values.
TEST(StateArchive, TheLayoutFollowsTheFieldsNotTheirValues) {
  // An archive built on neither a reader nor a writer only describes the fields listed to it.
  auto layout = [](auto&& list) {
    StateArchive a;
    list(a);
    return a.layout();
  };
  Sample empty, full = filled();
  const auto base = layout([&](StateArchive& a) { empty.serialize(a); });
  // The containers are empty in one and filled in the other, so element counts must not enter the
  // layout either.
  EXPECT_EQ(base, layout([&](StateArchive& a) { full.serialize(a); }));
  std::uint32_t extra32 = 0;
  std::uint16_t extra16 = 0;
  EXPECT_NE(base, layout([&](StateArchive& a) {
              empty.serialize(a);
              a(extra32);
            }));
  EXPECT_NE(layout([&](StateArchive& a) { a(extra32); }), layout([&](StateArchive& a) { a(extra16); }));
  // The same two types in another order are another layout, since the bytes would no longer line
  // up.
  EXPECT_NE(layout([&](StateArchive& a) { a(extra32, extra16); }),
            layout([&](StateArchive& a) { a(extra16, extra32); }));
}

TEST(StateArchive, EventsComeBackPendingOrNotWithTheirDueTimes) {
  Scheduler s;
  int fired = 0;
  Event early("early", [&](Time) { fired = 1; }), late("late", [&](Time) { fired = 2; }),
      idle("idle", [&](Time) { fired = 3; });
  s.schedule(early, 500);
  s.schedule(late, 800);
  // Moves the clock without running handlers: `early`, due at 500, is still pending at 600 when
  // the state is saved.
  s.advance_to(600);  // `early` is overdue, as at a debugger's stop
  StateWriter w;
  {
    StateArchive a(w);
    a.event(s, early);
    a.event(s, late);
    a.event(s, idle);
  }
  Scheduler t;
  // The clock is set before the events are loaded, so that the one due at 500 comes back already
  // overdue.
  t.restore_time(600);
  // The handler's argument is how late it runs: 600 - 500 = 100. Any other lateness leaves -1 in
  // `fired`.
  Event e2("early", [&](Time late) { fired = late == 100 ? 10 : -1; }), l2("late", [&](Time) { fired = 20; }),
      i2("idle", [&](Time) { fired = 30; });
  t.schedule(i2, 700);  // pending here, not in the state
  StateReader r(w.bytes(), "section 'events'");
  StateArchive a(r);
  // Listed in the same order as when they were saved.
  a.event(t, e2);
  a.event(t, l2);
  a.event(t, i2);
  EXPECT_TRUE(e2.pending());
  EXPECT_EQ(e2.due(), 500u);
  // Loading must also cancel: the schedule made on this board at 700 gives way to the saved state,
  // in which the event was idle.
  EXPECT_FALSE(i2.pending());
  EXPECT_EQ(t.next_due(), 500u);
  t.run_due();
  EXPECT_EQ(fired, 10) << "the overdue event runs first, as late as it was";
  t.run_to(800);
  EXPECT_EQ(fired, 20);
}

TEST(StateArchive, CompressedBytesComeBackAndDamageIsRefused) {
  std::vector<std::uint8_t> raw(100000);
  // Each value repeats for about 143 bytes, which compresses well enough for the tenfold check
  // below.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 / 1000);
  const auto frame = zstd_compress(raw, 1);
  EXPECT_LT(frame.size(), raw.size() / 10);
  std::vector<std::uint8_t> back(raw.size());
  zstd_decompress(frame, back.data(), back.size());
  EXPECT_EQ(back, raw);
  // One byte more than the frame holds: the size asked for must match exactly, not merely be large
  // enough.
  std::vector<std::uint8_t> other(raw.size() + 1);
  EXPECT_THROW(zstd_decompress(frame, other.data(), other.size()), StateError) << "another size";
  const std::vector<std::uint8_t> cut(frame.begin(), frame.end() - 3);
  EXPECT_THROW(zstd_decompress(cut, back.data(), back.size()), StateError) << "truncated";
}

TEST(StateArchive, TheHashSeesEveryBit) {
  std::vector<std::uint8_t> bytes(1000, 0x5A);
  const std::uint64_t h = state_hash(bytes.data(), bytes.size());
  // The first and last bytes, both sides of offset 32, the middle and a place near the end, so
  // that a hash working in blocks is tried on its tail as well. One bit is flipped each time.
  for (std::size_t i : {0u, 31u, 32u, 500u, 990u, 999u}) {
    auto flipped = bytes;
    flipped[i] ^= 0x10;
    EXPECT_NE(state_hash(flipped.data(), flipped.size()), h) << "byte " << i;
  }
  EXPECT_NE(state_hash(bytes.data(), 999), h) << "the length counts";
  EXPECT_NE(state_hash(bytes.data(), bytes.size(), 1), h) << "the seed counts";
}

}  // namespace
}  // namespace s3cev40
