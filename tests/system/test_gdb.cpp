// The debugger stub as a user meets it: gdb-multiarch in batch mode against
// `s3cev40 run IMAGE --gdb 0`, with the image's symbols; and a raw socket
// client sending broken packets. Every wait is bounded; ports are chosen by
// the stub and read from its output.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "board/debug/gdb_server.hpp"
#include "board/loader.hpp"
#include "system/child_process.hpp"
#include "system/raw_client.hpp"

namespace s3cev40::testing {
namespace {

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";
const std::string kBoard = S3CEV40_BINARY_DIR "/s3cev40";
// The answers of the jukebox's date dialogue, typed at start.
const std::string kAnswers = "15\\r6\\r24\\r12\\r0\\r0\\r";

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

std::uint32_t symbol(const std::string& name) { return *read_elf(kImage).symbol(name); }

class GdbStub : public ::testing::Test {
 protected:
  // The board with its stub on a free port, waiting for the debugger.
  void start_board(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kBoard,       "run",        kImage,  "--headless",
                                     "--no-sound", "--no-stdin", "--gdb", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    board = std::make_unique<Child>(argv, "gdb-board");
    port = board->port_after("listening on 127.0.0.1:", 20);
    ASSERT_GT(port, 0) << board->err();
  }

  // gdb-multiarch in batch mode with the image, connected to the stub, then `commands`.
  std::string gdb(const std::vector<std::string>& commands, double seconds = 90,
                  const std::vector<std::string>& before_connect = {}) {
    std::vector<std::string> argv = {"gdb-multiarch",      "-nx", "-batch",         kImage, "-ex",
                                     "set pagination off", "-ex", "set confirm off"};
    for (const std::string& c : before_connect) argv.insert(argv.end(), {"-ex", c});
    argv.insert(argv.end(), {"-ex", "target remote 127.0.0.1:" + std::to_string(port)});
    for (const std::string& c : commands) {
      if (c.rfind("source ", 0) == 0)
        argv.insert(argv.end(), {"-x", c.substr(7)});
      else
        argv.insert(argv.end(), {"-ex", c});
    }
    Child g(argv, "gdb");
    EXPECT_NE(g.wait(seconds), -1) << "gdb did not finish:\n" << g.out() << g.err();
    return g.out() + g.err();
  }

  std::unique_ptr<Child> board;
  int port = -1;
};

// A value gdb printed for `p/x EXPR` as the N-th ($N) value.
std::string printed(const std::string& out, int n) {
  std::smatch m;
  if (std::regex_search(out, m, std::regex("\\$" + std::to_string(n) + " = (0x[0-9a-f]+|-?[0-9]+)")))
    return m[1];
  return "(none)";
}

TEST_F(GdbStub, LoadBreakAtMainRegistersMemoryAndSteps) {
  start_board();
  const std::string out = gdb({
      "load",
      "monitor reset",  // through the boot ROM again: it sets the stacks
      "break main",
      "continue",
      "p/x $pc",           // $1
      "p/x $cpsr & 0x1f",  // $2: supervisor mode
      "set $r4 = 0x1234abcd",
      "p/x $r4",  // $3
      "set *(unsigned int *) 0x0C300000 = 0xcafef00d",
      "p/x *(unsigned int *) 0x0C300000",  // $4
      "p/x *(unsigned int *) 0x01D30000",  // $5: WTCON through the bus: on at reset
      "stepi",
      "p/x $pc",  // $6: main's second instruction
      "next",
      "next",  // over sys_init and uart0_init: the banner goes out
      "info line *$pc",
      "detach",
  });
  EXPECT_EQ(
      printed(out, 1), "0x" +
                           [] {
                             char b[16];
                             std::snprintf(b, sizeof b, "%x", symbol("main"));
                             return std::string(b);
                           }())
      << out;
  EXPECT_EQ(printed(out, 2), "0x13") << out;
  EXPECT_EQ(printed(out, 3), "0x1234abcd") << out;
  EXPECT_EQ(printed(out, 4), "0xcafef00d") << out;
  EXPECT_EQ(printed(out, 5), "0x8021") << out;  // watchdog on, as the chip leaves reset
  char second[16];
  std::snprintf(second, sizeof second, "0x%x", symbol("main") + 4);
  EXPECT_EQ(printed(out, 6), second) << out;
  EXPECT_TRUE(contains(out, "Breakpoint 1, main ()")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Line [0-9]+ of \"[^\"]*proyecto.cpp\""))) << out;
  EXPECT_TRUE(board->wait_out("Tarn Firmware 0.01", 10)) << board->out();
  EXPECT_TRUE(board->wait_err("debugger detached", 10)) << board->err();
}

