#include "board/soc/watchdog.hpp"

namespace s3cev40 {

namespace {
enum : std::uint32_t { WTCON = 0x0, WTDAT = 0x4, WTCNT = 0x8 };
}

Watchdog::Watchdog(Context& ctx, Signal<std::uint64_t>& mclk)
    : Device(ctx, "watchdog"), mclk_(mclk), expire_event_("watchdog", [this](Time) { expire(); }) {
  // The count so far stays; the rest runs at the new clock.
  mclk_.connect([this](const std::uint64_t&) {
    if (running()) restart(count_now());
  });
  reset();
}

void Watchdog::reset() {
  wtcon_ = 0x8021;
  wtdat_ = 0x8000;
  count_ = 0x8000;
  restart(count_);
}

const char* Watchdog::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case WTCON: return "WTCON";
    case WTDAT: return "WTDAT";
    case WTCNT: return "WTCNT";
  }
  return nullptr;
}

Time Watchdog::tick() const {
  static constexpr std::uint64_t kDivider[4] = {16, 32, 64, 128};
  const std::uint64_t prescaler = ((wtcon_ >> 8) & 0xFF) + 1;
  return cycles_to_time(prescaler * kDivider[(wtcon_ >> 3) & 3], mclk_.get());
}

std::uint32_t Watchdog::count_now() const {
  if (!running()) return count_;
  const std::uint64_t ticks = (now() - count_since_) / tick();
  return ticks >= count_ ? 0 : static_cast<std::uint32_t>(count_ - ticks);
}

void Watchdog::restart(std::uint32_t count) {
  count_ = count;
  count_since_ = now();
  sched().cancel(expire_event_);
  if (running()) sched().schedule(expire_event_, now() + tick() * (count_ ? count_ : 0x10000));
}

void Watchdog::expire() {
  restart(wtdat_);
  if ((wtcon_ & 0x4) && irq) irq->pulse();
  if (wtcon_ & 0x1) reset_out.pulse();
}

std::uint32_t Watchdog::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case WTCON: return wtcon_;
    case WTDAT: return wtdat_;
    case WTCNT: return count_now();
  }
  bad_offset(offset, false);
  return 0;
}

void Watchdog::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case WTCON: {
      const std::uint32_t count = count_now();
      wtcon_ = value & 0xFF3D;
      restart(count);
      return;
    }
    case WTDAT: wtdat_ = value & 0xFFFF; return;
    case WTCNT: restart(value & 0xFFFF); return;
  }
  bad_offset(offset, true);
}

PlainRegisters::PlainRegisters(Context& ctx, std::string name, std::vector<Reg> regs)
    : Device(ctx, std::move(name)), regs_(std::move(regs)), values_(regs_.size()) {
  reset();
}

void PlainRegisters::reset() {
  for (std::size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset;
}

const char* PlainRegisters::reg_name(std::uint32_t offset) const {
  for (const Reg& r : regs_)
    if (r.offset == offset) return r.name;
  return nullptr;
}

std::uint32_t PlainRegisters::read(std::uint32_t offset, unsigned) {
  for (std::size_t i = 0; i < regs_.size(); ++i)
    if (regs_[i].offset == offset) return values_[i];
  bad_offset(offset, false);
  return 0;
}

void PlainRegisters::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  for (std::size_t i = 0; i < regs_.size(); ++i) {
    if (regs_[i].offset == offset) {
      values_[i] = value;
      return;
    }
  }
  bad_offset(offset, true);
}

}  // namespace s3cev40
