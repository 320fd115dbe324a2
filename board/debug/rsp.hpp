// The framing of GDB's remote serial protocol: "$payload#cs" packets with a
// two-digit hexadecimal checksum, "+"/"-" acknowledgements, and the 0x03 byte
// that interrupts a running target. Pure byte handling, no sockets.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace s3cev40::rsp {

// What the byte stream from the debugger brings, in order.
struct Incoming {
  enum Kind {
    Packet,       // a well-formed packet: `payload` holds it (escapes left as sent)
    BadChecksum,  // a packet whose checksum does not match: answer "-"
    Oversized,    // a packet longer than the limit, dropped whole: answer with an error
    Interrupt,    // the 0x03 byte outside a packet
    Ack,          // "+"
    Nack,         // "-": resend the last packet
  } kind;
  std::string payload;
};

class Reader {
 public:
  explicit Reader(std::size_t max_payload) : max_(max_payload) {}
  // Feeds bytes; complete items are appended to `out`. Bytes outside packets
  // other than "+", "-" and 0x03 are ignored.
  void feed(std::string_view bytes, std::vector<Incoming>& out);
  // True while a packet has started but not ended.
  bool in_packet() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Payload, Check1, Check2 };
  std::size_t max_;
  State state_ = State::Idle;
  std::string payload_;
  bool overflow_ = false;
  std::uint8_t sum_ = 0;
  int check_ = 0;
  bool check_ok_ = true;
};

// "$payload#cs", escaping the bytes the protocol reserves ('#', '$', '}', '*').
std::string frame(std::string_view payload);

// Hexadecimal helpers: two lower-case digits per byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t* data, std::size_t len);
std::optional<std::string> from_hex(std::string_view hex);
// A 32-bit value as eight hexadecimal digits in target (little-endian) order.
std::string le32_hex(std::uint32_t v);
std::optional<std::uint32_t> parse_le32_hex(std::string_view hex);
// A plain hexadecimal number ("1c100000"); nullopt if empty, not hex, or too large.
std::optional<std::uint64_t> parse_hex_number(std::string_view hex, std::uint64_t max);
// Undoes the "}" escapes of binary data (X packets); nullopt if it ends inside an escape.
std::optional<std::string> unescape_binary(std::string_view data);

}  // namespace s3cev40::rsp
