/*
 * Builds the board from its memories, core, blocks and devices, joins their signals, and runs the
 * whole in virtual time. The constructor maps the memories, builds the blocks in dependency order,
 * wires them and powers on. The loaders and write_memory change memory behind the core's back, so
 * they flush the code it holds for that range. run_loop drives everything else: it runs due
 * events, carries out a pending reset, tests the caller's condition, then either skips time while
 * the core waits or lets the core run to its next stop. Stops at trap addresses end calls, park
 * the core or report an unhandled exception.
 */
#include "board/board.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "board/base/bounded_read.hpp"
#include "board/cpu/pass_skip.hpp"
#include "board/cpu/poll_skip.hpp"
#include "board/debug/coverage.hpp"
#include "board/debug/observers.hpp"
#include "board/debug/profile.hpp"
#include "board/devices/boot_flash.hpp"
#include "board/devices/buttons.hpp"
#include "board/devices/eeprom_24c.hpp"
#include "board/devices/keypad.hpp"
#include "board/devices/lcd_panel.hpp"
#include "board/devices/leds.hpp"
#include "board/devices/segments.hpp"
#include "board/devices/touch_panel.hpp"
#include "board/devices/uda1341ts.hpp"
#include "board/soc/adc.hpp"
#include "board/soc/bdma.hpp"
#include "board/soc/clock.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/iic.hpp"
#include "board/soc/iis.hpp"
#include "board/soc/intc.hpp"
#include "board/soc/lcdc.hpp"
#include "board/soc/memctl.hpp"
#include "board/soc/pwm.hpp"
#include "board/soc/rtc.hpp"
#include "board/soc/sbus.hpp"
#include "board/soc/sio.hpp"
#include "board/soc/uart.hpp"
#include "board/soc/watchdog.hpp"
#include "board/soc/zdma.hpp"

