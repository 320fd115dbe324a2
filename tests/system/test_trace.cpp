// Traces of a run: --trace-io names every register access in order, and
// --crash-report shows where the firmware went wrong when it reaches its
// fatal-error path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/loader.hpp"
#include "common/command.hpp"
#include "system/child_process.hpp"

namespace s3cev40::testing {
namespace {

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";

TEST(Trace, IoTraceNamesEveryRegisterAccessInTimeOrder) {
  const std::string file = ::testing::TempDir() + "io-" + std::to_string(::getpid()) + ".txt";
  const auto r =
      run_command("timeout 120 " + board_run(kImage, "--no-stdin --for 20ms --trace-io " + quoted(file)));
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream in(slurp(file));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "# time_s rw address register value size pc");
  // sys_init's first writes, in its order: WTCON, INTMSK, LOCKTIME, PLLCON
  // (after the boot ROM's, made from its own addresses).
  const char* const first[] = {
      "W 0x01D30000 watchdog.WTCON 0x00000000 4", "W 0x01E0000C intc.INTMSK 0xFFFFFFFF 4",
      "W 0x01D8000C clock.LOCKTIME 0x00000FFF 4", "W 0x01D80000 clock.PLLCON 0x00038021 4"};
  const std::regex row(
      R"(([0-9]+\.[0-9]{12}) ([RW]) (0x[0-9A-F]{8}) (\S+) (0x[0-9A-F]{8}) ([124]) (0x[0-9A-F]{8}))");
  double last = 0;
  int rows = 0;
  bool uart = false;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    const double t = std::stod(m[1]);
    EXPECT_GE(t, last) << line;
    last = t;
    if (std::stoul(m[7].str(), nullptr, 16) < 0x00200000) continue;
    if (rows < 4) {
      EXPECT_NE(line.find(first[rows]), std::string::npos) << line;
    }
    if (m[4] == "uart0.UTXH") uart = true;
    ++rows;
  }
  EXPECT_GT(rows, 100);
  EXPECT_TRUE(uart) << "the banner's characters are UTXH writes";
}

// --trace-io-filter: only the keypad port and port G's data; the keypad's
// accesses named; each access stamped with its own instruction's PC and time.
TEST(Trace, AFilteredTraceHasTheKeypadScanInstructionByInstruction) {
  const std::string file = ::testing::TempDir() + "io-filter-" + std::to_string(::getpid()) + ".txt";
  const auto r =
      run_command("timeout 120 " +
                  board_run(kImage,
                            "--no-stdin --for 7s --type '15\\r6\\r24\\r12\\r0\\r0\\r' --key 0@6.5s "
                            "--trace-io " +
                                quoted(file) + " --trace-io-filter keypad --trace-io-filter 0x01D20044"));
  ASSERT_EQ(r.status, 0) << r.output;
  const ElfImage image = read_elf(kImage);
  const ElfSymbol scan = image.symbols.at("keypad_scan");
  std::istringstream in(slurp(file));
  std::string line;
  std::getline(in, line);
  const std::regex row(
      R"(([0-9]+\.[0-9]{12}) [RW] (0x[0-9A-F]{8}) (\S+) 0x[0-9A-F]{8} [124] (0x[0-9A-F]{8}))");
  std::vector<std::uint32_t> port_pcs;
  std::vector<std::string> times;
  int pdatg = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    if (m[3] == "gpio.PDATG") {
      ++pdatg;
      continue;
    }
    ASSERT_EQ(m[3], "keypad.PORT") << line;
    if (port_pcs.size() < 4) {
      port_pcs.push_back(static_cast<std::uint32_t>(std::stoul(m[4].str(), nullptr, 16)));
      times.push_back(m[1]);
    }
  }
  EXPECT_GT(pdatg, 0);
  ASSERT_EQ(port_pcs.size(), 4u) << "the first scan reads the four rows";
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(port_pcs[i], scan.addr);
    EXPECT_LT(port_pcs[i], scan.addr + scan.size);
    if (i) {
      EXPECT_GT(port_pcs[i], port_pcs[i - 1]) << "each read with its own instruction's PC";
      EXPECT_GT(times[i], times[i - 1]) << "and its own time";
    }
  }
  std::remove(file.c_str());
  // A filter names a block or addresses; anything else is refused before the run.
  for (const char* bad : {"nosuch", "0x10-0x1", "0xZZ", "uart0,intc"}) {
    const auto e = run_command(board_run(
        kImage, std::string("--no-stdin --for 1ms --trace-io /dev/null --trace-io-filter ") + quoted(bad)));
    EXPECT_EQ(e.status, 2) << bad << ": " << e.output;
    EXPECT_NE(e.output.find("--trace-io-filter"), std::string::npos) << e.output;
  }
}

