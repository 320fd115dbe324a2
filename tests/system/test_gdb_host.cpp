// The debugger stub as the host sees it: the run ends on Ctrl-C or SIGTERM
// whatever the debugger is doing, and the stub listens on loopback or on a
// Unix socket of the user's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "system/child_process.hpp"
#include "system/raw_client.hpp"

namespace s3cev40::testing {
namespace {

const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kBoard = S3CEV40_BINARY_DIR "/s3cev40";

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// A debugger's connection speaking raw packets, over TCP or a Unix socket.
using Raw = testing::RawClient;

// The options in `extra` go after the fixed ones, so each test adds its own `--gdb` argument. The
// first element is the program itself, as in any argv.
std::vector<std::string> board_argv(const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {kBoard,       "run",        kImage,    "--headless",
                                   "--no-sound", "--no-stdin", "--speed", "fast"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// Ctrl-C or SIGTERM ends the run at once, with status 130, whether the board
// waits for its debugger, is held halted by it, or runs under it.
TEST(GdbHost, ASignalEndsTheRunWhateverTheDebuggerDoes) {
  // The state the board must have reached when the signal arrives. Each case starts a new board,
  // since the signal ends it.
  enum class State { Awaited, HaltedAtStart, HaltedMidRun, Running };
  struct Case {
    const char* name;
    State state;
    int sig;
  } cases[] = {
      {"awaited, SIGINT", State::Awaited, SIGINT},
      {"awaited, SIGTERM", State::Awaited, SIGTERM},
      {"halted at start, SIGINT", State::HaltedAtStart, SIGINT},
      {"halted at start, SIGTERM", State::HaltedAtStart, SIGTERM},
      {"halted mid-run, SIGINT", State::HaltedMidRun, SIGINT},
      {"running, SIGTERM", State::Running, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra = {"--gdb", "0"};
    // Without this option the board waits for its debugger, which the Awaited case relies on.
    if (c.state == State::HaltedMidRun || c.state == State::Running) extra.push_back("--gdb-start");
    Child board(board_argv(extra), "gdb-signal");
    const int port = board.port_after("listening on 127.0.0.1:", 20);
    ASSERT_GT(port, 0) << board.err();
    // Declared outside the branch below so that the connection stays open while the signal is sent
    // and the last reply is read. It stays null in the Awaited case.
    std::unique_ptr<Raw> gdb;
    if (c.state != State::Awaited) {
      gdb = std::make_unique<Raw>(port);
      ASSERT_TRUE(gdb->connected());
      ASSERT_TRUE(board.wait_err("debugger attached", 10)) << board.err();
      // A packet is `$`, the payload, `#` and the payload's byte sum modulo 256 in two hex digits.
      // Here the payload is the single character `?`, 0x3f.
      gdb->send("$?#3f");
      EXPECT_TRUE(contains(gdb->reply(), "$T05")) << board.err();
      if (c.state == State::Running) {
        // The leading `+` acknowledges the stop reply just read. A continue packet gets its stop
        // reply only when the target stops, so there is none to wait for here, and a short pause
        // stands in for it.
        gdb->send("+$c#63");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stub takes it and runs on
        ASSERT_TRUE(board.running());
      }
    } else {
      // Waiting for this message keeps the signal from landing during start-up, before the state
      // under test is reached.
      ASSERT_TRUE(board.wait_err("waiting for the debugger", 10)) << board.err();
    }
    board.signal(c.sig);
    // 130 is 128 + 2, the number of SIGINT, and it is expected for SIGTERM too.
    EXPECT_EQ(board.wait(10), 130) << board.err();
    if (c.state == State::HaltedAtStart || c.state == State::HaltedMidRun) {
      EXPECT_TRUE(contains(board.err(), "interrupted while the debugger held the board")) << board.err();
    }
    if (c.state == State::Running) {
      const std::string last = gdb->reply();
      // `W` reports an exit with its status in hex: 0x82 is 130, the status checked above.
      EXPECT_TRUE(contains(last, "$W82#")) << "the debugger learns it ended: " << last;
    }
  }
}

// A Unix socket bound at `path` and closed: what a killed run leaves behind.
void leave_stale_socket(const std::string& path) {
  // Binding creates the socket's file and closing the descriptor does not remove it, so the path
  // remains with nobody listening.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // `copy` adds no terminator. Leaving out the last byte of the zeroed array keeps the path
  // terminated.
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  ::close(fd);
}

class GdbUnixSocket : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. `dir` must stay declared
  // before `path`, which is built from it.
  std::string dir = ::testing::TempDir() + "gdb-unix-" + std::to_string(::getpid());
  std::string path = dir + "/board.sock";
  GdbUnixSocket() { std::filesystem::create_directories(dir); }
  ~GdbUnixSocket() override { std::filesystem::remove_all(dir); }
};

TEST_F(GdbUnixSocket, ServesTheDebuggerOnASocketOnlyItsOwnerMayUseAndRemovesIt) {
  leave_stale_socket(path);  // a killed run's socket is replaced
  Child board(board_argv({"--gdb", "unix:" + path}), "gdb-unix");
  // The newline in the expected text makes the match cover the whole path, not just a prefix of a
  // longer one.
  ASSERT_TRUE(board.wait_err("listening on unix:" + path + "\n", 20)) << board.err();
  struct stat st {};
  // `lstat` does not follow links, so a symbolic link to a socket would fail the type check below.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask 07777 keeps the set-id and sticky bits as well, so the mode must be exactly read and
  // write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
  EXPECT_EQ(st.st_uid, ::getuid());
  Raw gdb(path);
  ASSERT_TRUE(gdb.connected());
  gdb.send("$?#3f");
  EXPECT_TRUE(contains(gdb.reply(), "$T05")) << board.err();
  gdb.send("+$m0c000000,4#80");
  const std::string word = gdb.reply();
  EXPECT_TRUE(std::regex_search(word, std::regex("\\$[0-9a-f]{8}#")))
      << "memory is read over the socket: " << word;
  // A kill from the debugger is a normal end with status 0, unlike the 130 of a signal.
  gdb.send("+$k#6b");
  EXPECT_EQ(board.wait(10), 0) << board.err();
  // `symlink_status` looks at the name itself, so even a dangling link left there would count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "removed at exit";
}

TEST_F(GdbUnixSocket, RefusesAPathThatIsNoFreeSocket) {
  const std::string file = dir + "/notes.txt", busy = dir + "/busy.sock";
  // The temporary stream is destroyed at the end of the statement, so the text is on file before a
  // board starts.
  std::ofstream(file) << "keep me\n";
  // This board must be listening before the cases run, as the `busy` case needs a live listener on
  // its path.
  Child other(board_argv({"--gdb", "unix:" + busy}), "gdb-busy");
  ASSERT_TRUE(other.wait_err("listening on unix:", 20)) << other.err();
  struct Case {
    std::string spec, message;
  } cases[] = {
      {"unix:" + file, "cannot listen on unix:" + file + ": it exists and is not a socket"},
      {"unix:" + dir, "it exists and is not a socket"},
      {"unix:" + dir + "/no/such/dir.sock", "No such file or directory"},
      {"unix:" + busy, "another program listens on it"},
      {"unix:", "unix: needs the socket's path"},
      {"unix:" + dir + "/" + std::string(120, 'x'), "longer than 107 bytes"},
      {"gdb.sock", "not a port (0 to 65535) or unix:PATH"},
      {"70000", "not a port"},
      {"-1", "not a port"},
  };
  for (const Case& c : cases) {
    Child board(board_argv({"--gdb", c.spec, "--for", "1s"}), "gdb-refused");
    EXPECT_EQ(board.wait(20), 2) << c.spec << ":\n" << board.err();
    EXPECT_TRUE(contains(board.err(), c.message)) << c.spec << ":\n" << board.err();
  }
  // A refusal must leave what it found at the path, whereas a stale socket is replaced.
  EXPECT_EQ(slurp(file), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(other.running()) << "the other run's socket is left alone";
  struct stat st {};
  // The other run being alive does not prove this: a listening process survives the removal of its
  // socket's name, so the name is checked separately.
  EXPECT_EQ(::lstat(busy.c_str(), &st), 0);
}

}  // namespace
}  // namespace s3cev40::testing
