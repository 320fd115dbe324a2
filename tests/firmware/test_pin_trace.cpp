// The pin waveform (PinTrace, what `run --vcd` writes) read back by a small
// VCD reader: one L3 byte sent by the firmware's L3_putByte shows as eight
// clock pulses carrying the byte's bits, least significant first, with
// L3MODE low for an address byte and high for a data byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/debug/vcd.hpp"
#include "common/firmware_fixture.hpp"

namespace s3cev40::testing {
namespace {

// Changes of every variable of a VCD file: name -> (time, value) in file order.
struct Waves {
  std::map<std::string, std::vector<std::pair<Time, std::uint64_t>>> of;
  bool ok = false;
};

Waves read_vcd(const std::string& text) {
  Waves w;
  std::map<std::string, std::string> name_of;  // identifier -> name
  std::istringstream in(text);
  std::string tok;
  Time now = 0;
  bool defs = true;
  while (in >> tok) {
    if (defs) {
      if (tok == "$var") {
        std::string type, width, id, name, end;
        in >> type >> width >> id >> name >> end;
        if (end != "$end") return w;
        name_of[id] = name;
      } else if (tok == "$enddefinitions") {
        defs = false;
      }
      continue;
    }
    if (tok == "$dumpvars" || tok == "$end") continue;
    if (tok[0] == '#') {
      const Time t = std::stoull(tok.substr(1));
      if (t < now) return w;  // time never goes back
      now = t;
    } else if (tok[0] == 'b') {
      std::string id;
      in >> id;
      if (!name_of.count(id)) return w;
      w.of[name_of[id]].emplace_back(now, std::stoull(tok.substr(1), nullptr, 2));
    } else if (tok[0] == '0' || tok[0] == '1') {
      const std::string id = tok.substr(1);
      if (!name_of.count(id)) return w;
      w.of[name_of[id]].emplace_back(now, tok[0] - '0');
    } else {
      return w;
    }
  }
  w.ok = true;
  return w;
}

// The level of a wave just after time `t` (changes at `t` included).
std::uint64_t level_at(const std::vector<std::pair<Time, std::uint64_t>>& wave, Time t) {
  std::uint64_t v = 0;
  for (const auto& [when, value] : wave)
    if (when <= t) v = value;
  return v;
}

struct L3Byte {
  std::uint32_t byte;
  std::uint32_t mode;  // 0 address, 1 data
};

void PrintTo(const L3Byte& b, std::ostream* os) {
  *os << std::hex << "0x" << b.byte << (b.mode ? " data" : " address");
}

class PinTraceL3 : public FirmwareTest, public ::testing::WithParamInterface<L3Byte> {};

TEST_P(PinTraceL3, OneByteOnTheL3Lines) {
  const L3Byte p = GetParam();
  const std::string file = ::testing::TempDir() + "l3-" + std::to_string(::getpid()) + ".vcd";
  call("L3_init");
  const Time start = board->now();
  {
    PinTrace trace(*board, file);
    call("L3_putByte", {p.byte, p.mode});
  }
  std::ifstream in(file);
  const Waves w = read_vcd(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(w.ok);
  const auto& clock = w.of.at("PB5_L3CLOCK");
  const auto& data = w.of.at("PA9_L3DATA");
  const auto& mode = w.of.at("PB4_L3MODE");
  // The initial values (the lines idle high), then the byte's edges.
  ASSERT_GE(clock.size(), 1u);
  EXPECT_EQ(clock.front(), std::make_pair(start, std::uint64_t{1}));
  std::vector<Time> rises, falls;
  for (std::size_t i = 1; i < clock.size(); ++i) (clock[i].second ? rises : falls).push_back(clock[i].first);
  ASSERT_EQ(rises.size(), 8u);
  ASSERT_EQ(falls.size(), 8u);
  std::uint32_t got = 0;
  for (int i = 0; i < 8; ++i) {
    EXPECT_LT(falls[i], rises[i]);
    got |= static_cast<std::uint32_t>(level_at(data, rises[i])) << i;
  }
  EXPECT_EQ(got, p.byte);
  // L3MODE: low across the clock pulses of an address byte, high again at the end;
  // it never moves during a data byte.
  if (p.mode == 0) {
    ASSERT_EQ(mode.size(), 3u);
    EXPECT_EQ(mode[1].second, 0u);
    EXPECT_LT(mode[1].first, falls.front());
    EXPECT_EQ(mode[2].second, 1u);
    EXPECT_GT(mode[2].first, rises.back());
  } else {
    EXPECT_EQ(mode.size(), 1u);
  }
  // The LEDs stay dark (high) throughout.
  EXPECT_EQ(w.of.at("PB9_LED_LEFT").size(), 1u);
  EXPECT_EQ(w.of.at("PB10_LED_RIGHT").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, PinTraceL3,
                         ::testing::Values(L3Byte{0x16, 0}, L3Byte{0x60, 1}, L3Byte{0xA5, 1}),
                         [](const auto& info) {
                           char b[32];
                           std::snprintf(b, sizeof b, "%s_%02X", info.param.mode ? "data" : "address",
                                         info.param.byte);
                           return std::string(b);
                         });

}  // namespace
}  // namespace s3cev40::testing