namespace s3cev40 {

extern const std::uint8_t bootrom_image[];
extern const std::size_t bootrom_image_size;

namespace {
constexpr std::uint32_t kSegsBase = 0x02140000, kKeypadBase = 0x06000000;

// The handler slots the boot ROM's vectors jump through: the exceptions',
// then one per interrupt source in vectored mode (source n at 0x20 + 4n).
constexpr std::uint32_t kExceptionSlots[] = {0x04, 0x08, 0x0C, 0x10, 0x18, 0x1C};
// The last slot is included in the range. EINT0 is entry 25 of kSourceNames, so its slot is 0x20 +
// 4 * 25 = 0x84.
constexpr std::uint32_t kVectoredSlots = 0x20, kLastSlot = kVectoredSlots + 4 * (irq::kEint0);
// Indexed by interrupt source number, both for the bits of I_ISPR and for vectored slots, so the
// order must stay that of the irq:: numbers.
constexpr const char* kSourceNames[] = {
    "ADC",    "RTC",    "UTXD1",  "UTXD0",    "SIO",    "IIC",    "URXD1", "URXD0", "TIMER5",
    "TIMER4", "TIMER3", "TIMER2", "TIMER1",   "TIMER0", "UERR01", "WDT",   "BDMA1", "BDMA0",
    "ZDMA1",  "ZDMA0",  "TICK",   "EINT4567", "EINT3",  "EINT2",  "EINT1", "EINT0"};

// Setting the traps, removing them and filling the slots all go through here, so the three work on
// the same set of offsets.
template <class F>
void for_each_slot(F f) {
  for (std::uint32_t o : kExceptionSlots) f(o);
  for (std::uint32_t o = kVectoredSlots; o <= kLastSlot; o += 4) f(o);
}
}  // namespace

// The part lives on the heap and parts_ holds just its owner, so the reference returned stays good
// when the vector grows. The position in parts_ also fixes the part's place in the reset order.
template <class T, class... Args>
T& Board::add(Args&&... args) {
  auto part = std::make_unique<T>(ctx_, std::forward<Args>(args)...);
  T& ref = *part;
  parts_.push_back(Attached{std::move(part)});
  return ref;
}

// Checks the declared registers against the window before mapping it: in a window of 0x10, a
// 4-byte register at 0x0C ends at 0x10 and fits, while one at 0x10 throws.
template <class T, class... Args>
T& Board::attach(std::uint32_t base, std::uint32_t size, Args&&... args) {
  T& dev = add<T>(std::forward<Args>(args)...);
  for (const Register& r : dev.registers())
    if (r.offset + r.span > size)
      throw std::logic_error(dev.name() + ": register " + r.name + " lies outside the block's window");
  // The last entry is the one add() has just pushed. Setting its device marks it as being on the
  // bus; wire_up passes over parts that have none.
  parts_.back().device = &dev;
  parts_.back().base = base;
  parts_.back().size = size;
  bus_.attach(base, size, dev);
  return dev;
}

Board::Board(const BoardOptions& options) {
  rom_ = mem_.add("flash", kRomBase, kRomSize);
  mem_.add("SDRAM", kSdramBase, kSdramSize);
  mem_.add("SRAM", kSramBase, kSramSize);

  // The core comes before the blocks because the interrupt controller is built on its irq and fiq
  // lines.
  cpu_ = make_cpu(ctx_, bus_);
  observers_ = std::make_unique<CoreObservers>(*cpu_);
  // Each memory is made known twice: to the core as a direct span, and to the bus, which the DMA
  // controllers are given for their transfers.
  for (const auto& r : mem_.regions()) {
    cpu_->map_memory(r.base, r.size, mem_.core_span(r.base, r.size));
    bus_.add_memory(r.base, r.size);
  }
  // Everything else goes to the bus: registers and devices, and the gaps where
  // nothing answers (reads 0, writes lost, reported once per gap).
  diag_.current_pc = [this] { return cpu_->pc(); };

  // In this order: blocks listen to the signals of those built before them.
  flash_ = &attach<BootFlash>(BootFlash::kBase, BootFlash::kSize, rom_);
  clock_ = &attach<Clock>(0x01D80000, 0x10);
  intc_ = &attach<Intc>(0x01E00000, 0x40, cpu_->irq, cpu_->fiq);
  gpio_ = &attach<Gpio>(0x01D20000, 0x58);
  uart0_ = &attach<Uart>(0x01D00000, 0x2C, "uart0", clock_->mclk, clock_->gates, clk::kUart0);
  uart1_ = &attach<Uart>(0x01D04000, 0x2C, "uart1", clock_->mclk, clock_->gates, clk::kUart1, 1);
  wdt_ = &attach<Watchdog>(0x01D30000, 0xC, clock_->mclk, clock_->running);
  sysregs_ = &attach<SystemConfig>(0x01C00000, 0xC);
  attach<SystemBus>(0x01C40000, 0x4);
  memctl_ = &attach<MemoryController>(0x01C80000, 0x34);
  pwm_ = &attach<Pwm>(0x01D50000, 0x50, clock_->mclk, clock_->gates);
  rtc_ = &attach<Rtc>(0x01D70000, 0x90, clock_->gates, options.rtc_start);
  lcdc_ = &attach<Lcdc>(0x01F00000, 0x48, clock_->mclk, clock_->gates);
  panel_ = &add<LcdPanel>();
  iis_ = &attach<Iis>(0x01D18000, 0x14, clock_->mclk, clock_->gates);
  sio_ = &attach<Sio>(0x01D14000, 0x14, clock_->mclk, clock_->gates);
  bdma_ = &attach<Bdma>(0x01F80000, 0x40, bus_, clock_->gates, &clock_->mclk, &memctl_->timing);
  zdma_ = &attach<Zdma>(0x01E80000, 0x40, bus_, clock_->mclk, clock_->gates, memctl_->timing);
  codec_ = &add<Uda1341ts>(gpio_->pins[PA], gpio_->pins[PB], gpio_->pins[PC], gpio_->pins[PE]);
  keypad_ = &attach<Keypad>(kKeypadBase, 0x1000, gpio_->pins[PB], gpio_->input(PG, 1));
  // The two skips are held apart from parts_, so reset_blocks does not reach them.
  poll_skip_ = std::make_unique<PollSkip>(*cpu_, sched_);
  pass_skip_ = std::make_unique<PassSkip>(*cpu_, sched_, mem_, bus_);
  segs_ = &attach<SegmentLatch>(kSegsBase, 0x1000);
  leds_ = &add<Leds>(gpio_->pins[PB]);
  buttons_ = &add<Buttons>(gpio_->input(PG, Buttons::kPins[0]), gpio_->input(PG, Buttons::kPins[1]));
  iic_ = &attach<Iic>(0x01D60000, 0x10, clock_->mclk, clock_->gates, gpio_->pins[PF]);
  eeprom_ = &add<Eeprom24c>(iic_->bus, options.eeprom_size);
  adc_ = &attach<Adc>(0x01D40000, 0xC, clock_->mclk, clock_->gates);
  constexpr TouchPanel::Wiring kTouch = TouchPanel::kWiring;
  touch_ = &add<TouchPanel>(gpio_->pins[kTouch.port], adc_->input(kTouch.x_channel),
                            adc_->input(kTouch.y_channel), gpio_->input(kTouch.pen_port, kTouch.pen_pin));

  // Wiring comes first, so that whatever the blocks signal while power_on resets them already
  // reaches its listeners.
  wire_up();
  power_on();
}

// Defined here, where the types held by unique_ptr are complete; the header only declares them,
// and deleting an incomplete type would not compile.
Board::~Board() = default;

// The first call fixes the mode for the board's life. After coverage(), a call of coverage(true)
// throws; as there are two modes, the message can name the one in use as the opposite of the one
// asked for.
Coverage& Board::coverage(bool counts) {
  const auto mode = counts ? Coverage::Mode::kCounts : Coverage::Mode::kReached;
  if (!coverage_)
    coverage_ = std::make_unique<Coverage>(*this, mode);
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
  // Here, as with the memory timing, the cache and the panel's pins below, the connection is
  // followed by handing over the current value, so the listener starts in step without waiting for
  // a first change.
  clock_->mclk.connect([this](const std::uint64_t& hz) { cpu_->set_clock(hz); });
  cpu_->set_clock(clock_->mclk.get());
  clock_->idle_request.connect([this](bool level) {
    if (level) {
      cpu_->idle = true;
      cpu_->request_stop();
      // A request that already stands will not rise again, so it has to end the idle state here;
      // otherwise the clock would wait for an edge that has passed.
      if (cpu_->irq.level() || cpu_->fiq.level()) clock_->interrupt_request();
    }
  });
  // SL_IDLE ends with the interrupt request that wakes the core; STOP with a
  // request of an external interrupt or the RTC alarm (one that stands
  // when STOP is entered wakes it at once).
  cpu_->irq.connect([this](bool level) {
    if (level) clock_->interrupt_request();
  });
  cpu_->fiq.connect([this](bool level) {
    if (level) clock_->interrupt_request();
  });
  // Static, so that the lambda on `halted` below can walk the array without capturing it, long
  // after this function has returned.
  static constexpr int kWakeUps[] = {irq::kEint0, irq::kEint1,    irq::kEint2,
                                     irq::kEint3, irq::kEint4567, irq::kRtc};
  for (int n : kWakeUps)
    intc_->source(n).connect([this](bool level) {
      if (level) clock_->wake_up();
    });
  clock_->halted.connect([this](bool level) {
    if (!level) return;
    // Makes the core leave its run, so that run_loop sees the halted clock and moves time on from
    // event to event instead.
    cpu_->request_stop();
    for (int n : kWakeUps)
      if (intc_->source(n).level()) clock_->wake_up();
  });
  memctl_->timing.connect([this](const MemoryTiming& t) { cpu_->set_memory_timing(t); });
  cpu_->set_memory_timing(memctl_->timing.get());
  sysregs_->cache.connect([this](const CacheConfig& c) { cpu_->set_cache(c); });
  cpu_->set_cache(sysregs_->cache.get());
  cpu_->irq_vector = [this] { return intc_->acknowledge_irq(); };
  cpu_->fiq_vector = [this] { return intc_->acknowledge_fiq(); };

  uart0_->rx_irq = &intc_->source(irq::kUrxd0);
  uart0_->tx_irq = &intc_->source(irq::kUtxd0);
  uart1_->rx_irq = &intc_->source(irq::kUrxd1);
  uart1_->tx_irq = &intc_->source(irq::kUtxd1);
  // Both UARTs report errors through one source, so a handler has to look at the UARTs themselves
  // to tell them apart.
  uart0_->err_irq = uart1_->err_irq = &intc_->source(irq::kUerr01);
  // The byte joins the console text before the hook runs, so a hook that reads console() finds it
  // there.
  uart0_->on_tx = [this](std::uint8_t c) {
    console_.push_back(static_cast<char>(c));
    if (on_console) on_console(c);
  };
  wdt_->irq = &intc_->source(irq::kWdt);
  iic_->irq = &intc_->source(irq::kIic);
  adc_->irq = &intc_->source(irq::kAdc);
  rtc_->tick_irq = &intc_->source(irq::kTick);
  rtc_->alarm_irq = &intc_->source(irq::kRtc);
  // Only notes the reset and stops the core. run_loop carries it out between runs, so blocks are
  // not reset in the middle of the event or access that raised the signal.
  wdt_->reset_out.connect([this](bool level) {
    if (level) {
      reset_pending_ = true;
      cpu_->request_stop();
    }
  });
  // The position is the output's number; the fifth entry is the one source shared by external
  // interrupts 4 to 7.
  gpio_->eint_out = {&intc_->source(irq::kEint0), &intc_->source(irq::kEint1), &intc_->source(irq::kEint2),
                     &intc_->source(irq::kEint3), &intc_->source(irq::kEint4567)};
  pwm_->irq = {&intc_->source(irq::kTimer0), &intc_->source(irq::kTimer1), &intc_->source(irq::kTimer2),
               &intc_->source(irq::kTimer3), &intc_->source(irq::kTimer4), &intc_->source(irq::kTimer5)};

  cpu_->on_io = [this](std::uint32_t addr, unsigned size, bool write) {
    poll_skip_->on_io(addr, size, write);
    pass_skip_->on_io(addr, size, write);
  };
  // The registers the skips may read, as each block declares them: those that
  // only events and writes change (polls that only an event can end, passes
  // that read them), and those whose values over time the block predicts
  // (polls that only time can end: the timer counts).
  auto peek = [this](std::uint32_t addr, unsigned size) { return bus_.read(addr, size); };
  for (const Attached& a : parts_) {
    Device* dev = a.device;
    if (!dev) continue;
    const std::uint32_t base = a.base;
    for (const Register& r : dev->registers()) {
      if (r.flags & Register::kSteady) {
        pass_skip_->add_source(base + r.offset, r.span, peek);
        // A steady register does not change with time alone, so its present value serves as both
        // bounds for the whole interval. The device is read directly, by its offset in the block
        // rather than the bus address.
        poll_skip_->add_source(
            base + r.offset, r.span,
            [dev, base](std::uint32_t addr, Time, Time, std::uint32_t& lo, std::uint32_t& hi) {
              lo = hi = dev->read(addr - base, 4);
              return true;
            });
      }
      // Timed registers go to the poll skip alone: the block itself gives the bounds of the value
      // between t1 and t2, and its verdict is passed on unchanged.
      if (r.flags & Register::kTimed)
        poll_skip_->add_source(
            base + r.offset, r.span,
            [dev, base](std::uint32_t addr, Time t1, Time t2, std::uint32_t& lo, std::uint32_t& hi) {
              return dev->predict(addr - base, t1, t2, lo, hi);
            });
    }
  }

  lcdc_->on_frame = [this](const LcdFrame& f) { panel_->receive(f); };
  lcdc_->video.connect([this](bool on) { panel_->set_video(on); });
  gpio_->pins[PD].connect([this](const PortPins& p) { panel_->set_pins(p); });
  panel_->set_pins(gpio_->pins[PD].get());

  bdma_->connect_iis(iis_->dma);
  bdma_->connect_sio(0, sio_->dma[0]);
  bdma_->connect_sio(1, sio_->dma[1]);
  sio_->irq = &intc_->source(irq::kSio);
  bdma_->connect_uart(0, uart0_->dma);
  bdma_->connect_uart(1, uart1_->dma);
  bdma_->irq = {&intc_->source(irq::kBdma0), &intc_->source(irq::kBdma1)};
  zdma_->irq = {&intc_->source(irq::kZdma0), &intc_->source(irq::kZdma1)};
  iis_->on_frame = [this](const IisFrame& f) { codec_->receive(f); };
  iis_->adc_in = [this](Time t) { return codec_->adc_sample(t); };
  codec_->sync_source = [this] { iis_->sync(); };

  cpu_->add_trap(kReturnTrap);
  cpu_->add_trap(kHalt);
  cpu_->add_trap(kPark);
  for_each_slot([this](std::uint32_t o) { cpu_->add_trap(kUnhandled + o); });
  flash_->mode_changed = [this] { update_flash_watch(); };
  // Also maps the flash read-only for the core (flash_watch_ goes from 0 to 1) and takes the first
  // copy of the watched cells.
  set_flash_commands(true);
}

void Board::reset_blocks() {
  for (Attached& a : parts_) a.part->reset();
}

void Board::power_on() {
  // Time goes back before the blocks reset, so that anything they schedule in their reset counts
  // from 0.
  sched_.reset_time();
  if (!flash_image_) {
    std::memset(rom_, 0, kRomSize);
    std::memcpy(rom_, bootrom_image, bootrom_image_size);
    if (!image_.path.empty()) patch_boot_entry(image_.entry);
  }
  // The array may just have been rewritten; without a new copy, check_flash_stores would take that
  // for a store by the core.
  std::memcpy(flash_seen_, rom_ + 0xAAAA, 2);
  std::memcpy(flash_seen_ + 1, rom_ + 0x5554, 2);
  reset_blocks();
  cpu_->reset();
  // Covers the whole address space, since code the core holds from before may no longer match
  // memory.
  cpu_->flush_code(0, 0xFFFFFFFF);
  fill_empty_slots();
  halted_ = false;
  reset_pending_ = false;
  call_.active = false;
  error_.clear();
}

// Unlike power_on, this leaves the time, the memories and error_ alone. The slots are filled again
// because the firmware may have cleared some since the last start.
void Board::reset() {
  ++resets_;
  reset_blocks();
  cpu_->reset();
  fill_empty_slots();
  call_.active = false;
  reset_pending_ = false;
  halted_ = false;
}

// What the boot ROM does at reset before anything runs: every handler slot
// still 0 leads to its trap stub instead of to the reset vector.
void Board::fill_empty_slots() {
  // With a flash image the stubs are gone and their traps removed, so there is nothing for a slot
  // to lead to.
  if (flash_image_) return;
  for_each_slot([this](std::uint32_t o) {
    // For example, an empty IRQ slot at 0x0C7FFF18 gets 0x818. A slot the program has already
    // filled is left alone.
    if (read32(kSlots + o) == 0) write32(kSlots + o, kUnhandled + o);
  });
}

// The run's end when the core reaches the stub of `slot`: registers are as
// at the exception's entry.
std::string Board::unhandled(std::uint32_t slot) {
  const std::uint32_t lr = cpu_->reg(Reg::LR);
  // SPSR holds the status from before the exception, so its T bit tells the state of the
  // interrupted code; CPSR already describes the handler's.
  const bool thumb = cpu_->reg(Reg::SPSR) & mode::kT;
  std::string what;
  std::uint32_t pc = lr - 4;
  switch (slot) {
    case 0x04:
      what = "an undefined instruction";
      pc = lr - (thumb ? 2 : 4);
      break;
    case 0x08:
      what = "a software interrupt (SWI)";
      pc = lr - (thumb ? 2 : 4);
      break;
    case 0x0C: what = "a prefetch abort"; break;
    case 0x10:
      what = "a data abort";
      pc = lr - 8;
      break;
    case 0x18: {
      what = "an IRQ";
      const std::uint32_t ispr = intc_->read(Intc::I_ISPR, 4);
      for (int n = 0; n < Intc::kSources; ++n)
        if (ispr & (1u << n)) what += std::string(" (") + kSourceNames[n] + " in service)";
      break;
    }
    case 0x1C: what = "an FIQ"; break;
    // A vectored slot gives its source by position: 0x84 is (0x84 - 0x20) / 4 = 25, EINT0.
    default: what = std::string("the IRQ of ") + kSourceNames[(slot - kVectoredSlots) / 4] + " (vectored)";
  }
  return "the firmware took " + what + " at pc " + hex_addr(pc) +
         " but installed no handler for it (its handler slot " + hex_addr(kSlots + slot) + " is empty)";
}

// The boot ROM keeps the image's entry as a word at kBootEntry. The flush makes the core drop what
// it holds of the old word.
void Board::patch_boot_entry(std::uint32_t entry) {
  std::memcpy(rom_ + kBootEntry, &entry, 4);
  cpu_->flush_code(kBootEntry, kBootEntry + 4);
}

// Goes over the segments twice: the first pass checks that each lies in memory, so an image with a
// bad segment is refused before a byte is changed. The second pass copies.
void Board::load_elf(const std::string& path) {
  ElfImage img = read_elf(path);
  bool for_flash = false;
  for (const ElfSegment& s : img.segments) {
    std::uint8_t* dst = mem_.span(s.addr, s.mem_size);
    const MemoryMap::Region* r = mem_.region_of(s.addr);
    if (!dst)
      throw LoadError(path + ": segment at " + hex_addr(s.addr) + " of " + std::to_string(s.mem_size) +
                      " bytes lies outside the board's SDRAM, SRAM and boot flash");
    if (r && r->base == kRomBase) for_flash = true;
  }
  if (for_flash) {
    // The flash erased, then programmed with the image's segments there.
    std::memset(mem_.span(kRomBase, kRomSize), 0xFF, kRomSize);
    // Must come before the test of flash_image_ at the end, or the boot entry would be patched
    // into the firmware's own flash contents.
    become_flash_image();
  }
  for (const ElfSegment& s : img.segments) {
    std::uint8_t* dst = mem_.span(s.addr, s.mem_size);
    if (!s.data.empty()) std::memcpy(dst, s.data.data(), s.data.size());  // none for a .bss alone
    // The part of a segment beyond its file data is cleared: with 0x100 bytes of data and a size
    // of 0x180 in memory, the last 0x80 become 0. This relies on the memory size being no smaller
    // than the data.
    std::memset(dst + s.data.size(), 0, s.mem_size - s.data.size());
    cpu_->flush_code(s.addr, s.addr + s.mem_size);
  }
  image_ = std::move(img);
  if (!flash_image_) patch_boot_entry(image_.entry);
}

// The file is read and its size checked before the flash is touched, so a failed load leaves the
// board as it was. Read errors are turned into LoadError with the path in front.
void Board::load_flash(const std::string& path) {
  BoundedFile f;
  try {
    f = read_bounded(path, kRomSize);
  } catch (const FileReadError& e) {
    throw LoadError(path + ": " + e.what());
  }
  // For something other than a regular file the full size is not known, so the message can just
  // say that the limit was passed.
  if (f.too_large)
    throw LoadError(path + ": " +
                    (f.regular ? std::to_string(f.size) + " bytes" : std::string("more than 2 MB")) +
                    " do not fit in the board's 2 MB boot flash");
  std::uint8_t* dst = mem_.span(kRomBase, kRomSize);
  std::memset(dst, 0xFF, kRomSize);
  if (!f.bytes.empty()) std::memcpy(dst, f.bytes.data(), f.bytes.size());
  cpu_->flush_code(kRomBase, kRomBase + kRomSize);
  become_flash_image();
  // The input carries a hash of the contents and the bare file name, without its directory.
  input(Input::file(Input::kFlash, kRomBase, bytes_hash(f.bytes.data(), f.bytes.size()),
                    std::filesystem::path(path).filename().string()));
}

// The boot ROM stand-in gives way to the flash's own contents: its traps go.
void Board::become_flash_image() {
  flash_image_ = true;
  cpu_->remove_trap(kReturnTrap);
  cpu_->remove_trap(kHalt);
  cpu_->remove_trap(kPark);
  for_each_slot([this](std::uint32_t o) { cpu_->remove_trap(kUnhandled + o); });
  cpu_->flush_code(kRomBase, kRomBase + kRomSize);
  set_flash_commands(true);
}

void Board::set_flash_commands(bool on) {
  flash_commands_ = on;
  update_flash_watch();
  // Taken at each switch, so that cells programmed while the commands were on are not reported
  // later as stores taken as RAM.
  std::memcpy(flash_seen_, rom_ + 0xAAAA, 2);
  std::memcpy(flash_seen_ + 1, rom_ + 0x5554, 2);
}

// With the flash's commands on, the core reads and fetches the array
// directly while its stores go to the flash's command logic on the bus; in
// the other modes (ID, CFI, status while busy) its reads go there too.
void Board::update_flash_watch() {
  // Commands off gives 0. With them on, array mode gives 1, and any other mode gives 2 until the
  // flash returns to its array.
  const int want = !flash_commands_ ? 0 : flash_->mode() == BootFlash::Mode::kArray ? 1 : 2;
  if (flash_watch_ == want) return;
  flash_watch_ = want;
  // A null pointer sends the core's reads to the bus as well; the last argument, set for 1, keeps
  // direct reads but sends stores there. Entering ID mode thus remaps from 1 to 2, and leaving it
  // from 2 to 1.
  cpu_->map_memory(kRomBase, kRomSize, want == 2 ? nullptr : rom_, want == 1);
}

// With the flash's commands off, a store of the core to the flash changes
// its cells as in RAM: said once, seen at the command addresses.
void Board::check_flash_stores() {
  std::uint16_t now_seen[2];
  std::memcpy(now_seen, rom_ + 0xAAAA, 2);
  std::memcpy(now_seen + 1, rom_ + 0x5554, 2);
  if (now_seen[0] == flash_seen_[0] && now_seen[1] == flash_seen_[1]) return;
  flash_seen_[0] = now_seen[0];
  flash_seen_[1] = now_seen[1];
  diag_.warn_once("flash/as-ram",
                  "flash: a store to the boot flash's command addresses changed its cells as in "
                  "RAM (pc " +
                      hex_addr(cpu_->pc()) +
                      "): the flash takes commands with "
                      "--flash, an image for the flash, or Board::set_flash_commands");
}

std::uint32_t Board::symbol(const std::string& name) const {
  if (auto a = image_.symbol(name)) return *a;
  throw LoadError((image_.path.empty() ? std::string("no image") : image_.path) + ": no symbol '" + name +
                  "'");
}

void Board::load_file(const std::string& path, std::uint32_t addr, std::optional<std::size_t> expected_size) {
  const MemoryMap::Region* r = mem_.region_of(addr);
  // The boot flash is refused too: its contents come in through load_flash or an image linked
  // there.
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
  // Tested before too_large, so that a regular file of the wrong size gets the message naming the
  // size expected. For other files the size is known after reading, hence the second test below.
  if (f.regular && expected_size && f.size != *expected_size)
    throw LoadError(path + ": " + std::to_string(f.size) + " bytes, expected " +
                    std::to_string(*expected_size));
  if (f.too_large)
    throw too_large(f.regular ? std::to_string(f.size) + " bytes"
                              : "more than " + std::to_string(room) + " bytes");
  const std::size_t got = f.bytes.size();
  if (expected_size && got != *expected_size)
    throw LoadError(path + ": " + std::to_string(got) + " bytes, expected " + std::to_string(*expected_size));
  const std::vector<std::uint8_t>& bytes = f.bytes;
  if (got != 0) {
    std::uint8_t* dst = mem_.span(addr, got);
    std::memcpy(dst, bytes.data(), got);
    cpu_->flush_code(addr, addr + static_cast<std::uint32_t>(got));
  }
  input(Input::file(Input::kLoad, addr, bytes_hash(bytes.data(), got),
                    std::filesystem::path(path).filename().string()));
}

// Memory is copied in one go and its code flushed. A range that does not lie wholly in one memory
// goes to the bus in single bytes, so a 32-bit register written this way sees four separate
// accesses; write32 makes one.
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
  // Copied with memcpy because the address need not be aligned. A register is read by a single
  // word access instead, so that any side effect of the read happens once.
  if (const std::uint8_t* p = mem_.view(addr, 4)) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return bus_.read(addr, 4);
}

