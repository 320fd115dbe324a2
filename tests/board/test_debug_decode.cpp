// The pieces of the debugger that need no board: which bytes an ARM
// instruction is about to store (the watchpoints stop before it), and the
// framing of the remote protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/debug/arm_store.hpp"
#include "board/debug/rsp.hpp"

namespace s3cev40 {
namespace {

struct StoreCase {
  const char* what;
  std::uint32_t insn;
  std::uint32_t cpsr;
  bool stores;
  std::uint32_t addr, len;
};

// Registers for the cases: rN holds 0x1000 * N, r0 holds 8.
std::uint32_t regs(int n) { return n == 0 ? 8u : 0x1000u * static_cast<std::uint32_t>(n); }

constexpr std::uint32_t kZ = 1u << 30, kC = 1u << 29;

TEST(ArmStoreRange, TellsWhatAnInstructionWrites) {
  const StoreCase cases[] = {
      {"str r0, [r2, #32]", 0xE5820020, 0, true, 0x2020, 4},
      {"str r0, [r2, #-4]!", 0xE5220004, 0, true, 0x1FFC, 4},
      {"str r0, [r2], #4 (post-index: the base)", 0xE4820004, 0, true, 0x2000, 4},
      {"strb r0, [r3, #1]", 0xE5C30001, 0, true, 0x3001, 1},
      {"str r1, [r2, r0, lsl #2]", 0xE7821100, 0, true, 0x2020, 4},
      {"str r1, [r2, -r0]", 0xE7021000, 0, true, 0x1FF8, 4},
      {"strh r1, [r2, #6]", 0xE1C210B6, 0, true, 0x2006, 2},
      {"strh r1, [r2, -r0]", 0xE10210B0, 0, true, 0x1FF8, 2},
      {"stmfd sp!, {r4, r5, lr} (db)", 0xE92D4030, 0, true, 0xD000 - 12, 12},
      {"stmia r2, {r0, r1}", 0xE8820003, 0, true, 0x2000, 8},
      {"stmib r2, {r0}", 0xE9820001, 0, true, 0x2004, 4},
      {"stmda r2, {r0, r1}", 0xE8020003, 0, true, 0x2000 - 4, 8},
      {"swp r0, r1, [r2]", 0xE1020091, 0, true, 0x2000, 4},
      {"swpb r0, r1, [r3]", 0xE1430091, 0, true, 0x3000, 1},
      {"streq r0, [r2] with Z set", 0x05820000, kZ, true, 0x2000, 4},
      {"streq r0, [r2] with Z clear", 0x05820000, 0, false, 0, 0},
      {"strhi r0, [r2] with C set, Z set", 0x85820000, kC | kZ, false, 0, 0},
      {"ldr r0, [r2]", 0xE5920000, 0, false, 0, 0},
      {"ldmfd sp!, {r4, pc}", 0xE8BD8010, 0, false, 0, 0},
      {"ldrh r1, [r2]", 0xE1D210B0, 0, false, 0, 0},
      {"mul r0, r1, r2", 0xE0000291, 0, false, 0, 0},
      {"add r0, r0, r1", 0xE0800001, 0, false, 0, 0},
      {"b .", 0xEAFFFFFE, 0, false, 0, 0},
  };
  for (const StoreCase& c : cases) {
    const auto r = arm_store_range(c.insn, 0x100, c.cpsr, regs);
    EXPECT_EQ(r.has_value(), c.stores) << c.what;
    if (r && c.stores) {
      EXPECT_EQ(r->addr, c.addr) << c.what;
      EXPECT_EQ(r->len, c.len) << c.what;
    }
    if (c.stores) {
      EXPECT_TRUE(arm_may_store(c.insn)) << c.what;
    }
  }
}

TEST(ArmStoreRange, ThePcAsBaseReadsAsTheInstructionPlusEight) {
  const auto r = arm_store_range(0xE58F0010, 0x0C100000, 0, regs);  // str r0, [pc, #16]
  ASSERT_TRUE(r);
  EXPECT_EQ(r->addr, 0x0C100018u);
}

struct FrameCase {
  const char* what;
  std::vector<std::string> chunks;  // the bytes as they arrive
  std::vector<rsp::Incoming::Kind> kinds;
  std::vector<std::string> payloads;  // of the packets, in order
};

TEST(RspReader, FramesPacketsAcrossReads) {
  using K = rsp::Incoming::Kind;
  const FrameCase cases[] = {
      {"one packet", {"$g#67"}, {K::Packet}, {"g"}},
      {"split anywhere", {"$m0c1", "00000,4", "#", "8", "1"}, {K::Packet}, {"m0c100000,4"}},
      {"acks and the interrupt byte", {"+-\x03"}, {K::Ack, K::Nack, K::Interrupt}, {}},
      {"bad checksum", {"$g#68"}, {K::BadChecksum}, {}},
      {"upper-case checksum", {"$?#3F"}, {K::Packet}, {"?"}},
      {"noise before a packet", {"xyz$?#3f"}, {K::Packet}, {"?"}},
      {"a '$' restarts a broken packet", {"$m0$?#3f"}, {K::Packet}, {"?"}},
      {"too long", {"$" + std::string(20, 'a') + "#" + [] {
                      char b[4];
                      std::snprintf(b, sizeof b, "%02x", (20 * 'a') & 0xFF);
                      return std::string(b);
                    }()},
       {K::Oversized}, {}},
  };
  for (const FrameCase& c : cases) {
    rsp::Reader reader(16);
    std::vector<rsp::Incoming> out;
    for (const std::string& chunk : c.chunks) reader.feed(chunk, out);
    ASSERT_EQ(out.size(), c.kinds.size()) << c.what;
    std::size_t p = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].kind, c.kinds[i]) << c.what;
      if (out[i].kind == K::Packet) {
        EXPECT_EQ(out[i].payload, c.payloads.at(p++)) << c.what;
      }
    }
  }
}

TEST(RspFrame, EscapesTheReservedBytes) {
  EXPECT_EQ(rsp::frame("OK"), "$OK#9a");
  EXPECT_EQ(rsp::frame("a#b"), "$a}\x03" "b#" + [] {
              char b[4];
              std::snprintf(b, sizeof b, "%02x", ('a' + '}' + 0x03 + 'b') & 0xFF);
              return std::string(b);
            }());
  EXPECT_EQ(rsp::unescape_binary("}\x03}]"), std::string("#}"));
  EXPECT_FALSE(rsp::unescape_binary("ab}"));
}

}  // namespace
}  // namespace s3cev40
