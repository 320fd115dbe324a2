// The serial console away from the terminal: `run --serial pty` and
// `--serial tcp:0`, with a client that reads the start-up banner and answers
// the first prompt of the date dialogue, as picocom or nc would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "system/child_process.hpp"

namespace s3cev40::testing {
namespace {

struct Front {
  const char* name;
  const char* option;
  const char* announced;  // what the board prints before the path or port
};

void PrintTo(const Front& f, std::ostream* os) { *os << f.option; }

class SerialConsole : public ::testing::TestWithParam<Front> {};

// Reads from `fd` until `text` has arrived (true) or `seconds` have passed.
bool read_until(int fd, std::string& got, const std::string& text, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.find(text) != std::string::npos;
}

TEST_P(SerialConsole, AClientReadsTheBannerAndAnswers) {
  const Front& f = GetParam();
  Child board({S3CEV40_BINARY_DIR "/s3cev40", "run", S3CEV40_FIRMWARE_DIR "/proyecto.elf", "--headless",
               "--no-sound", "--serial", f.option},
              std::string("serial-") + f.name);
  ASSERT_TRUE(board.wait_err(f.announced, 20)) << board.err();
  std::smatch m;
  const std::string err = board.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex(std::string(f.announced) + "(\\S+)"))) << err;
  const std::string where = m[1];

  int fd = -1;
  if (where.rfind("/dev/", 0) == 0) {
    fd = ::open(where.c_str(), O_RDWR | O_NOCTTY);
  } else {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(where)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ASSERT_GE(fd, 0) << "cannot open " << where;
  std::string got;
  EXPECT_TRUE(read_until(fd, got, "Tarn Firmware 0.01", 20)) << got;
  EXPECT_TRUE(read_until(fd, got, "  - Dia: ", 20)) << got;
  ASSERT_EQ(::write(fd, "15\r", 3), 3);
  EXPECT_TRUE(read_until(fd, got, "15\r  - Mes: ", 20)) << got;  // the echo, then the next question
  // Nothing of the console went to the board's own standard output.
  EXPECT_EQ(board.out().find("Tarn"), std::string::npos) << board.out();
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Fronts, SerialConsole,
                         ::testing::Values(Front{"pty", "pty", "serial console on "},
                                           Front{"tcp", "tcp:0", "serial console on 127.0.0.1:"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3cev40::testing