TEST_F(GdbStub, BreakpointInTheTickHandlerAndWatchpointOnGlobal) {
  start_board({"--media", kMedia, "--type", kAnswers, "--key", "2@8s"});
  const std::string out = gdb({
      "break mostrarLista",
      "continue",  // the clock handler has run by now
      "delete",
      "break isr_tick",
      "continue",          // a breakpoint set after its code ran
      "p/x $cpsr & 0x1f",  // $1: IRQ mode
      "monitor time",
      "delete",
      "watch global",
      "continue",  // key 2 at 8 s: isr_keypad stores 2
      "info symbol $pc",
      "p global",  // $2
      "delete",
      "detach",
  });
  EXPECT_TRUE(contains(out, "Breakpoint 1, mostrarLista ()")) << out;
  EXPECT_TRUE(contains(out, "Breakpoint 2, isr_tick ()")) << out;
  EXPECT_EQ(printed(out, 1), "0x12") << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 10\\s+New value = 2"))) << out;
  EXPECT_TRUE(contains(out, "isr_keypad")) << out;
  EXPECT_EQ(printed(out, 2), "2") << out;
}

// In an interrupt handler, or in a function it calls, a backtrace ends at
// the handler (its frame is marked outermost in the image's unwind
// information); after monitor reset, with tools/gdb/s3cev40.gdb, the
// registers shown are the reset ones.
TEST_F(GdbStub, BacktraceInAHandlerEndsAndMonitorResetShowsTheNewRegisters) {
  start_board({"--media", kMedia, "--type", kAnswers});
  const std::string out = gdb(
      {
          "source " S3CEV40_SOURCE_DIR "/tools/gdb/s3cev40.gdb",
          "break rtc_gettime",
          "continue",
          "bt",
          "delete",
          "p/x $pc",  // $1: in rtc_gettime
          "monitor reset",
          "p/x $pc",           // $2: the reset vector
          "p/x $cpsr & 0x1f",  // $3: SVC mode
          "detach",
      },
      60);
  EXPECT_TRUE(
      std::regex_search(out, std::regex("#0  rtc_gettime \\([^\n]*\n#1  0x[0-9a-f]+ in isr_tick \\(\\)")))
      << out;
  EXPECT_FALSE(contains(out, "#2 ")) << "the backtrace ends at the handler:\n" << out;
  EXPECT_NE(printed(out, 1), "0x0") << out;
  EXPECT_EQ(printed(out, 2), "0x0") << out;
  EXPECT_EQ(printed(out, 3), "0x13") << out;
}

TEST_F(GdbStub, InterruptARunningTargetThenDetach) {
  start_board();
  Child g({"gdb-multiarch", "-nx", "-batch", kImage, "-ex", "set pagination off", "-ex",
           "target remote 127.0.0.1:" + std::to_string(port), "-ex", "continue", "-ex", "info symbol $pc",
           "-ex", "detach"},
          "gdb-interrupt");
  // Running: the firmware has printed its first prompt and waits for an answer.
  ASSERT_TRUE(board->wait_out("  - Dia: ", 30)) << board->out() << board->err();
  g.signal(SIGINT);  // what Ctrl-C in gdb does: gdb sends the interrupt byte
  ASSERT_NE(g.wait(30), -1) << g.out() << g.err();
  const std::string out = g.out() + g.err();
  EXPECT_TRUE(contains(out, "Program received signal SIGINT")) << out;
  EXPECT_TRUE(contains(out, "uart0_get")) << out;  // waiting in the console driver
  EXPECT_TRUE(board->wait_err("debugger detached", 10)) << board->err();
  EXPECT_TRUE(board->running());  // the board runs on after the debugger left
}

