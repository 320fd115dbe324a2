#include "board/board.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "board/base/bounded_read.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/debug/coverage.hpp"
#include "board/debug/observers.hpp"
#include "board/debug/profile.hpp"
#include "board/soc/memctl.hpp"
#include "board/devices/keypad.hpp"
#include "board/devices/leds.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/segments.hpp"
#include "board/devices/uda1341ts.hpp"
#include "board/soc/bdma.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/iis.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/lcdc.hpp"
#include "board/soc/pwm.hpp"
#include "board/soc/rtc.hpp"
#include "board/soc/uart.hpp"
#include "board/soc/watchdog.hpp"

namespace s3cev40 {

extern const std::uint8_t bootrom_image[];
extern const std::size_t bootrom_image_size;

namespace {
// Interrupt source numbers (bit n of INTPND).
enum Source {
  kAdc = 0, kRtcAlarm = 1, kUtxd1 = 2, kUtxd0 = 3, kSio = 4, kIic = 5, kUrxd1 = 6, kUrxd0 = 7,
  kTimer5 = 8, kTimer4 = 9, kTimer3 = 10, kTimer2 = 11, kTimer1 = 12, kTimer0 = 13, kUerr01 = 14,
  kWdt = 15, kBdma1 = 16, kBdma0 = 17, kZdma1 = 18, kZdma0 = 19, kTick = 20, kEint4567 = 21,
  kEint3 = 22, kEint2 = 23, kEint1 = 24, kEint0 = 25
};

constexpr std::uint32_t kSegsBase = 0x02140000, kKeypadBase = 0x06000000;
}  // namespace

Board::Board(const BoardOptions& options) {
  rom_ = mem_.add("ROM", kRomBase, kRomSize).host;
  mem_.add("SDRAM", kSdramBase, kSdramSize);
  mem_.add("SRAM", kSramBase, kSramSize);

  cpu_ = make_cpu(ctx_, bus_);
  observers_ = std::make_unique<CoreObservers>(*cpu_);
  for (const auto& r : mem_.regions()) cpu_->map_memory(r.base, r.size, r.host);
  // Everything else goes to the bus: registers and devices, and the gaps where
  // nothing answers (reads 0, writes lost, reported once per gap).
  diag_.current_pc = [this] { return cpu_->pc(); };

  clock_ = std::make_unique<Clock>(ctx_);
  intc_ = std::make_unique<Intc>(ctx_, cpu_->irq, cpu_->fiq);
  gpio_ = std::make_unique<Gpio>(ctx_);
  uart0_ = std::make_unique<Uart>(ctx_, "uart0", clock_->mclk, clock_->gates, 1u << 8);
  uart1_ = std::make_unique<Uart>(ctx_, "uart1", clock_->mclk, clock_->gates, 1u << 9);
  wdt_ = std::make_unique<Watchdog>(ctx_, clock_->mclk);
  sysregs_ = std::make_unique<SystemConfig>(ctx_);
  auto sbus = std::make_unique<PlainRegisters>(
      ctx_, "sbus", std::vector<PlainRegisters::Reg>{{0x0, "SBUSCON", 0x80001B1B}});
  memctl_ = std::make_unique<MemoryController>(ctx_);
  pwm_ = std::make_unique<Pwm>(ctx_, clock_->mclk, clock_->gates);
  rtc_ = std::make_unique<Rtc>(ctx_, clock_->gates, options.rtc_start);
  lcdc_ = std::make_unique<Lcdc>(ctx_, clock_->mclk, clock_->gates);
  panel_ = std::make_unique<LcdPanel>(ctx_);
  iis_ = std::make_unique<Iis>(ctx_, clock_->mclk, clock_->gates);
  bdma_ = std::make_unique<Bdma>(ctx_, bus_, clock_->gates);
  codec_ = std::make_unique<Uda1341ts>(ctx_, gpio_->pins[PA], gpio_->pins[PB], gpio_->pins[PC],
                                       gpio_->pins[PE]);
  keypad_ = std::make_unique<Keypad>(ctx_, gpio_->pins[PB], gpio_->input(PG, 1));
  poll_skip_ = std::make_unique<PollSkip>(*cpu_, sched_);
  pass_skip_ = std::make_unique<PassSkip>(*cpu_, sched_, mem_, bus_);
  segs_ = std::make_unique<SegmentLatch>(ctx_);
  leds_ = std::make_unique<Leds>(ctx_, gpio_->pins[PB]);

  bus_.attach(0x01C00000, 0xC, *sysregs_);
  bus_.attach(0x01C40000, 0x4, *sbus);
  bus_.attach(0x01C80000, 0x34, *memctl_);
  bus_.attach(0x01D00000, 0x2C, *uart0_);
  bus_.attach(0x01D04000, 0x2C, *uart1_);
  bus_.attach(0x01D18000, 0x14, *iis_);
  bus_.attach(0x01D20000, 0x58, *gpio_);
  bus_.attach(0x01D30000, 0xC, *wdt_);
  bus_.attach(0x01D50000, 0x50, *pwm_);
  bus_.attach(0x01D70000, 0x90, *rtc_);
  bus_.attach(0x01D80000, 0x10, *clock_);
  bus_.attach(0x01E00000, 0x40, *intc_);
  bus_.attach(0x01F00000, 0x48, *lcdc_);
  bus_.attach(0x01F80000, 0x40, *bdma_);
  bus_.attach(kSegsBase, 0x1000, *segs_);
  bus_.attach(kKeypadBase, 0x1000, *keypad_);
  others_.push_back(std::move(sbus));

  wire_up();
  power_on();
}

Board::~Board() = default;

Coverage& Board::coverage(bool counts) {
  const auto mode = counts ? Coverage::Mode::kCounts : Coverage::Mode::kReached;
  if (!coverage_) coverage_ = std::make_unique<Coverage>(*this, mode);
  else if (coverage_->mode() != mode)
    throw std::logic_error("coverage: already recording lines " +
                           std::string(counts ? "reached" : "counted") + ", not the other way");
  return *coverage_;
}

Profile& Board::profile() {
  if (!profile_) profile_ = std::make_unique<Profile>(*this);
  return *profile_;
}

void Board::wire_up() {
  clock_->mclk.connect([this](const std::uint64_t& hz) { cpu_->set_clock(hz); });
  cpu_->set_clock(clock_->mclk.get());
  clock_->idle_request.connect([this](bool level) {
    if (level) {
      cpu_->idle = true;
      cpu_->request_stop();
    }
  });
  memctl_->timing.connect([this](const MemoryTiming& t) { cpu_->set_memory_timing(t); });
  cpu_->set_memory_timing(memctl_->timing.get());
  sysregs_->cache.connect([this](const CacheConfig& c) { cpu_->set_cache(c); });
  cpu_->set_cache(sysregs_->cache.get());
  cpu_->irq_vector = [this] { return intc_->acknowledge_irq(); };
  cpu_->fiq_vector = [this] { return intc_->acknowledge_fiq(); };

  uart0_->rx_irq = &intc_->source(kUrxd0);
  uart0_->tx_irq = &intc_->source(kUtxd0);
  uart1_->rx_irq = &intc_->source(kUrxd1);
  uart1_->tx_irq = &intc_->source(kUtxd1);
  uart0_->on_tx = [this](std::uint8_t c) {
    console_.push_back(static_cast<char>(c));
    if (on_console) on_console(c);
  };
  wdt_->irq = &intc_->source(kWdt);
  rtc_->tick_irq = &intc_->source(kTick);
  rtc_->alarm_irq = &intc_->source(kRtcAlarm);
  wdt_->reset_out.connect([this](bool level) {
    if (level) {
      reset_pending_ = true;
      cpu_->request_stop();
    }
  });
  gpio_->eint_out = {&intc_->source(kEint0), &intc_->source(kEint1), &intc_->source(kEint2),
                     &intc_->source(kEint3), &intc_->source(kEint4567)};
  pwm_->irq = {&intc_->source(kTimer0), &intc_->source(kTimer1), &intc_->source(kTimer2),
               &intc_->source(kTimer3), &intc_->source(kTimer4), &intc_->source(kTimer5)};

  // Polls that only time or an event can end: the timer counts, and the
  // port data registers (pins change only through events or the core's writes).
  cpu_->on_io = [this](std::uint32_t addr, unsigned size, bool write) {
    poll_skip_->on_io(addr, size, write);
    pass_skip_->on_io(addr, size, write);
  };
  // Registers that identical passes may read: no read side effects, values
  // changed only by events or writes (the keypad port, the port data registers).
  auto peek = [this](std::uint32_t addr, unsigned size) { return bus_.read(addr, size); };
  pass_skip_->add_source(kKeypadBase, 0x1000, peek);
  for (std::uint32_t pdat : {0x04u, 0x0Cu, 0x14u, 0x20u, 0x2Cu, 0x38u, 0x44u})
    pass_skip_->add_source(0x01D20000 + pdat, 4, peek);
  poll_skip_->add_source(0x01D50000, 0x50, [this](std::uint32_t addr, Time t1, Time t2,
                                                  std::uint32_t& lo, std::uint32_t& hi) {
    return pwm_->predict(addr - 0x01D50000, t1, t2, lo, hi);
  });
  for (std::uint32_t pdat : {0x04u, 0x0Cu, 0x14u, 0x20u, 0x2Cu, 0x38u, 0x44u})
    poll_skip_->add_source(0x01D20000 + pdat, 4, [this, pdat](std::uint32_t, Time, Time,
                                                             std::uint32_t& lo, std::uint32_t& hi) {
      lo = hi = gpio_->read(pdat, 4);
      return true;
    });

  lcdc_->on_frame = [this](const LcdFrame& f) { panel_->receive(f); };
  lcdc_->video.connect([this](bool on) { panel_->set_video(on); });
  gpio_->pins[PD].connect([this](const PortPins& p) { panel_->set_pins(p); });
  panel_->set_pins(gpio_->pins[PD].get());

  bdma_->connect_iis(iis_->dma);
  bdma_->irq = {&intc_->source(kBdma0), &intc_->source(kBdma1)};
  iis_->on_frame = [this](const IisFrame& f) { codec_->receive(f); };
  iis_->adc_in = [this](Time t) { return codec_->adc_sample(t); };
  codec_->sync_source = [this] { iis_->sync(); };

  cpu_->add_trap(kReturnTrap);
  cpu_->add_trap(kHalt);
  cpu_->add_trap(kPark);
}

void Board::reset_blocks() {
  clock_->reset();
  intc_->reset();
  gpio_->reset();
  uart0_->reset();
  uart1_->reset();
  wdt_->reset();
  sysregs_->reset();
  memctl_->reset();
  for (auto& d : others_) d->reset();
  pwm_->reset();
  rtc_->reset();
  lcdc_->reset();
  panel_->reset();
  iis_->reset();
  bdma_->reset();
  codec_->reset();
  keypad_->reset();
  segs_->reset();
  leds_->reset();
}

void Board::power_on() {
  sched_.reset_time();
  std::memset(rom_, 0, kRomSize);
  std::memcpy(rom_, bootrom_image, bootrom_image_size);
  if (!image_.path.empty()) patch_boot_entry(image_.entry);
  reset_blocks();
  cpu_->reset();
  cpu_->flush_code(0, 0xFFFFFFFF);
  halted_ = false;
  reset_pending_ = false;
  call_.active = false;
  error_.clear();
}

void Board::reset() {
  ++resets_;
  reset_blocks();
  cpu_->reset();
  call_.active = false;
  reset_pending_ = false;
  halted_ = false;
}

void Board::patch_boot_entry(std::uint32_t entry) {
  std::memcpy(rom_ + kBootEntry, &entry, 4);
  cpu_->flush_code(kBootEntry, kBootEntry + 4);
}

void Board::load_elf(const std::string& path) {
  ElfImage img = read_elf(path);
  for (const ElfSegment& s : img.segments) {
    std::uint8_t* dst = mem_.span(s.addr, s.mem_size);
    const MemoryMap::Region* r = mem_.region_of(s.addr);
    if (!dst || (r && r->base == kRomBase))
      throw LoadError(path + ": segment at " + hex_addr(s.addr) + " of " + std::to_string(s.mem_size) +
                      " bytes lies outside the board's SDRAM and SRAM");
  }
  for (const ElfSegment& s : img.segments) {
    std::uint8_t* dst = mem_.span(s.addr, s.mem_size);
    if (!s.data.empty()) std::memcpy(dst, s.data.data(), s.data.size());  // none for a .bss alone
    std::memset(dst + s.data.size(), 0, s.mem_size - s.data.size());
    cpu_->flush_code(s.addr, s.addr + s.mem_size);
  }
  image_ = std::move(img);
  patch_boot_entry(image_.entry);
}

std::uint32_t Board::symbol(const std::string& name) const {
  if (auto a = image_.symbol(name)) return *a;
  throw LoadError((image_.path.empty() ? std::string("no image") : image_.path) +
                  ": no symbol '" + name + "'");
}

void Board::load_file(const std::string& path, std::uint32_t addr,
                      std::optional<std::size_t> expected_size) {
  const MemoryMap::Region* r = mem_.region_of(addr);
  if (!r || r->base == kRomBase)
    throw LoadError(path + ": " + hex_addr(addr) + " is not in the board's SDRAM or SRAM");
  // Room from `addr` to the end of its memory: the file may hold no more.
  const std::size_t room = r->base + r->size - addr;
  const auto too_large = [&](const std::string& size) {
    return LoadError(path + ": " + size + " do not fit in the " + std::to_string(room) + " bytes from " +
                     hex_addr(addr) + " to the end of the board's " + r->name);
  };
  BoundedFile f;
  try {
    f = read_bounded(path, room);
  } catch (const FileReadError& e) {
    throw LoadError(path + ": " + e.what());
  }
  if (f.regular && expected_size && f.size != *expected_size)
    throw LoadError(path + ": " + std::to_string(f.size) + " bytes, expected " + std::to_string(*expected_size));
  if (f.too_large)
    throw too_large(f.regular ? std::to_string(f.size) + " bytes" : "more than " + std::to_string(room) + " bytes");
  const std::size_t got = f.bytes.size();
  if (expected_size && got != *expected_size)
    throw LoadError(path + ": " + std::to_string(got) + " bytes, expected " + std::to_string(*expected_size));
  const std::vector<std::uint8_t>& bytes = f.bytes;
  if (got == 0) return;  // nothing to place
  std::uint8_t* dst = mem_.span(addr, got);
  std::memcpy(dst, bytes.data(), got);
  cpu_->flush_code(addr, addr + static_cast<std::uint32_t>(got));
}

void Board::write_memory(std::uint32_t addr, const void* data, std::size_t len) {
  if (len == 0) return;  // `data` may then be null
  if (std::uint8_t* p = mem_.span(addr, len)) {
    std::memcpy(p, data, len);
    cpu_->flush_code(addr, addr + static_cast<std::uint32_t>(len));
    return;
  }
  const auto* src = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < len; ++i) bus_.write(addr + static_cast<std::uint32_t>(i), src[i], 1);
}

