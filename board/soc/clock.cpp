/*
 * Derives the processor clock, its gates and the stopped state from the registers, a power mode
 * and a time until which MCLK is held. Register writes, interrupt requests and wake-ups change
 * that state first, then call update() to publish the result. A hold ends by itself, through an
 * event that calls update() again. A CLKSLOW write needs before_write() to save the old PLL and
 * slow state, which on_write() compares with the new.
 */
#include "board/soc/clock.hpp"

#include <algorithm>
#include <array>

#include "board/base/state.hpp"

namespace s3cev40 {

namespace {
constexpr Field kMdiv{"MDIV", 12, 8}, kPdiv{"PDIV", 4, 6}, kSdiv{"SDIV", 0, 2};
constexpr Field kSlowVal{"SLOW_VAL", 0, 4}, kSlowBit{"SLOW_BIT", 4, 1}, kPllOff{"PLL_OFF", 5, 1};
constexpr std::array kPllconFields{kMdiv, kPdiv, kSdiv};
constexpr std::array kClkslowFields{kSlowVal, kSlowBit, kPllOff};
constexpr std::uint32_t kSlIdleEntry = 0x46;  // the manual's CLKCON value for SL_IDLE

constexpr std::array<Register, 4> kRegs{{
    {.offset = Clock::PLLCON, .name = "PLLCON", .reset = 0x38080, .mask = 0xFFFFF, .fields = kPllconFields},
    // IDLE (bit 2) is a request, not a state: the core wakes with the bit clear.
    {.offset = Clock::CLKCON, .name = "CLKCON", .reset = 0x7FF8, .mask = 0x7FFB},
    {.offset = Clock::CLKSLOW, .name = "CLKSLOW", .reset = 0x9, .mask = 0x3F, .fields = kClkslowFields},
    {.offset = Clock::LOCKTIME, .name = "LOCKTIME", .reset = 0xFFF, .mask = 0xFFF},
}};
}  // namespace

Clock::Clock(Context& ctx)
    : Device(ctx, "clock", kRegs), settle_event_("clock settled", [this](Time) { update(); }) {
  reset();
}

void Clock::reset() {
  Device::reset();
  pll_written_ = false;
  mode_ = Mode::kRun;
  pll_locked_at_ = hold_until_ = 0;
  sched().cancel(settle_event_);
  update();
}

Time Clock::lock_time() const { return cycles_to_time(reg(LOCKTIME), kCrystalHz); }

bool Clock::pll_on() const {
  const std::uint32_t clkslow = reg(CLKSLOW);
  return !(kSlowBit.get(clkslow) && kPllOff.get(clkslow));
}

bool Clock::from_pll() const { return pll_written_ && !kSlowBit.get(reg(CLKSLOW)); }

void Clock::hold(Time until) {
  // A later end time extends the hold, but an earlier one never shortens it.
  hold_until_ = std::max(hold_until_, until);
  if (hold_until_ > now()) sched().schedule(settle_event_, hold_until_);
}

bool Clock::before_write(const Register& r) {
  if (r.offset == CLKSLOW) {
    pll_was_on_ = pll_on();
    was_slow_ = kSlowBit.get(reg(CLKSLOW));
  }
  return true;
}

void Clock::serialize(StateArchive& a) {
  Device::serialize(a);
  std::uint64_t hz = mclk.get();
  std::uint32_t g = gates.get();
  auto mode = static_cast<std::uint8_t>(mode_);
  bool running_now = running.get(), halted_now = halted.level();
  a(pll_written_, hz, g, mode, pll_was_on_, was_slow_, pll_locked_at_, hold_until_, running_now, halted_now);
  a.event(sched(), settle_event_);
  a.require(hz > 0, "clock of 0 Hz");
  a.require(mode <= static_cast<std::uint8_t>(Mode::kStop), "power mode");
  if (a.loading()) {
    mode_ = static_cast<Mode>(mode);
    mclk.restore(hz);
    gates.restore(g);
    running.restore(running_now);
    halted.restore(halted_now);
  }
}

void Clock::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case PLLCON:
      pll_written_ = true;
      if (pll_on()) pll_locked_at_ = now() + lock_time();
      // In slow mode the PLL locks in the background, so MCLK is held only when the PLL drives it.
      if (from_pll()) hold(pll_locked_at_);
      break;
    case CLKSLOW:
      // Comes before the next test because one write can both turn the PLL on and leave slow mode:
      // going from 0x30 to 0 holds MCLK for the full lock time.
      if (!pll_was_on_ && pll_on()) pll_locked_at_ = now() + lock_time();
      if (was_slow_ && from_pll() && now() < pll_locked_at_) {
        ctx_.diag.warn_once("clock/slow-exit",
                            "clock: slow mode left before the PLL's lock time had passed: MCLK stops "
                            "until it locks (pc " +
                                hex_addr(ctx_.diag.current_pc()) + ")");
        hold(pll_locked_at_);
      }
      break;
    case CLKCON:
      // STOP wins over the idle bits. A write of 0x46 has IDLE and SL_IDLE without STOP, and
      // leaves 0x40, the LCD bit, as the gates.
      if (value & clk::kStop) {
        mode_ = Mode::kStop;
      } else if ((value & clk::kIdle) && (value & clk::kSlIdle)) {
        if (value != kSlIdleEntry)
          unmodelled("SL_IDLE entered with CLKCON other than 0x46 (the clocks stop but the LCD's)");
        mode_ = Mode::kSlIdle;
      }
      break;
  }
  update();
  // Tests the written value, as the register's mask drops IDLE. The pulse follows update(), so the
  // gates already show the new mode.
  if (r.offset == CLKCON && (value & clk::kIdle) && mode_ != Mode::kStop) idle_request.pulse();
}

void Clock::interrupt_request() {
  if (mode_ != Mode::kSlIdle) return;
  mode_ = Mode::kRun;
  update();
}

void Clock::wake_up() {
  if (mode_ != Mode::kStop) return;
  mode_ = Mode::kRun;
  reg(CLKCON) &= ~clk::kStop;
  pll_locked_at_ = now() + lock_time();
  // Set before update(), so that MCLK stays stopped until the settle event even though the mode is
  // already kRun.
  hold(pll_locked_at_);
  update();
}

void Clock::update() {
  std::uint64_t hz = kCrystalHz;
  const std::uint32_t pllcon = reg(PLLCON), clkslow = reg(CLKSLOW);
  const std::uint32_t slow_val = kSlowVal.get(clkslow);
  if (kSlowBit.get(clkslow)) {
    // SLOW_VAL 9 gives 8 MHz / 18, or 444444 Hz; 0 would divide by zero.
    hz = slow_val ? kCrystalHz / (2 * slow_val) : kCrystalHz;  // slow mode
  } else if (pll_written_) {
    const std::uint64_t mdiv = kMdiv.get(pllcon), pdiv = kPdiv.get(pllcon), sdiv = kSdiv.get(pllcon);
    // PLLCON 0x38080 has MDIV 56, PDIV 8 and SDIV 0: 64 * 8 MHz / 10 = 51.2 MHz.
    hz = (mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv);
  }
  // The comparison is strict, so the settle event, due at hold_until_ itself, finds the hold over.
  const bool stopped = mode_ == Mode::kStop || now() < hold_until_;
  mclk.set(hz);
  gates.set(stopped ? 0 : mode_ == Mode::kSlIdle ? reg(CLKCON) & clk::kLcdc : reg(CLKCON));
  running.set(!stopped && mode_ == Mode::kRun);
  halted.set(stopped);
}

}  // namespace s3cev40