TEST_F(GdbStub, TheLoadScriptPlacesTheMediaAndStartsMain) {
  start_board({"--type", kAnswers});
  const std::string script = S3CEV40_SOURCE_DIR "/tools/gdb/load-jukebox.gdb";
  const std::string out =
      gdb({"source " + script, "info symbol $pc", "x/4xw 0x0C600000 + 320000", "x/2xb 0x0C220000", "detach"},
          90, {"set $media = \"" + kMedia + "\"", "break mostrarLista"});
  EXPECT_TRUE(contains(out, "Breakpoint 1, mostrarLista ()")) << out;
  // The words gdb shows are the song file's bytes at that offset.
  const std::string song = slurp(kMedia + "/varo.raw");
  ASSERT_EQ(song.size(), 640000u);
  char expect[80];
  auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(
        static_cast<std::uint8_t>(song[at]) | static_cast<std::uint8_t>(song[at + 1]) << 8 |
        static_cast<std::uint8_t>(song[at + 2]) << 16 |
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(song[at + 3])) << 24);
  };
  std::snprintf(expect, sizeof expect, "0x%08x\t0x%08x\t0x%08x\t0x%08x", word(320000), word(320004),
                word(320008), word(320012));
  EXPECT_TRUE(contains(out, expect)) << expect << "\n" << out;
  EXPECT_TRUE(contains(out, "0xc220000:\t0x42\t0x4d")) << out;  // a picture: "BM"
}

// Reverse execution: reverse-stepi back to the previous PC, registers and
// memory; reverse-continue back to the hit of a breakpoint in the tick
// handler stepped away from (the same time, instructions and cycles), then
// forward to the next; at the start of history gdb's message.
TEST_F(GdbStub, ReverseStepiAndReverseContinueToTheTickHandler) {
  start_board({"--media", kMedia, "--type", kAnswers});
  const std::string out = gdb({
      "break isr_tick",
      "continue",
      "continue",
      "monitor time",  // the second hit
      "stepi",
      "p/x $pc",                   // $1
      "p/x $sp",                   // $2
      "p/x *(unsigned int *)$sp",  // $3
      "stepi",
      "stepi",
      "reverse-stepi",
      "reverse-stepi",
      "p/x $pc",                   // $4 = $1
      "p/x $sp",                   // $5 = $2
      "p/x *(unsigned int *)$sp",  // $6 = $3
      "reverse-continue",          // back to the hit
      "monitor time",
      "continue",  // forward: the next one
      "monitor time",
      "delete",
      "reverse-continue",  // no point: back to the start
      "p/x $pc",           // $7
      "reverse-stepi",
      "detach",
  });
  EXPECT_EQ(printed(out, 4), printed(out, 1)) << out;
  EXPECT_EQ(printed(out, 5), printed(out, 2)) << out;
  EXPECT_EQ(printed(out, 6), printed(out, 3)) << out;
  std::smatch m;
  std::vector<std::string> times;
  for (std::string rest = out;
       std::regex_search(rest, m, std::regex("virtual time ([0-9.]+s, [0-9]+ instructions, [0-9]+ cycles)"));
       rest = m.suffix())
    times.push_back(m[1]);
  ASSERT_EQ(times.size(), 3u) << out;
  EXPECT_EQ(times[1], times[0]) << "back to the hit stepped away from, exactly:\n" << out;
  EXPECT_NE(times[2], times[0]) << "forward: the next tick:\n" << out;
  int hits = 0;
  for (std::size_t at = out.find("Breakpoint 1, isr_tick ()"); at != std::string::npos;
       at = out.find("Breakpoint 1, isr_tick ()", at + 1))
    ++hits;
  EXPECT_GE(hits, 4) << "two forward, one back, one forward:\n" << out;
  EXPECT_EQ(printed(out, 7), "0x0") << "the start of history: the reset vector\n" << out;
  EXPECT_TRUE(contains(out, "No more reverse-execution history.")) << out;
}

// A watchpoint on a global that the keypad's handler writes, a key press,
// then reverse-continue: the store in isr_keypad, gdb showing the change.
TEST_F(GdbStub, ReverseContinueWithAWatchpointFindsTheKeypadHandlersStore) {
  start_board({"--media", kMedia, "--type", kAnswers, "--key", "2@8s"});
  const std::string out = gdb({
      "break isr_tick",
      "continue",
      "continue",
      "continue",
      "continue",
      "continue",
      "continue",  // 9.7 s: after the key
      "delete",
      "p global",  // $1
      "watch global",
      "reverse-continue",
      "x/i $pc",
      "p global",  // $2
      "stepi",
      "p global",  // $3: the value stored
      "delete",
      "detach",
  });
  EXPECT_EQ(printed(out, 1), "2") << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 2\\s+New value = 10"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("=> 0x[0-9a-f]+ <isr_keypad\\(\\)\\+[0-9]+>:\\s+strh")))
      << out;
  EXPECT_EQ(printed(out, 2), "10") << out;
  EXPECT_EQ(printed(out, 3), "2") << out;
}

