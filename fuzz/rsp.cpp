// The debugger's byte stream: framing (rsp::Reader) and every packet it yields
// handed to the stub's packet handler on a powered board, as the stub does.
#include <memory>
#include <vector>

#include "board/board.hpp"
#include "board/debug/gdb_server.hpp"
#include "board/debug/rsp.hpp"
#include "fuzz/fuzz_input.hpp"

using namespace s3cev40;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One board for the whole run: building one per input would dominate.
  static Board* board = [] {
    auto* b = new Board();
    b->power_on();
    return b;
  }();
  rsp::Reader reader(GdbServer::kMaxPacket);
  std::vector<rsp::Incoming> items;
  reader.feed(fuzz::text(data, size), items);
  GdbServer server(*board);
  for (const auto& item : items) {
    if (item.kind != rsp::Incoming::Packet) continue;
    if (item.payload.size() > GdbServer::kMaxPacket) std::abort();
    const GdbServer::Reply reply = server.handle(item.payload);
    if (reply.send) (void)rsp::frame(reply.payload);
  }
  server.forget_points();
  // The helpers on the raw bytes as well.
  const std::string s = fuzz::text(data, size);
  (void)rsp::from_hex(s);
  (void)rsp::parse_le32_hex(s);
  (void)rsp::parse_hex_number(s, 0xffffffffu);
  if (const auto raw = rsp::unescape_binary(s)) (void)rsp::to_hex(*raw);
  return 0;
}
