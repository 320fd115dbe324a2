/*
 * Splits the debugger's byte stream into packets and single-byte signals, and builds the packets
 * and hexadecimal text that go back. Reader is a state machine whose state outlives each feed(),
 * so a packet may arrive in any number of pieces. It hands payloads over with their escapes
 * intact, for unescape_binary() to undo where binary data is expected, while frame() escapes on
 * the way out. The parsing helpers return nullopt on malformed text instead of a partial value.
 */
#include "board/debug/rsp.hpp"

namespace s3cev40::rsp {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr char kDigits[] = "0123456789abcdef";
}  // namespace

void Reader::feed(std::string_view bytes, std::vector<Incoming>& out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          overflow_ = false;
          sum_ = 0;
        } else if (c == '+') {
          out.push_back({Incoming::Ack, {}});
        } else if (c == '-') {
          out.push_back({Incoming::Nack, {}});
        } else if (c == '\x03') {
          out.push_back({Incoming::Interrupt, {}});
        }
        break;
      case State::Payload:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          // A new packet inside a packet: the first one was broken; start again.
          payload_.clear();
          overflow_ = false;
          sum_ = 0;
        } else {
          // The sum runs modulo 256 over the bytes as sent, escapes included, and goes on over
          // bytes that no longer fit, so an oversized packet still has its checksum verified.
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          if (payload_.size() < max_)
            payload_.push_back(c);
          else
            overflow_ = true;
        }
        break;
      case State::Check1: {
        const int d = hex_digit(c);
        // A bad digit is only remembered here; the second character is consumed all the same, so
        // the reader is back in Idle after exactly two.
        check_ok_ = d >= 0;
        check_ = d < 0 ? 0 : d << 4;
        state_ = State::Check2;
        break;
      }
      case State::Check2: {
        const int d = hex_digit(c);
        check_ok_ = check_ok_ && d >= 0;
        state_ = State::Idle;
        // check_ok_ is tested first because d is -1 for a bad digit. A wrong checksum wins over an
        // overflow, as the length of a damaged packet means nothing.
        if (!check_ok_ || (check_ | d) != sum_) {
          out.push_back({Incoming::BadChecksum, {}});
        } else if (overflow_) {
          out.push_back({Incoming::Oversized, {}});
        } else {
          out.push_back({Incoming::Packet, std::move(payload_)});
        }
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        payload_.clear();
        break;
      }
    }
  }
}

// The checksum counts the escaped form, not the original byte. "OK" sums to 0x4F + 0x4B = 0x9A and
// becomes "$OK#9a"; a '#' (0x23) is sent as '}' followed by 0x03.
std::string frame(std::string_view payload) {
  std::string out = "$";
  std::uint8_t sum = 0;
  for (const char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out.push_back('}');
      sum = static_cast<std::uint8_t>(sum + '}');
      const char e = static_cast<char>(c ^ 0x20);
      out.push_back(e);
      sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(e));
    } else {
      out.push_back(c);
      sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
  }
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 15]);
  return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t len) {
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> from_hex(std::string_view hex) {
  // An odd length cannot be whole bytes; empty input is valid and gives an empty string.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string le32_hex(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return to_hex(b, 4);
}

std::optional<std::uint32_t> parse_le32_hex(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  std::uint32_t v = 0;
  // Starts from the last byte, the most significant one: "78563412" gives 0x12345678.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>((*bytes)[i]);
  return v;
}

std::optional<std::uint64_t> parse_hex_number(std::string_view hex, std::uint64_t max) {
  if (hex.empty() || hex.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : hex) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    // Testing before the shift keeps v from overflowing, and the test after it catches the last
    // digit. With max 0x18, "20" fails here at its second digit (2 > 1), while "1f" gets past and
    // fails below.
    if (v > (max >> 4)) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
    if (v > max) return std::nullopt;
  }
  return v;
}

std::optional<std::string> unescape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}') {
      // Steps over the '}' to the byte it escapes; a '}' at the very end has none.
      if (++i == data.size()) return std::nullopt;
      out.push_back(static_cast<char>(data[i] ^ 0x20));
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

}  // namespace s3cev40::rsp