// ---------------------------------------------------------------- raw protocol

std::string framed(const std::string& payload) {
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<unsigned char>(c);
  char cs[4];
  std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
  return "$" + payload + "#" + cs;
}

using Raw = testing::RawClient;

TEST_F(GdbStub, MalformedPacketsAreAnsweredWithoutACrash) {
  start_board();
  Raw c(port);
  ASSERT_TRUE(c.connected());
  const std::string big(GdbServer::kMaxPacket, 'a');
  struct Case {
    const char* what;
    std::string sent;
    std::string reply;  // what the stub answers, exactly
  };
  const Case cases[] = {
      {"bad checksum", "$g#00", "-"},
      {"checksum not hexadecimal", "$g#zz", "-"},
      {"oversized packet", framed("m" + big), "+" + framed("E01")},
      {"read: address not hex", framed("mzz,4"), "+" + framed("E01")},
      {"read: no length", framed("m0c100000"), "+" + framed("E01")},
      {"read: length beyond 32 bits", framed("m0c100000,1ffffffff"), "+" + framed("E01")},
      {"read where nothing is", framed("m40000000,4"), "+" + framed("E01")},
      {"write: bad hex data", framed("M0c300000,2:zzzz"), "+" + framed("E01")},
      {"write: length and data differ", framed("M0c300000,4:00"), "+" + framed("E01")},
      {"write to the boot ROM", framed("M00000000,4:00000000"), "+" + framed("E01")},
      {"binary write ending in an escape", framed("X0c300000,1:}"), "+" + framed("E01")},
      {"register that does not exist", framed("p99"), "+" + framed("E01")},
      {"register value too short", framed("Pf=1234"), "+" + framed("E01")},
      {"CPSR with a mode the core lacks", framed("P19=d6000000"), "+" + framed("E01")},
      {"CPSR with mode 0x18", framed("P19=18000000"), "+" + framed("E01")},
      {"all registers, too few", framed("G0000"), "+" + framed("E01")},
      {"breakpoint without a kind", framed("Z0,0c100000"), "+" + framed("E01")},
      {"breakpoint of an odd kind", framed("Z0,0c100000,7"), "+" + framed("E01")},
      {"watchpoint of length 0", framed("Z2,0c300000,0"), "+" + framed("E01")},
      {"access watchpoint", framed("Z4,0c300000,4"), "+" + framed("OK")},
      {"a kind of point that does not exist", framed("Z5,0c300000,4"), "+" + framed("")},
      {"unknown packet", framed("!@%^"), "+" + framed("")},
      {"empty packet", framed(""), "+" + framed("")},
      {"description of another annex", framed("qXfer:features:read:other.xml:0,100"), "+" + framed("E00")},
      {"resume with a bad vCont", framed("vCont;x"), "+" + framed("E01")},
      {"monitor command not hex", framed("qRcmd,zz"), "+" + framed("E01")},
  };
  for (const Case& k : cases) {
    c.send(k.sent);
    EXPECT_EQ(c.reply(), k.reply) << k.what;
  }
  // Garbage between packets is ignored; a packet broken by a new '$' restarts.
  c.send("noise" + std::string("$m0c1") + framed("?"));
  EXPECT_EQ(c.reply().substr(0, 5), "+$T05") << "after noise";
  // Still serving: the stop reason, then a read of main's first word.
  c.send(framed("m0c100000,4"));
  const std::string r = c.reply();
  EXPECT_TRUE(std::regex_match(r, std::regex("\\+\\$[0-9a-f]{8}#[0-9a-f]{2}"))) << r;
  EXPECT_TRUE(board->running());
}

TEST_F(GdbStub, ASecondDebuggerIsRefusedAndKillEndsTheRun) {
  start_board();
  Raw first(port);
  ASSERT_TRUE(first.connected());
  first.send(framed("?"));
  EXPECT_EQ(first.reply().substr(0, 5), "+$T05");
  Raw second(port);
  EXPECT_TRUE(second.closed_by_peer(5)) << "a second debugger was let in";
  first.send(framed("qSupported:swbreak+"));
  EXPECT_TRUE(contains(first.reply(), "PacketSize=")) << "the first one lost its connection";
  first.send(framed("k"));
  EXPECT_EQ(board->wait(20), 0) << board->err();
}

}  // namespace
}  // namespace s3cev40::testing