void Board::write32(std::uint32_t addr, std::uint32_t value) {
  if (mem_.view(addr, 4)) {
    // Goes through write_memory for its flush, as the word may be code.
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

void Board::type(const std::string& bytes) { input(Input::type(0, bytes)); }

// Both bounds are included, and an access is judged by its start address. The cast is there
// because recorded() is not const; the list is just read.
std::vector<Access> Board::writes_in(std::uint32_t first, std::uint32_t last) const {
  std::vector<Access> out;
  for (const Access& a : const_cast<Bus&>(bus_).recorded())
    if (a.write && a.addr >= first && a.addr <= last) out.push_back(a);
  return out;
}

void Board::finish_call() {
  // The result has to be taken before the restore overwrites R0.
  call_.result = cpu_->reg(Reg::R0);
  // Back to the caller's mode first, so that its banked registers are restored.
  cpu_->set_reg(Reg::CPSR, call_.regs[16]);
  for (int i = 0; i < 16; ++i) cpu_->set_reg(static_cast<Reg>(i), call_.regs[i]);
  call_.active = false;
}

// The checks come before any register is changed, so a refused call leaves the core as it stood.
// The call ends when the function returns to kReturnTrap, where run_loop hands over to
// finish_call.
void Board::start_call(std::uint32_t address, const std::vector<std::uint32_t>& args) {
  if (flash_image_) throw std::logic_error("call: needs the boot ROM stand-in, which a flash image replaces");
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
  // The function runs in the interrupted code's mode and with its interrupt masks, but is entered
  // in ARM state; bit 0 of the address is dropped below.
  cpu_->set_reg(Reg::CPSR, call_.regs[16] & ~mode::kT);
  cpu_->set_reg(Reg::PC, address & ~1u);
  // An interrupted wait must not carry over, or run_loop would skip time instead of running the
  // function.
  cpu_->idle = false;
  call_.active = true;
}

std::uint32_t Board::call(std::uint32_t address, const std::vector<std::uint32_t>& args, Time timeout) {
  start_call(address, args);
  const bool done = run_until([this] { return !call_.active; }, timeout);
  if (!done) {
    const bool still = call_.active;
    // Restores the registers after a failure as well. The run may have ended before the timeout
    // through a halt, an error or interrupt(); an error's text is added to the message.
    if (still) finish_call();
    throw std::runtime_error("call of " + hex_addr(address) + " did not return within " +
                             format_time(timeout) + (error_.empty() ? "" : ": " + error_));
  }
  return call_.result;
}

std::uint32_t Board::call(const std::string& function, const std::vector<std::uint32_t>& args, Time timeout) {
  return call(symbol(function), args, timeout);
}

// Sets just the mode and PC. The core becomes idle when the next run reaches the trap at kPark.
// FIQs are masked in either case.
void Board::park(bool irqs_enabled) {
  if (flash_image_) throw std::logic_error("park: needs the boot ROM stand-in, which a flash image replaces");
  cpu_->set_reg(Reg::CPSR, mode::SVC | mode::kF | (irqs_enabled ? 0 : mode::kI));
  cpu_->set_reg(Reg::PC, kPark);
}

void Board::boot_to_entry(Time timeout) {
  power_on();
  const std::uint32_t entry = image_.entry;
  // A temporary trap at the entry stops the core before its first instruction. This needs a loop
  // of its own, since run_loop gives that address no meaning.
  cpu_->add_trap(entry);
  bool reached = false;
  const Time limit = now() + timeout;
  while (!reached && now() < limit && !halted_ && error_.empty()) {
    const Cpu::StopReason r = cpu_->run(limit);
    sched_.run_due();
    if (r == Cpu::StopReason::Trap && cpu_->trap_hit() == entry) reached = true;
  }
  cpu_->remove_trap(entry);
  // With the trap gone, makes the core take up the entry's code anew.
  cpu_->flush_code(entry, entry + 4);
  if (!reached) throw std::runtime_error("the boot ROM did not reach the image's entry");
}

bool Board::run_for(Time duration) {
  run_loop(now() + duration, nullptr);
  // run_loop returns false at the time limit too, so the answer comes from the halt and error
  // state. A debugger's stop or interrupt() therefore still counts as true.
  return !halted_ && error_.empty();
}

bool Board::run_until(const std::function<bool()>& done, Time timeout) {
  return run_loop(now() + timeout, &done);
}

// The order of the steps matters: due events and a pending reset come before `done`, so it sees
// their effects, and `done` comes before the limit, so a condition met exactly at the timeout
// still counts.
bool Board::run_loop(Time limit, const std::function<bool()>* done) {
  // Drops a request left from before this run, so that it cannot end this one.
  interrupt_requested_ = false;
  for (;;) {
    if (!flash_watch_) check_flash_stores();
    sched_.run_due();
    if (reset_pending_) reset();
    if (done && (*done)()) return true;
    if (halted_ || !error_.empty() || interrupt_requested_) return false;
    // Tested before the limit, so a stop point that falls on the limit is still served in this
    // run.
    if (now() >= stop_at_) {
      // An outside point in time (a replay's input): then on as a new run.
      stop_at_ = kNever;
      // The point is cleared and the hook moved out first, because the hook may itself set the
      // next stop, which would otherwise replace the function while it runs.
      const std::function<void()> hook = std::move(stop_hook_);
      hook();
      continue;
    }
    if (now() >= limit) return false;
    if (clock_->halted.level()) {
      // MCLK stopped (STOP, the PLL's lock time): the core waits for events.
      sched_.advance_to(std::min({sched_.next_due(), limit, stop_at_}));
      continue;
    }
    // Parked in the boot ROM's idle loop, only an interrupt the core takes
    // moves it on: one it masks lets time pass as the loop would.
    const bool parked = cpu_->idle && !flash_image_ && cpu_->pc() == kPark;
    const std::uint32_t cpsr = cpu_->cpsr();
    const bool takeable =
        (cpu_->irq.level() && !(cpsr & mode::kI)) || (cpu_->fiq.level() && !(cpsr & mode::kF));
    if (cpu_->idle && (parked ? !takeable : !cpu_->irq.level() && !cpu_->fiq.level())) {
      // The core waits in idle mode: skip to the next event.
      sched_.advance_to(std::min({sched_.next_due(), limit, stop_at_}));
      continue;
    }
    pass_skip_->before_run();
    const Cpu::StopReason r = cpu_->run(std::min(limit, stop_at_));
    switch (r) {
      case Cpu::StopReason::Trap:
        // The call counts as finished here; the caller's condition sees it on the next turn of the
        // loop.
        if (cpu_->trap_hit() == kReturnTrap && call_.active) {
          finish_call();
        } else if (cpu_->trap_hit() == kPark) {
          cpu_->idle = true;  // wakes at the next interrupt request
        } else if (cpu_->trap_hit() == kHalt || cpu_->trap_hit() == kReturnTrap) {
          halted_ = true;
          error_ = "the program returned from its entry";
        } else if (const std::uint32_t at = cpu_->trap_hit();
                   at >= kUnhandled && at <= kUnhandled + kLastSlot) {
          halted_ = true;
          error_ = unhandled(at - kUnhandled);
        }
        break;
      case Cpu::StopReason::Limit:
      case Cpu::StopReason::Request: break;
      case Cpu::StopReason::Debug:  // a breakpoint, watchpoint or step: the debugger takes over
        return false;
    }
  }
}

}  // namespace s3cev40