// The pin waveform loads in sigrok (Debian's sigrok-cli, from scripts/setup.sh)
// with every one of its signals.
TEST(Trace, TheVcdLoadsInSigrokWithEverySignal) {
  const std::string file = ::testing::TempDir() + "pins-" + std::to_string(::getpid()) + ".vcd";
  const auto r = run_command("timeout 120 " + board_run(kImage, "--no-stdin --for 3s --vcd " + quoted(file)));
  ASSERT_EQ(r.status, 0) << r.output;
  const auto shown = run_command("timeout 60 sigrok-cli -I vcd -i " + quoted(file) + " --show");
  ASSERT_EQ(shown.status, 0) << shown.output;
  const std::string vcd = slurp(file);
  int vars = 0;
  for (std::size_t at = vcd.find("$var wire "); at != std::string::npos;
       at = vcd.find("$var wire ", at + 1)) {
    std::istringstream in(vcd.substr(at + 10));
    std::string width, id, name;
    in >> width >> id >> name;
    ++vars;
    EXPECT_EQ(width, "1") << name;
    EXPECT_NE(shown.output.find("- " + name + ": logic"), std::string::npos) << name << " in:\n"
                                                                             << shown.output;
  }
  EXPECT_EQ(vars, 14) << "the LEDs, L3, key-down and the eight segment bits";
  EXPECT_NE(shown.output.find("Channels: 14"), std::string::npos) << shown.output;
  EXPECT_NE(vcd.find("$timescale 1us $end"), std::string::npos);
  std::remove(file.c_str());
}

TEST(Trace, CrashReportShowsTheFaultAndTheInstructionsBeforeIt) {
  // An SWI instruction where mostrarLista starts: the menu's first drawing
  // takes the software interrupt, whose default handler is the fatal path.
  const std::uint32_t at = *read_elf(kImage).symbol("mostrarLista");
  const std::string swi = ::testing::TempDir() + "swi-" + std::to_string(::getpid()) + ".bin";
  std::ofstream(swi, std::ios::binary).write("\x00\x00\x00\xef", 4);
  char load[64];
  std::snprintf(load, sizeof load, "@0x%08X", at);
  const auto r = run_command(
      "timeout 120 " + board_run(kImage,
                                 "--no-stdin --crash-report --for 30s --type '15\\r6\\r24\\r12\\r0\\r0\\r' "
                                 "--load " +
                                     quoted(swi + load)));
  EXPECT_EQ(r.status, 3) << r.output;  // the fatal-error path ends the run
  char where[32];
  std::snprintf(where, sizeof where, "SWI at 0x%08X", at);
  EXPECT_NE(r.output.find("crash report: the firmware reached its fatal-error path after"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(where), std::string::npos) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("svc\\s+#0\\s+<mostrarLista>\\s+<-- SWI"))) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("bl\\s+#0x[0-9a-f]+\\s+<main\\+0x[0-9a-f]+>")))
      << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("cpsr 0x[0-9A-F]{8} \\(SVC mode, IRQ on, FIQ off")))
      << r.output;
  EXPECT_NE(r.output.find("ejecutando isr_SWI_dummy"), std::string::npos) << r.output;
}

// A port taken by a listening socket of the test's own, for as long as it lives.
struct BusyPort {
  int fd = -1, port = -1;
  BusyPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~BusyPort() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(Trace, CrashReportEndsWithTheSetupErrorOfAnotherOption) {
  // The crash report observes the core; a setup failing after it must still
  // end the run with that failure's message and status, not a signal.
  BusyPort busy;
  ASSERT_GT(busy.port, 0);
  struct Case {
    std::string options, message;
  } cases[] = {
      {"--audio-in /etc/passwd", "--audio-in: /etc/passwd: cannot read audio"},
      {"--audio /nonexistent-dir/out.wav", "/nonexistent-dir/out.wav"},
      {"--gdb " + std::to_string(busy.port) + " --gdb-start",
       "cannot listen on 127.0.0.1:" + std::to_string(busy.port)},
  };
  for (const Case& c : cases) {
    const auto r =
        run_command("timeout 120 " + board_run(kImage, "--no-stdin --crash-report --for 10ms " + c.options));
    EXPECT_EQ(r.status, 2) << c.options << ":\n" << r.output;  // -1 when it ended on a signal
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.options << ":\n" << r.output;
  }
}

}  // namespace
}  // namespace s3cev40::testing
