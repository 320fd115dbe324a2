// Reverse execution on the jukebox, in process: the history's snapshots and
// re-execution (RunHistory), and the debugger stub's packets for it (bs, bc,
// qSupported) answered by a GdbServer over the board, as gdb sends them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/debug/gdb_server.hpp"
#include "board/debug/rsp.hpp"
#include "board/debug/run_history.hpp"
#include "system/jukebox_fixture.hpp"

namespace s3cev40::testing {
namespace {

// What a debugger sees of the board at a point: time, counts, registers and
// the words of the stack and of the firmware's data.
struct Seen {
  Time time = 0;
  std::uint64_t instructions = 0, cycles = 0;
  std::string regs, memory;
  bool operator==(const Seen&) const = default;
};

class Reverse : public Jukebox {
 protected:
  // Runs as `s3cev40 run` does with a debugger attached: in slices of 5 ms,
  // the history told after each.
  void run(RunHistory& history, Time duration) {
    const Time end = b().now() + duration;
    while (b().now() < end) {
      b().run_for(std::min(end, (b().now() / (5 * kMillisecond) + 1) * 5 * kMillisecond) - b().now());
      history.note();
    }
  }
  Seen seen(GdbServer& server) {
    Seen s{b().now(), b().cpu().instructions(), b().cpu().cycles(), server.handle("g").payload, {}};
    char packet[40];
    std::snprintf(packet, sizeof packet, "m%x,100", b().cpu().reg(Reg::SP) & ~3u);
    s.memory = server.handle(packet).payload;
    std::snprintf(packet, sizeof packet, "m%x,40", b().symbol("global"));
    s.memory += server.handle(packet).payload;
    return s;
  }
  static std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
  }
  // PC of a stop reply (register 0f).
  static std::uint32_t stop_pc(const std::string& reply) {
    const auto at = reply.find(";0f:");
    if (at == std::string::npos) return 0xFFFFFFFF;
    return *rsp::parse_le32_hex(reply.substr(at + 4, 8));
  }
};

TEST_F(Reverse, QSupportedOffersReverseOnlyWithAHistory) {
  GdbServer server(b());
  EXPECT_EQ(server.handle("qSupported:swbreak+").payload.find("Reverse"), std::string::npos);
  EXPECT_EQ(server.handle("bs").payload, "") << "unsupported without a history";
  EXPECT_EQ(server.handle("bc").payload, "");
  RunHistory history(b());
  server.set_history(&history);
  const std::string q = server.handle("qSupported:swbreak+").payload;
  EXPECT_NE(q.find(";ReverseStep+"), std::string::npos) << q;
  EXPECT_NE(q.find(";ReverseContinue+"), std::string::npos) << q;
  EXPECT_EQ(server.handle("bx").payload, "") << "no such packet";
}

TEST_F(Reverse, StepsBackToThePreviousStateAndForwardToTheSameFuture) {
  to_menu();
  ASSERT_FALSE(HasFatalFailure());
  GdbServer server(b());
  RunHistory history(b());
  server.set_history(&history);
  EXPECT_EQ(server.handle("bs").payload.substr(0, 19), "T05replaylog:begin;") << "at the start";
  run(history, 2300 * kMillisecond);  // a few snapshots, and in the middle of the menu's work
  ASSERT_GE(history.snapshots(), 3u);
  // Forward a step at a time, then back over each: every state again, as it was.
  std::vector<Seen> forward{seen(server)};
  for (int i = 0; i < 40; ++i) {
    server.handle("s");
    forward.push_back(seen(server));
  }
  for (int i = 39; i >= 0; --i) {
    const std::string r = server.handle("bs").payload;
    ASSERT_EQ(r.substr(0, 3), "T05") << r;
    ASSERT_EQ(seen(server), forward[static_cast<std::size_t>(i)]) << "back to step " << i;
  }
  // And forward again: the same steps.
  for (int i = 1; i <= 40; ++i) {
    server.handle("s");
    ASSERT_EQ(seen(server), forward[static_cast<std::size_t>(i)]) << "forward to step " << i;
  }
  // Back over the start of a snapshot's interval, and a long way forward
  // from there: the same future, to the picosecond and the instruction.
  run(history, kSecond);
  const Seen later = seen(server);
  history.seek(history.times()[1] - 1);
  ASSERT_LT(b().now(), later.time);
  b().run_for(later.time - b().now());
  EXPECT_EQ(seen(server), later);
}

TEST_F(Reverse, ContinueBackFindsTheLastBreakpointHitOrTheStart) {
  to_menu();
  ASSERT_FALSE(HasFatalFailure());
  GdbServer server(b());
  RunHistory history(b());
  server.set_history(&history);
  const std::uint32_t tick = b().symbol("isr_tick");
  // The ticks forward, one a second: where each one stops.
  ASSERT_EQ(server.handle("Z0," + hex(tick) + ",4").payload, "OK");
  std::vector<Seen> hits;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t stops = b().cpu().debug_stop().count;
    b().run_until([&] { return b().cpu().debug_stop().count != stops; }, 2 * kSecond);
    ASSERT_EQ(b().cpu().pc(), tick);
    b().scheduler().run_due();  // as the stub leaves a stop
    history.note();
    hits.push_back(seen(server));
  }
  run(history, 300 * kMillisecond);
  for (int i = 2; i >= 0; --i) {
    const std::string r = server.handle("bc").payload;
    EXPECT_NE(r.find("swbreak:;"), std::string::npos) << r;
    EXPECT_EQ(stop_pc(r), tick) << r;
    EXPECT_EQ(seen(server), hits[static_cast<std::size_t>(i)]) << "hit " << i;
  }
  // Before the first: the start of history.
  const std::string r = server.handle("bc").payload;
  EXPECT_EQ(r.substr(0, 19), "T05replaylog:begin;") << r;
  EXPECT_EQ(b().now(), history.begin());
  // The breakpoint is the debugger's still: forward, the first tick again.
  const std::uint64_t stops = b().cpu().debug_stop().count;
  b().run_until([&] { return b().cpu().debug_stop().count != stops; }, 2 * kSecond);
  b().scheduler().run_due();
  EXPECT_EQ(seen(server), hits[0]);
}

