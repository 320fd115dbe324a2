// The virtual S3CEV40 board: its memories, the S3C44B0X blocks and the
// board's devices, wired together; the loader; and the C++ API that the
// command, the front ends and the tests drive it through.
//
// Memory map: the boot flash, 2 MB at 0 (holding the boot ROM stand-in unless
// an image for the flash is loaded), SDRAM 8 MB at 0x0C000000,
// internal SRAM 8 KB at 0x10000000, chip registers from 0x01C00000, the
// seven-segment latch at 0x02140000, the keypad port at 0x06000000.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/base/memory.hpp"
#include "board/base/scheduler.hpp"
#include "board/base/signal.hpp"
#include "board/cpu/cpu.hpp"
#include "board/input.hpp"
#include "board/loader.hpp"
#include "board/soc/bus.hpp"
#include "board/soc/rtc.hpp"
#include "board/state.hpp"

namespace s3cev40 {

class Clock;
class Intc;
class Gpio;
class Uart;
class Watchdog;
class MemoryController;
class SystemConfig;
class Pwm;
class Rtc;
class Lcdc;
class LcdPanel;
class Iis;
class Sio;
class Bdma;
class Uda1341ts;
class Keypad;
class Buttons;
class Adc;
class TouchPanel;
class PollSkip;
class PassSkip;
class SegmentLatch;
class Leds;
class BootFlash;
class Zdma;
class Iic;
class Eeprom24c;
class CoreObservers;
class Coverage;
class Profile;

struct BoardOptions {
  // Where the battery-backed real-time clock stands at power-on.
  RtcDateTime rtc_start = kRtcDefaultStart;
  // The serial EEPROM on the IIC bus, by its size: 256, 512 (the board's
  // 24C04), 1024 or 2048 bytes (24C02 to 24C16).
  std::size_t eeprom_size = 512;
};

class Board {
 public:
  static constexpr std::uint32_t kRomBase = 0x00000000, kRomSize = 2u << 20;
  static constexpr std::uint32_t kSdramBase = 0x0C000000, kSdramSize = 8u << 20;
  static constexpr std::uint32_t kSramBase = 0x10000000, kSramSize = 8u << 10;
  // Fixed addresses of the boot ROM.
  static constexpr std::uint32_t kBootEntry = 0x100, kReturnTrap = 0x104, kHalt = 0x108, kPark = 0x10C;
  // The handler slots every vector jumps through, and the boot ROM's trap
  // stubs (one at kUnhandled + a slot's offset): at reset each slot still 0
  // is pointed at its stub, and reaching one stops the run (error()): the
  // program took an exception or interrupt it installed no handler for.
  static constexpr std::uint32_t kSlots = 0x0C7FFF00, kUnhandled = 0x800;

