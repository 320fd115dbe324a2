// The piece of the debugger that needs no board: the framing of the remote
// protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/debug/rsp.hpp"

namespace s3cev40 {
namespace {

// Byte chunks go through one rsp::Reader per case, and the events it appends are compared by kind
// and, for packets, by payload. The second test covers the outgoing direction, framing with
// escapes and checksum, and then the unescaping of binary data.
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
      {"too long",
       {"$" + std::string(20, 'a') + "#" +
        [] {
          char b[4];
          // The checksum is right (20 * 0x61 = 0x794, so "94"), which leaves length as the only
          // reason to reject the packet.
          std::snprintf(b, sizeof b, "%02x", (20 * 'a') & 0xFF);
          return std::string(b);
        }()},
       {K::Oversized},
       {}},
  };
  for (const FrameCase& c : cases) {
    // The limit of 16 lies between the longest accepted payload here (11) and the 20 of the
    // oversized case.
    rsp::Reader reader(16);
    std::vector<rsp::Incoming> out;
    for (const std::string& chunk : c.chunks) reader.feed(chunk, out);
    // Stops on a mismatch, since the loop below indexes c.kinds by out's size.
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
  // '#' goes out as '}' and 0x23 ^ 0x20 = 0x03, and the checksum covers the escaped bytes: 0x143,
  // so "43". The literal is split because \x would also take the 'b' as a hex digit.
  EXPECT_EQ(
      rsp::frame("a#b"),
      "$a}\x03"
      "b#" +
          [] {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", ('a' + '}' + 0x03 + 'b') & 0xFF);
            return std::string(b);
          }());
  EXPECT_EQ(rsp::unescape_binary("}\x03}]"), std::string("#}"));
  // A final '}' has no byte after it to decode, so there is no result.
  EXPECT_FALSE(rsp::unescape_binary("ab}"));
}

}  // namespace
}  // namespace s3cev40