void Board::read_memory(std::uint32_t addr, void* data, std::size_t len) {
  if (len == 0) return;  // `data` may then be null
  if (const std::uint8_t* p = mem_.view(addr, len)) {
    std::memcpy(data, p, len);
    return;
  }
  auto* dst = static_cast<std::uint8_t*>(data);
  for (std::size_t i = 0; i < len; ++i)
    dst[i] = static_cast<std::uint8_t>(bus_.read(addr + static_cast<std::uint32_t>(i), 1));
}

std::uint32_t Board::read32(std::uint32_t addr) {
  if (const std::uint8_t* p = mem_.view(addr, 4)) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return bus_.read(addr, 4);
}

void Board::write32(std::uint32_t addr, std::uint32_t value) {
  if (mem_.view(addr, 4)) {
    write_memory(addr, &value, 4);
    return;
  }
  bus_.write(addr, value, 4);
}

std::uint8_t Board::read8(std::uint32_t addr) {
  std::uint8_t v;
  read_memory(addr, &v, 1);
  return v;
}

std::string Board::read_string(std::uint32_t addr, std::size_t max) {
  std::string s;
  for (std::size_t i = 0; i < max; ++i) {
    const std::uint8_t c = read8(addr + static_cast<std::uint32_t>(i));
    if (!c) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

void Board::type(const std::string& bytes) { uart0_->type(bytes); }

std::optional<std::string> Board::fatal_message() const {
  static const std::string kMarker = "*** ERROR FATAL: ";
  const auto at = console_.find(kMarker);
  if (at == std::string::npos || !uart0_->transmitter_idle()) return std::nullopt;
  return console_.substr(at + kMarker.size());
}

std::vector<Access> Board::writes_in(std::uint32_t first, std::uint32_t last) const {
  std::vector<Access> out;
  for (const Access& a : const_cast<Bus&>(bus_).recorded())
    if (a.write && a.addr >= first && a.addr <= last) out.push_back(a);
  return out;
}

void Board::finish_call() {
  call_.result = cpu_->reg(Reg::R0);
  // Back to the caller's mode first, so that its banked registers are restored.
  cpu_->set_reg(Reg::CPSR, call_.regs[16]);
  for (int i = 0; i < 16; ++i) cpu_->set_reg(static_cast<Reg>(i), call_.regs[i]);
  call_.active = false;
}

void Board::start_call(std::uint32_t address, const std::vector<std::uint32_t>& args) {
  if (args.size() > 12) throw std::invalid_argument("call: at most twelve arguments");
  if (call_.active) throw std::logic_error("call: a call is already running");
  for (int i = 0; i < 16; ++i) call_.regs[i] = cpu_->reg(static_cast<Reg>(i));
  call_.regs[16] = cpu_->cpsr();
  for (std::size_t i = 0; i < args.size() && i < 4; ++i) cpu_->set_reg(static_cast<Reg>(i), args[i]);
  // Leave a little room below the interrupted code's stack; arguments after
  // the fourth go on the stack, the fifth at SP, as the ARM calling standard has it.
  std::uint32_t sp = (call_.regs[13] - 64) & ~7u;
  if (args.size() > 4) {
    sp = (sp - 4 * static_cast<std::uint32_t>(args.size() - 4)) & ~7u;
    write_memory(sp, args.data() + 4, 4 * (args.size() - 4));
  }
  cpu_->set_reg(Reg::SP, sp);
  cpu_->set_reg(Reg::LR, kReturnTrap);
  cpu_->set_reg(Reg::CPSR, call_.regs[16] & ~mode::kT);
  cpu_->set_reg(Reg::PC, address & ~1u);
  cpu_->idle = false;
  call_.active = true;
}

std::uint32_t Board::call(std::uint32_t address, const std::vector<std::uint32_t>& args, Time timeout) {
  start_call(address, args);
  const bool done = run_until([this] { return !call_.active; }, timeout);
  if (!done) {
    const bool still = call_.active;
    if (still) finish_call();
    throw std::runtime_error("call of " + hex_addr(address) + " did not return within " +
                             format_time(timeout) + (error_.empty() ? "" : ": " + error_));
  }
  return call_.result;
}

std::uint32_t Board::call(const std::string& function, const std::vector<std::uint32_t>& args,
                          Time timeout) {
  return call(symbol(function), args, timeout);
}

void Board::park(bool irqs_enabled) {
  cpu_->set_reg(Reg::CPSR, mode::SVC | mode::kF | (irqs_enabled ? 0 : mode::kI));
  cpu_->set_reg(Reg::PC, kPark);
}

void Board::boot_to_entry(Time timeout) {
  power_on();
  const std::uint32_t entry = image_.entry;
  cpu_->add_trap(entry);
  bool reached = false;
  const Time limit = now() + timeout;
  while (!reached && now() < limit && !halted_ && error_.empty()) {
    const Cpu::StopReason r = cpu_->run(limit);
    sched_.run_due();
    if (r == Cpu::StopReason::Trap && cpu_->trap_hit() == entry) reached = true;
  }
  cpu_->remove_trap(entry);
  cpu_->flush_code(entry, entry + 4);
  if (!reached) throw std::runtime_error("the boot ROM did not reach the image's entry");
}

bool Board::run_for(Time duration) {
  run_loop(now() + duration, nullptr);
  return !halted_ && error_.empty();
}

bool Board::run_until(const std::function<bool()>& done, Time timeout) {
  return run_loop(now() + timeout, &done);
}

bool Board::run_loop(Time limit, const std::function<bool()>* done) {
  interrupt_requested_ = false;
  for (;;) {
    sched_.run_due();
    if (reset_pending_) reset();
    if (done && (*done)()) return true;
    if (halted_ || !error_.empty() || interrupt_requested_) return false;
    if (now() >= limit) return false;
    if (cpu_->idle && !cpu_->irq.level() && !cpu_->fiq.level()) {
      // The core waits in idle mode: skip to the next event.
      sched_.advance_to(std::min(sched_.next_due(), limit));
      continue;
    }
    pass_skip_->before_run();
    const Cpu::StopReason r = cpu_->run(limit);
    switch (r) {
      case Cpu::StopReason::Trap:
        if (cpu_->trap_hit() == kReturnTrap && call_.active) {
          finish_call();
        } else if (cpu_->trap_hit() == kPark) {
          cpu_->idle = true;  // wakes at the next interrupt request
        } else if (cpu_->trap_hit() == kHalt || cpu_->trap_hit() == kReturnTrap) {
          halted_ = true;
          error_ = "the program returned from its entry";
        }
        break;
      case Cpu::StopReason::Limit:
      case Cpu::StopReason::Request:
        break;
      case Cpu::StopReason::Debug:  // a breakpoint, watchpoint or step: the debugger takes over
        return false;
    }
  }
}

}  // namespace s3cev40