  explicit Board(const BoardOptions& options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- loading (LoadError on any fault: the message names the file)
  // Copies an ARM ELF32 executable's loadable segments into memory and makes
  // its entry the boot ROM's entry. Does not reset the board.
  void load_elf(const std::string& path);
  const ElfImage& image() const { return image_; }
  // Address of a symbol of the loaded image; LoadError if it has none.
  std::uint32_t symbol(const std::string& name) const;
  // An image with segments in the boot flash (linked at 0) is an image for
  // the flash: the flash is erased, its segments programmed, and the board
  // boots from the flash's reset vector (the boot ROM stand-in is not there).

  // Makes a file (a raw image of up to 2 MB) the boot flash's contents, the
  // cells after it erased; the board then boots from the flash, as for an
  // image for the flash. Does not reset the board.
  void load_flash(const std::string& path);
  // True once the boot flash holds an image (load_flash, an image for the
  // flash): the boot ROM stand-in is gone, and with it call() and park().
  bool flash_image() const { return flash_image_; }
  // Stores of the core to the boot flash go to the flash's command logic
  // (program, erase, ID and CFI modes, status polling); on by default, the
  // core still reading and fetching the array directly, at no cost. Off,
  // they change the cells as in RAM, said once.
  void set_flash_commands(bool on);
  bool flash_commands() const { return flash_commands_; }

  // Places a file's bytes at `addr` (in SDRAM or SRAM); with `expected_size`,
  // a file of any other size is refused.
  void load_file(const std::string& path, std::uint32_t addr,
                 std::optional<std::size_t> expected_size = std::nullopt);

  // ---- memory, as the CPU sees it (RAM and ROM directly, registers through the bus)
  void write_memory(std::uint32_t addr, const void* data, std::size_t len);
  void read_memory(std::uint32_t addr, void* data, std::size_t len);
  std::uint32_t read32(std::uint32_t addr);
  void write32(std::uint32_t addr, std::uint32_t value);
  std::uint8_t read8(std::uint32_t addr);
  std::string read_string(std::uint32_t addr, std::size_t max = 4096);

  // ---- power and reset
  // Every block to its reset state, the core to the reset vector; time restarts at 0.
  void power_on();
  // A reset of the chip (watchdog): blocks and core as at power-on, memories
  // kept, time goes on.
  void reset();
  int resets() const { return resets_; }

  // ---- running
  // Runs for `duration` of virtual time. False if the run ended early (halt or error).
  bool run_for(Time duration);
  // Runs until `done()` holds (checked at every event and stop), or `timeout`
  // of virtual time has passed. True if `done()` held.
  bool run_until(const std::function<bool()>& done, Time timeout);
  // Power on and run the boot ROM until the image's entry is about to execute.
  void boot_to_entry(Time timeout = kSecond);
  // Parks the core in the boot ROM's idle loop, in SVC mode with IRQs accepted
  // (or not), so that time can pass for the blocks and their interrupts
  // without running the image's own code. Parked, the core skips to the next event.
  void park(bool irqs_enabled = true);
  // Calls a firmware function with up to twelve arguments (r0..r3, then the stack), from
  // wherever the core stands, and returns r0; the core's registers are then
  // restored. std::runtime_error if it does not return within `timeout`.
  std::uint32_t call(const std::string& function, const std::vector<std::uint32_t>& args = {},
                     Time timeout = 30 * kSecond);
  std::uint32_t call(std::uint32_t address, const std::vector<std::uint32_t>& args = {},
                     Time timeout = 30 * kSecond);
  // Starts a call and returns at once; `call_active()` turns false when it returns.
  void start_call(std::uint32_t address, const std::vector<std::uint32_t>& args);
  bool call_active() const { return call_.active; }
  std::uint32_t call_result() const { return call_.result; }
  // Asks a running run_for/run_until to return at the next block boundary (thread-safe).
  void interrupt() { interrupt_requested_ = true; }

  bool halted() const { return halted_; }
  const std::string& error() const { return error_; }
  Time now() const { return sched_.now(); }

  // ---- saved states (board/state.hpp)
  // Everything that decides the board's future, in memory (no compression:
  // cheap enough to take every few virtual seconds). Between runs, or from
  // an event or a debugger's stop. Without `memories`, the memories'
  // sections ("memory " and the region's name, in the order of
  // memory().regions()) are left empty: for a caller that reads the regions
  // in place (RunHistory's snapshots), saving the copy.
  BoardState capture_state(bool memories = true);
  // Puts the board in a state captured from a board of this version with
  // this image (any board, any process): it then runs on as that board
  // did. StateError, with one line saying why, if the state is of another
  // board version or image or its content is bad; the board is then as it
  // was.
  void restore_state(const BoardState& state);
  // The same as a file's bytes (BoardState::encode, decode); load_state also
  // refuses a stream that is not a state file, truncated or corrupt.
  void save_state(std::ostream& out, int level = BoardState::kLevel);
  void load_state(std::istream& in);
  // This board's version as states record it, and the loaded image's hash.
  const std::string& state_version();
  std::uint64_t image_hash() const;

  // ---- inputs from outside (board/input.hpp)
  // Every input from outside the board comes in here (the loaders tell of
  // the files they place here too): `input_hook` sees it first, then it
  // applies, unless the hook said false. False if the board refused it: one
  // Input::check() refuses (nothing typed, a time beyond any run's, a key
  // the keypad lacks), or one that cannot apply (a register write of a mode
  // the core lacks).
  bool input(const Input& in);
  // A recorder (true: apply) or a replay (false for what its recording
  // replaces). One at a time.
  std::function<bool(const Input&)> input_hook;
  // Applies an input without telling the hook (a replay's own).
  bool apply_input(const Input& in);
  // Calls `hook` once virtual time reaches `at` within a run (run_for,
  // run_until), where the run would stand had it ended there and the next
  // begun: the core stops at the first instruction boundary at or after
  // `at`, the events due have run; after the hook, the run goes on as a new
  // one would (events due first). The hook may set the next point; a null
  // hook clears it. For a replay's inputs, at the times they came.
  void stop_at(Time at, std::function<void()> hook);

  // ---- console (UART0)
  // Bytes typed on the console: Board::input of Input::type(0, bytes).
  void type(const std::string& bytes);
  const std::string& console() const { return console_; }
  void clear_console() { console_.clear(); }
  std::function<void(std::uint8_t)> on_console;

  // ---- register-access trace
  void set_recording(bool on) { bus_.set_recording(on); }
  std::vector<Access>& accesses() { return bus_.recorded(); }
  // Writes recorded so far to [first, last] register addresses (for order checks).
  std::vector<Access> writes_in(std::uint32_t first, std::uint32_t last) const;

  // ---- the blocks (for tests and front ends)
  Cpu& cpu() { return *cpu_; }
  Scheduler& scheduler() { return sched_; }
  Bus& bus() { return bus_; }
  Diagnostics& diagnostics() { return diag_; }
  MemoryMap& memory() { return mem_; }
  Context& context() { return ctx_; }
  Clock& clock() { return *clock_; }
  Intc& intc() { return *intc_; }
  Gpio& gpio() { return *gpio_; }
  Uart& uart0() { return *uart0_; }
  // The second UART: nothing on the board listens to it but what a front end attaches (on_tx, type).
  Uart& uart1() { return *uart1_; }
  Watchdog& watchdog() { return *wdt_; }
  Pwm& pwm() { return *pwm_; }
  Rtc& rtc() { return *rtc_; }
  Lcdc& lcdc() { return *lcdc_; }
  // The LCD panel: what the screen shows, as grey levels.
  LcdPanel& lcd_panel() { return *panel_; }
  Iis& iis() { return *iis_; }
  // The SIO: nothing attached to its lines unless a SioPeer is (Sio::attach).
  Sio& sio() { return *sio_; }
  Bdma& bdma() { return *bdma_; }
  Zdma& zdma() { return *zdma_; }
  // The UDA1341TS codec: its registers, the L3 bytes it decoded, the frames it played.
  Uda1341ts& codec() { return *codec_; }
  Keypad& keypad() { return *keypad_; }
  BootFlash& boot_flash() { return *flash_; }
  // The two user push-buttons (1 on PG6/EINT6, 2 on PG7/EINT7).
  Buttons& buttons() { return *buttons_; }
  // The IIC controller, and the serial EEPROM on its bus (its contents:
  // contents(), set_contents(), write_contents(), load()).
  Iic& iic() { return *iic_; }
  Eeprom24c& eeprom() { return *eeprom_; }
  // The A/D converter, its eight inputs driven by the board's analogue side.
  Adc& adc() { return *adc_; }
  // The touch panel over the LCD (board/devices/touch_panel.hpp): press(x, y),
  // move, release, hold, schedule; every touch from outside goes through it.
  TouchPanel& touch_panel() { return *touch_; }
  // Skipping virtual time over polls of a timer count or a port (on by default).
  PollSkip& poll_skip() { return *poll_skip_; }
  // Skipping whole passes of loops that repeat identically (on by default).
  PassSkip& pass_skip() { return *pass_skip_; }
  SegmentLatch& segments() { return *segs_; }
  // The two user LEDs (PB9, PB10) as the pins light them.
  Leds& leds() { return *leds_; }

  // ---- measuring the firmware
  // The core's block and exception observers, shared (board/debug/observers.hpp).
  CoreObservers& observers() { return *observers_; }
  // Source coverage of the code the core runs from now on, recorded from
  // the first call for as long as the board lives (board/debug/coverage.hpp):
  // lines reached (the default) or counted, as the first call says
  // (std::logic_error if a later call asks for the other). `counts`: see
  // Coverage::Mode.
  Coverage& coverage(bool counts = false);
  bool covering() const { return coverage_ != nullptr; }
  // The virtual cycles of the code the core runs from now on, by function,
  // recorded from the first call (board/debug/profile.hpp); turns pass
  // skipping off.
  Profile& profile();
  bool profiling() const { return profile_ != nullptr; }

 private:
  // One registry of the board's parts, in the order they are built (which is
  // the order of their reset): add() makes a part, attach() also maps it on
  // the bus at [base, base + size).
  struct Attached {
    std::unique_ptr<Part> part;
    Device* device = nullptr;  // on the bus
    std::uint32_t base = 0, size = 0;
  };
  template <class T, class... Args>
  T& add(Args&&... args);
  template <class T, class... Args>
  T& attach(std::uint32_t base, std::uint32_t size, Args&&... args);

  void wire_up();
  void reset_blocks();
  bool run_loop(Time limit, const std::function<bool()>* done);
  void finish_call();
  void patch_boot_entry(std::uint32_t entry);
  void fill_empty_slots();
  std::string unhandled(std::uint32_t slot);
  void become_flash_image();
  void update_flash_watch();
  void check_flash_stores();
  struct StateSection {
    std::string name;
    std::function<void(StateArchive&)> list;
    bool memory = false;  // a memory's bytes, as they are
  };
  std::vector<StateSection> state_sections();
  void serialize_board(StateArchive& a);
  void apply_state(const BoardState& state);

  Scheduler sched_;
  Diagnostics diag_;
  MemoryMap mem_;
  Context ctx_{sched_, diag_, mem_};
  Bus bus_{ctx_};
  std::unique_ptr<Cpu> cpu_;
  std::uint8_t* rom_ = nullptr;

  std::vector<Attached> parts_;
  // The parts the board wires and its API hands out.
  Clock* clock_ = nullptr;
  Intc* intc_ = nullptr;
  Gpio* gpio_ = nullptr;
  Uart* uart0_ = nullptr;
  Uart* uart1_ = nullptr;
  Watchdog* wdt_ = nullptr;
  SystemConfig* sysregs_ = nullptr;
  MemoryController* memctl_ = nullptr;
  Pwm* pwm_ = nullptr;
  Rtc* rtc_ = nullptr;
  Lcdc* lcdc_ = nullptr;
  LcdPanel* panel_ = nullptr;
  Iis* iis_ = nullptr;
  Sio* sio_ = nullptr;
  Bdma* bdma_ = nullptr;
  Zdma* zdma_ = nullptr;
  Uda1341ts* codec_ = nullptr;
  Keypad* keypad_ = nullptr;
  Buttons* buttons_ = nullptr;
  Adc* adc_ = nullptr;
  TouchPanel* touch_ = nullptr;
  SegmentLatch* segs_ = nullptr;
  Leds* leds_ = nullptr;
  BootFlash* flash_ = nullptr;
  Iic* iic_ = nullptr;
  Eeprom24c* eeprom_ = nullptr;
  std::unique_ptr<PollSkip> poll_skip_;
  std::unique_ptr<PassSkip> pass_skip_;

  ElfImage image_;
  std::string console_;
  struct SavedCall {
    bool active = false;
    std::uint32_t result = 0;
    std::uint32_t regs[17] = {};
  } call_;
  bool halted_ = false;
  bool reset_pending_ = false;
  bool flash_image_ = false;
  bool flash_commands_ = false;
  int flash_watch_ = 0;               // how the core maps the flash: 0 as RAM, 1 read-only, 2 through the bus
  std::uint16_t flash_seen_[2] = {};  // the command addresses' cells, for stores taken as RAM
  int resets_ = 0;
  std::string error_;
  std::atomic<bool> interrupt_requested_{false};
  std::string state_version_;
  Time stop_at_ = kNever;
  std::function<void()> stop_hook_;

  // Last, so that they go first: they observe the core.
  std::unique_ptr<CoreObservers> observers_;
  std::unique_ptr<Coverage> coverage_;
  std::unique_ptr<Profile> profile_;
};

}  // namespace s3cev40
