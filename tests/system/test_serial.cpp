// The serial console away from the terminal: `run --serial pty` and
// `--serial tcp:0`, with a client that reads the start-up banner and answers
// the first prompt of the date dialogue, as picocom or nc would; UART1 as a
// second port (`--serial1`), with a probe that echoes on it; `--console-rate`
// against a probe that reads late.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "common/command.hpp"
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

const std::string kEcho = S3CEV40_PROBES_DIR "/uart_echo.elf";

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SecondSerialPort, ATcpClientReadsUartOneAndIsEchoed) {
  Child board({S3CEV40_BINARY_DIR "/s3cev40", "run", kEcho, "--headless", "--no-sound", "--serial1", "tcp:0"},
              "serial1-tcp");
  const char* announced = "serial1 on 127.0.0.1:";
  ASSERT_TRUE(board.wait_err(announced, 20)) << board.err();
  std::smatch m;
  const std::string err = board.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex(std::string(announced) + "(\\d+)"))) << err;
  const int fd = connect_loopback(std::stoi(m[1]));
  ASSERT_GE(fd, 0) << "cannot connect to " << m[1];
  std::string got;
  EXPECT_TRUE(read_until(fd, got, "uart1 echo\r\n", 20)) << got;
  ASSERT_EQ(::write(fd, "ping", 4), 4);
  EXPECT_TRUE(read_until(fd, got, "uart1 echo\r\nping", 20)) << got;
  EXPECT_EQ(board.out().find("uart1"), std::string::npos) << "UART1 is not the console: " << board.out();
  ::close(fd);
}

TEST(SecondSerialPort, OutputToAFileOrStandardOutput) {
  const std::string dir = ::testing::TempDir() + "serial1-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/uart1.txt";
  CommandResult r =
      run_command("timeout 60 " + board_run(kEcho, "--no-stdin --for 50ms --serial1 file:" + quoted(path)));
  EXPECT_EQ(r.status, 0) << r.output;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "uart1 echo\r\n");
  EXPECT_EQ(r.output.find("uart1"), std::string::npos) << r.output;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "uart1.txt") << "no temporary left beside it";

  r = run_command("timeout 60 " + board_run(kEcho, "--no-stdin --for 50ms --serial1 stdout"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("uart1 echo\r\n"), std::string::npos) << r.output;
  std::filesystem::remove_all(dir);
}

// Bytes typed at the start, read only after a while by a probe that echoes
// them and a '!' for each overrun it sees.
TEST(ConsoleRate, AtTheLineRateASlowReaderLosesBytes) {
  struct Case {
    const char* option;
    const char* echoed;
  } cases[] = {
      {"", "abcdef"},
      {"--console-rate instant", "abcdef"},
      {"--console-rate line", "!a"},
  };
  for (const Case& c : cases) {
    const CommandResult r =
        run_command("timeout 60 " + board_run(S3CEV40_PROBES_DIR "/uart_slow_reader.elf",
                                              std::string("--no-stdin --for 1s --type abcdef ") + c.option));
    EXPECT_EQ(r.status, 0) << c.option << ":\n" << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.echoed) << c.option << ":\n" << r.output;
  }
}

// UART1's terminal at a fixed line: at the probe's 62500 baud 8N1 the banner
// comes whole; at twice the rate it is garbage; a 7E1 terminal takes the
// 8N1 bit 7 (0 in ASCII) for its parity bit and shows the text; the board
// says both lines would not do.
TEST(SerialLine, AFixedTerminalLineShowsWhatTheBoardWouldShow) {
  struct Case {
    const char* options;
    bool whole;
    const char* said;  // nullptr: nothing
  } cases[] = {
      {"", true, nullptr},
      {"--serial1-line auto", true, nullptr},
      {"--serial1-line 62500", true, nullptr},
      {"--serial1-line 62500,8n1", true, nullptr},
      {"--serial1-line 125000", false, "UART1 runs at 62500 baud 8N1, the terminal at 125000 8N1"},
      {"--serial1-line 62500,7E1", true, "UART1 runs at 62500 baud 8N1, the terminal at 62500 7E1"},
      {"--serial-line 9600", true, nullptr},  // UART0's terminal: UART1 as before
  };
  for (const Case& c : cases) {
    const CommandResult r = run_command(
        "timeout 60 " + board_run(kEcho, std::string("--no-stdin --for 50ms --serial1 stdout ") + c.options));
    EXPECT_EQ(r.status, 0) << c.options << ":\n" << r.output;
    EXPECT_EQ(r.output.find("uart1 echo\r\n") != std::string::npos, c.whole) << c.options << ":\n"
                                                                             << r.output;
    if (c.said) {
      EXPECT_NE(r.output.find(c.said), std::string::npos) << c.options << ":\n" << r.output;
    } else {
      EXPECT_EQ(r.output.find("runs at"), std::string::npos) << c.options << ":\n" << r.output;
    }
  }
}

TEST(SecondSerialPort, BadPortsAndRatesAreRefused) {
  struct Case {
    std::string options;
    std::string message;
  } cases[] = {
      {"--serial1 stdio", "--serial1: expected pty, tcp:PORT, stdout or file:PATH, got 'stdio'"},
      {"--serial1 tcp:x", "--serial1: not a port: 'x'"},
      {"--serial1 file:", "--serial1: an empty file name"},
      {"--serial1 file:/nonexistent/dir/out.txt", "no directory /nonexistent/dir"},
      {"--serial file:x", "--serial: expected stdio, pty or tcp:PORT, got 'file:x'"},
      {"--console-rate fast", "--console-rate: fast not in {line,instant}"},
      {"--serial-line fast", "--serial-line: expected auto or RATE[,FORMAT]"},
      {"--serial-line 0", "--serial-line: expected auto or RATE[,FORMAT]"},
      {"--serial-line -9600", "--serial-line: expected auto or RATE[,FORMAT]"},
      {"--serial1-line 9600,8X1", "--serial1-line: not a frame format: '8X1'"},
      {"--serial1-line 9600,", "--serial1-line: not a frame format: ''"},
      {"--serial1-line 9600,9N1", "--serial1-line: not a frame format: '9N1'"},
  };
  for (const Case& c : cases) {
    const CommandResult r =
        run_command("timeout 60 " + board_run(kEcho, "--no-stdin --for 10ms " + c.options));
    EXPECT_EQ(r.status, 2) << c.options << ":\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.options << ":\n" << r.output;
  }
}

}  // namespace
}  // namespace s3cev40::testing