TEST_F(Reverse, ContinueBackWithAWatchpointStopsJustAfterTheStore) {
  to_menu();
  ASSERT_FALSE(HasFatalFailure());
  GdbServer server(b());
  RunHistory history(b());
  server.set_history(&history);
  run(history, 1200 * kMillisecond);
  const std::uint32_t global = b().symbol("global");
  b().keypad().hold(2, 100 * kMillisecond);  // isr_keypad stores the key in `global`
  history.changed();                         // input from outside, kept
  for (int i = 0; i < 400 && (b().read32(global) & 0xFFFF) != 2; ++i) run(history, 5 * kMillisecond);
  ASSERT_EQ(b().read32(global) & 0xFFFF, 2u);
  run(history, 50 * kMillisecond);
  ASSERT_EQ(server.handle("Z2," + hex(global) + ",2").payload, "OK");
  const std::string r = server.handle("bc").payload;
  EXPECT_NE(r.find("watch:" + hex(global) + ";"), std::string::npos) << r;
  const std::uint32_t pc = stop_pc(r), isr = b().symbol("isr_keypad");
  EXPECT_TRUE(pc > isr && pc < isr + 0x40) << std::hex << pc;
  EXPECT_EQ(b().read32(global) & 0xFFFF, 2u) << "the value stored";
  EXPECT_EQ(server.handle("bs").payload.substr(0, 3), "T05");
  EXPECT_EQ(b().read32(global) & 0xFFFF, 10u) << "before the store: the menu's";
}

TEST_F(Reverse, AWriteDropsTheFutureAndIsKept) {
  to_menu();
  ASSERT_FALSE(HasFatalFailure());
  GdbServer server(b());
  RunHistory history(b());
  server.set_history(&history);
  run(history, 3 * kSecond);
  history.seek(1500 * kMillisecond + history.begin());
  const std::size_t kept = history.snapshots();
  const std::uint32_t scratch = 0x0C300000;
  ASSERT_EQ(server.handle("M" + hex(scratch) + ",4:efbeadde").payload, "OK");
  server.handle("s");  // a snapshot of the change before the board runs on
  for (Time t : history.times()) EXPECT_LE(t, b().now()) << "a snapshot of the future that was";
  EXPECT_LE(history.snapshots(), kept);
  run(history, 500 * kMillisecond);
  history.seek(b().now() - 400 * kMillisecond);
  EXPECT_EQ(b().read32(scratch), 0xdeadbeefu) << "re-executed from the snapshot of the change";
}

TEST_F(Reverse, MemoryStaysUnderTheCapThinningOlderHistory) {
  to_menu();
  ASSERT_FALSE(HasFatalFailure());
  RunHistory::Options o;
  o.spacing = 100 * kMillisecond;
  o.max_bytes = 32u << 20;  // the first snapshot (the whole board) and a few dozen changes
  RunHistory history(b(), o);
  const Time start = b().now();
  for (int i = 0; i < 300; ++i) {
    run(history, 50 * kMillisecond);
    ASSERT_LE(history.bytes(), o.max_bytes) << "after " << i;
  }
  const std::vector<Time> t = history.times();
  ASSERT_GE(t.size(), 8u);
  EXPECT_LT(t.size(), 150u) << "none dropped";
  EXPECT_EQ(t.front(), start) << "the start of history stays";
  // Older gaps are no smaller than recent ones.
  EXPECT_GE(t[2] - t[1], t[t.size() - 1] - t[t.size() - 2]);
  // And every point is still reached exactly.
  const Time at = start + 3333 * kMillisecond;
  history.seek(at);
  const std::uint64_t n = b().cpu().instructions();
  const Time landed = b().now();
  history.seek(start + 14 * kSecond);
  history.seek(at);
  EXPECT_EQ(b().now(), landed);
  EXPECT_EQ(b().cpu().instructions(), n);
}

}  // namespace
}  // namespace s3cev40::testing
