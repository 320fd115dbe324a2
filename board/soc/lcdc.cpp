/*
 * Runs a self-renewing timed event while video output is on and turns memory into a picture each
 * time it fires. A write to LCDCON1 or a change of the clock gates goes through update(), which
 * starts or cancels the event; end_frame() renders, hands the frame to on_frame and starts the
 * next one. render() takes the registers as they stand at that moment, gather() puts the frame's
 * bytes in display order into bytes_, and convert() makes levels of them. previous_shape_ and
 * previous_bytes_ describe the last frame, so that an unchanged one skips the conversion.
 */
#include "board/soc/lcdc.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "board/base/state.hpp"

#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
// LCDCON1
constexpr Field kLinecnt{"LINECNT", 22, 10}, kClkval{"CLKVAL", 12, 10}, kWlh{"WLH", 10, 2},
    kWdly{"WDLY", 8, 2}, kMmode{"MMODE", 7, 1}, kDismode{"DISMODE", 5, 2}, kInvclk{"INVCLK", 4, 1},
    kInvline{"INVLINE", 3, 1}, kInvframe{"INVFRAME", 2, 1}, kInvvd{"INVVD", 1, 1}, kEnvid{"ENVID", 0, 1};
// LCDCON2
constexpr Field kLineblank{"LINEBLANK", 21, 11}, kHozval{"HOZVAL", 10, 11}, kLineval{"LINEVAL", 0, 10};
// LCDSADDR1..3
constexpr Field kModesel{"MODESEL", 27, 2}, kLcdbank{"LCDBANK", 21, 6}, kLcdbaseu{"LCDBASEU", 0, 21};
constexpr Field kBswp{"BSWP", 29, 1}, kMval{"MVAL", 21, 8}, kLcdbasel{"LCDBASEL", 0, 21};
constexpr Field kOffsize{"OFFSIZE", 9, 11}, kPagewidth{"PAGEWIDTH", 0, 9};

constexpr std::array kLcdcon1Fields{kLinecnt, kClkval,  kWlh,      kWdly,  kMmode, kDismode,
                                    kInvclk,  kInvline, kInvframe, kInvvd, kEnvid};
constexpr std::array kLcdcon2Fields{kLineblank, kHozval, kLineval};
constexpr std::array kLcdsaddr1Fields{kModesel, kLcdbank, kLcdbaseu};
constexpr std::array kLcdsaddr2Fields{kBswp, kMval, kLcdbasel};
constexpr std::array kLcdsaddr3Fields{kOffsize, kPagewidth};

constexpr std::array<Register, 18> kRegs{{
    // LINECNT (31:22) reads the line being sent.
    {.offset = Lcdc::LCDCON1, .name = "LCDCON1", .mask = 0x003FFFFF, .fields = kLcdcon1Fields},
    {.offset = Lcdc::LCDCON2, .name = "LCDCON2", .fields = kLcdcon2Fields},
    {.offset = Lcdc::LCDSADDR1, .name = "LCDSADDR1", .mask = 0x1FFFFFFF, .fields = kLcdsaddr1Fields},
    {.offset = Lcdc::LCDSADDR2, .name = "LCDSADDR2", .mask = 0x3FFFFFFF, .fields = kLcdsaddr2Fields},
    {.offset = Lcdc::LCDSADDR3, .name = "LCDSADDR3", .mask = 0xFFFFF, .fields = kLcdsaddr3Fields},
    {.offset = Lcdc::REDLUT, .name = "REDLUT"},
    {.offset = Lcdc::GREENLUT, .name = "GREENLUT"},
    {.offset = Lcdc::BLUELUT, .name = "BLUELUT", .mask = 0xFFFF},
    // The dithering patterns.
    {.offset = Lcdc::DP1_2, .name = "DP1_2", .reset = 0xA5A5, .mask = 0xFFFF, .inert = 0xFFFF},
    {.offset = Lcdc::DP4_7, .name = "DP4_7", .reset = 0xBA5DA65, .mask = 0xFFFFFFF, .inert = 0xFFFFFFF},
    {.offset = Lcdc::DP3_5, .name = "DP3_5", .reset = 0xA5A5F, .mask = 0xFFFFF, .inert = 0xFFFFF},
    {.offset = Lcdc::DP2_3, .name = "DP2_3", .reset = 0xD6B, .mask = 0xFFF, .inert = 0xFFF},
    {.offset = Lcdc::DP5_7, .name = "DP5_7", .reset = 0xEB7B5ED, .mask = 0xFFFFFFF, .inert = 0xFFFFFFF},
    {.offset = Lcdc::DP3_4, .name = "DP3_4", .reset = 0x7DBE, .mask = 0xFFFF, .inert = 0xFFFF},
    {.offset = Lcdc::DP4_5, .name = "DP4_5", .reset = 0x7EBDF, .mask = 0xFFFFF, .inert = 0xFFFFF},
    {.offset = Lcdc::DP6_7, .name = "DP6_7", .reset = 0x7FDFBFE, .mask = 0xFFFFFFF, .inert = 0xFFFFFFF},
    {.offset = Lcdc::LCDCON3, .name = "LCDCON3", .mask = 0x7},
    {.offset = Lcdc::DITHMODE, .name = "DITHMODE", .mask = 0x7FFFF},
}};
}  // namespace

Lcdc::Lcdc(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates)
    : Device(ctx, "lcdc", kRegs),
      mclk_(mclk),
      gates_(gates),
      frame_event_("lcdc frame", [this](Time late) { end_frame(late); }) {
  // The gates can stop or start output without a register write, so their changes take the same
  // path as ENVID. This callback and the event's both hold `this`, so the object has to stay at
  // one address.
  gates_.connect([this](const std::uint32_t&) { update(); });
  reset();
}

void Lcdc::reset() {
  Device::reset();
  frames_ = 0;
  // The first frame after a reset counts as changed, whatever was shown before.
  have_previous_ = false;
  // Has to follow Device::reset(), since it reads ENVID from the registers; if that is now clear,
  // a frame in progress is cancelled unsent.
  update();
}

void Lcdc::serialize(StateArchive& a) {
  Device::serialize(a);
  a(frame_start_, frames_);
  a(frame_.width, frame_.height, frame_.levels, frame_.number, frame_.time, frame_.changed);
  // Number 0 means no frame has been sent yet, so there is no picture to match; after that, levels
  // must hold exactly one entry per dot.
  a.require(frame_.width >= 0 && frame_.height >= 0 &&
                (frame_.number == 0 || frame_.levels.size() == std::size_t(frame_.width) * frame_.height),
            "frame size");
  // bytes_ is left out because gather() refills it before each use.
  a(previous_bytes_, previous_shape_.width, previous_shape_.height, previous_shape_.invert,
    previous_shape_.shown, previous_shape_.mode, previous_shape_.luts, have_previous_);
  bool on = video.level();
  a(on);
  // Loading bypasses update(), which would begin a new frame: the start time and the pending event
  // come from the archive.
  if (a.loading()) video.restore(on);
  a.event(sched(), frame_event_);
}

// Example: CLKVAL 10, HOZVAL 79, WLH 1, WDLY 1, LINEBLANK 20 give 2*10*80 + 8 + 8 + 20 = 1636
// cycles. With all fields 0 the result is still 12, never 0.
std::uint64_t Lcdc::line_cycles() const {
  const std::uint32_t lcdcon1 = reg(LCDCON1), lcdcon2 = reg(LCDCON2);
  std::uint64_t clkval = kClkval.get(lcdcon1);
  if (clkval < 2) clkval = 2;  // the smallest divider the controller supports
  const std::uint64_t hozval = kHozval.get(lcdcon2);
  const std::uint64_t wlh = 4 * (kWlh.get(lcdcon1) + 1);
  const std::uint64_t wdly = 4 * (kWdly.get(lcdcon1) + 1);
  const std::uint64_t lineblank = kLineblank.get(lcdcon2);
  return 2 * clkval * (hozval + 1) + wlh + wdly + lineblank;
}

Time Lcdc::frame_period() const {
  // The whole frame's cycles are converted in one step, so rounding to Time happens once a frame,
  // not once a line.
  return cycles_to_time(line_cycles() * std::uint64_t(frame_height()), mclk_.get());
}

int Lcdc::frame_width() const {
  // HOZVAL 79 gives 320 dots, or 640 for DISMODE 2. The modes that mode_shown() rejects count 4 as
  // well, so a blank frame still has a size.
  const int per_vclk = kDismode.get(reg(LCDCON1)) == 2 ? 8 : 4;  // 8-bit or 4-bit interface
  return (int(kHozval.get(reg(LCDCON2))) + 1) * per_vclk;
}

int Lcdc::frame_height() const { return int(kLineval.get(reg(LCDCON2))) + 1; }

std::uint32_t Lcdc::on_read(const Register& r) {
  if (r.offset != LCDCON1) return reg(r.offset);
  // LINECNT counts the lines of the current frame down from LINEVAL to 0.
  std::uint32_t linecnt = 0;
  if (video.level()) {
    const Time line = cycles_to_time(line_cycles(), mclk_.get());
    // A line time that rounds to 0 must not be divided by. With LINEVAL 239 and 100 whole lines
    // elapsed, LINECNT reads 139; the clamp below covers a frame end that is served late or
    // rounded, where the subtraction would wrap.
    const std::uint64_t done = line ? (now() - frame_start_) / line : 0;
    const std::uint64_t lineval = kLineval.get(reg(LCDCON2));
    linecnt = done >= lineval ? 0 : std::uint32_t(lineval - done);
  }
  // The register's mask keeps bits 31:22 out of storage, so the count can simply be ORed in.
  return (linecnt << kLinecnt.lsb) | reg(LCDCON1);
}

void Lcdc::on_write(const Register& r, std::uint32_t, std::uint32_t value) {
  switch (r.offset) {
    case LCDCON1:
      if (value & (kInvframe.mask() | kInvline.mask() | kInvclk.mask()))
        unmodelled("LCDCON1 INVFRAME/INVLINE/INVCLK");
      if (value & kMmode.mask()) unmodelled("LCDCON1 MMODE");
      // Only ENVID matters here. A new size or divider written during a frame does not move its
      // end, which start_frame() fixed; it changes the picture read at that end and the length of
      // the next frame.
      update();
      return;
    case LCDSADDR2:
      if (kMval.get(value)) unmodelled("LCDSADDR2 MVAL");
      return;
    case LCDCON3:
      if (value & 1) unmodelled("LCDCON3 self-refresh");
      return;
    case DITHMODE:
      // The manual's two settings; with either, the dithering shows each
      // level about as the board does (its nominal grey).
      if (reg(DITHMODE) != 0 && reg(DITHMODE) != 0x12210)
        unmodelled("DITHMODE other than 0x00000 or 0x12210");
      return;
  }
}

// Video output runs while ENVID is set and the LCD clock is on.
void Lcdc::update() {
  const bool active = kEnvid.get(reg(LCDCON1)) && (gates_.get() & clk::kLcdc);
  // Rewriting LCDCON1 with ENVID still set must not restart the frame in progress.
  if (active == video.level()) return;
  if (active) {
    video.set(true);
    start_frame(now());
  } else {
    // The unfinished frame is dropped: on_frame does not see it.
    sched().cancel(frame_event_);
    video.set(false);
  }
}

void Lcdc::start_frame(Time at) {
  frame_start_ = at;
  // At least one unit of Time, because a period rounded to 0 would make the event fire again at
  // the same instant without end.
  sched().schedule(frame_event_, at + std::max<Time>(frame_period(), 1));
}

void Lcdc::end_frame(Time late) {
  // The time the frame was due, not the time the event ran: due at 1000 but run at 1003, late is 3
  // and the next frame starts from 1000, so delays do not add up.
  const Time end = now() - late;
  render(frame_);
  frame_.number = ++frames_;
  frame_.time = end;
  // frame_ is reused for the next picture, so a listener that keeps it needs its own copy.
  if (on_frame) on_frame(frame_);
  start_frame(end);
}

bool Lcdc::mode_shown() {
  const std::uint32_t dismode = kDismode.get(reg(LCDCON1));
  if (dismode == 0 || dismode == 3) {
    unmodelled("LCDCON1 DISMODE other than 4-bit or 8-bit single scan");
    return false;
  }
  if (kModesel.get(reg(LCDSADDR1)) == 3)
    ctx_.diag.warn_once("lcdc colour",
                        "lcdc: colour mode on the board's grey panel: each pixel shows as "
                        "three grey dots, its red, green and blue levels");
  return true;
}

namespace {
constexpr unsigned kBitsPerPixel[4] = {1, 2, 4, 8};
}  // namespace

void Lcdc::render(LcdFrame& f) {
  const int width = frame_width(), height = frame_height();
  f.width = width;
  f.height = height;
  const std::size_t pixels = std::size_t(width) * height;
  const bool shown = mode_shown();
  // XOR with 0xF mirrors a level: 3 becomes 12.
  const std::uint8_t invert = kInvvd.get(reg(LCDCON1)) ? 0xF : 0;
  const std::uint32_t mode = kModesel.get(reg(LCDSADDR1));
  Shape shape{width, height, invert, shown, mode};
  // Only the tables the mode looks up enter the shape, so writing an unused one does not force a
  // new conversion.
  if (mode == 1) shape.luts[2] = reg(BLUELUT) & 0xFFFF;
  if (mode == 3) shape.luts[0] = reg(REDLUT), shape.luts[1] = reg(GREENLUT), shape.luts[2] = reg(BLUELUT);
  // Compared before previous_shape_ is overwritten below.
  const bool same_shape = reuse_ && have_previous_ && shape == previous_shape_;
  previous_shape_ = shape;
  have_previous_ = true;
  if (!shown) {
    // previous_bytes_ keeps an older frame here. That does no harm: the next shown frame differs
    // in `shown`, so its bytes are not compared.
    f.changed = !same_shape;
    if (f.changed) f.levels.assign(pixels, 0);
    return;
  }

  const std::uint32_t saddr1 = reg(LCDSADDR1), saddr2 = reg(LCDSADDR2), saddr3 = reg(LCDSADDR3);
  const std::uint32_t bank = kLcdbank.get(saddr1);
  const std::uint32_t baseu = kLcdbaseu.get(saddr1);
  // LCDBASEU counts half-words, hence the shift by 1 to a byte address within a 4 MB bank: bank
  // 0x30 and LCDBASEU 0x100 give 0x0C000200.
  const std::uint32_t start = (bank << 22) | (baseu << 1);
  const std::uint32_t pagewidth = kPagewidth.get(saddr3);
  const std::uint32_t offsize = kOffsize.get(saddr3);
  const bool bswp = kBswp.get(saddr2);

  if (pagewidth == 0) ctx_.diag.warn_once("lcdc pagewidth", "lcdc: LCDSADDR3 PAGEWIDTH is 0");
  // Wraps at 21 bits like the field. LCDBASEL serves this check alone; the amount read follows
  // from the frame's size.
  const std::uint32_t expected_basel = (baseu + (pagewidth + offsize) * std::uint32_t(height)) & 0x1FFFFF;
  if (kLcdbasel.get(saddr2) != expected_basel)
    ctx_.diag.warn_once("lcdc basel", "lcdc: LCDBASEL does not mark the end of the frame");

  // The frame's bytes (whole half-words), then the levels from them.
  const std::size_t stream_pixels = mode == 3 ? (pixels + 2) / 3 : pixels;
  // Rounded up to whole half-words: 20 pixels of 1 bit give 35 / 16 * 2 = 4 bytes.
  const std::size_t bytes = (stream_pixels * kBitsPerPixel[mode] + 15) / 16 * 2;
  gather(start, pagewidth, offsize, bswp, bytes);
  f.changed = !(same_shape && bytes_ == previous_bytes_);
  if (f.changed) {
    if (f.levels.size() != pixels) f.levels.assign(pixels, 0);
    convert(mode, shape, pixels, f.levels.data());
  }
  // Swapping saves a copy, and has to come after convert(), which reads bytes_.
  std::swap(bytes_, previous_bytes_);
}

// The levels of `pixels` dots from the frame's bytes in bytes_, most
// significant bits first.
void Lcdc::convert(std::uint32_t mode, const Shape& shape, std::size_t pixels, std::uint8_t* out) const {
  const std::uint8_t* in = bytes_.data();
  const std::uint8_t invert = shape.invert;
  switch (mode) {
    case 0:
      for (std::size_t i = 0; i < pixels; i++)
        out[i] = (((in[i >> 3] >> (7 - (i & 7))) & 1) ? 0xF : 0) ^ invert;
      break;
    case 1:
      for (std::size_t i = 0; i < pixels; i++) {
        // Byte 0x1B holds the values 0, 1, 2, 3 from left to right; with BLUELUT 0xFB40, value 2
        // becomes level 0xB.
        const unsigned v = (in[i >> 2] >> (6 - 2 * (i & 3))) & 3;
        out[i] = ((shape.luts[2] >> (4 * v)) & 0xF) ^ invert;
      }
      break;
    case 2:
      for (std::size_t i = 0; i < pixels / 2; i++) {
        out[2 * i] = (in[i] >> 4) ^ invert;
        out[2 * i + 1] = (in[i] & 0xF) ^ invert;
      }
      if (pixels % 2) out[pixels - 1] = (in[pixels / 2] >> 4) ^ invert;
      break;
    default:
      for (std::size_t i = 0; i < pixels; i++) {
        const unsigned byte = in[i / 3];
        const unsigned dot = i % 3;
        // Byte 0xB6 gives red 5, green 5 and blue 2. Blue has two bits, so it reaches only the low
        // four nibbles of its table.
        const unsigned v = dot == 0 ? byte >> 5 : dot == 1 ? (byte >> 2) & 7 : byte & 3;
        out[i] = ((shape.luts[dot] >> (4 * v)) & 0xF) ^ invert;
      }
      break;
  }
}

// The frame's bytes in display order into bytes_: a stream of half-words,
// PAGEWIDTH of a line, then OFFSIZE skipped (PAGEWIDTH 0: no skips). BSWP 0
// takes each word's bytes from the highest address down, so the top nibble
// comes first; outside the memory that holds the first byte, bytes read 0.
void Lcdc::gather(std::uint32_t start, std::uint32_t pagewidth, std::uint32_t offsize, bool bswp,
                  std::size_t bytes) {
  bytes_.resize(bytes);
  const MemoryMap::Region* region = ctx_.mem.region_of(start);
  // An address below the base wraps to a huge unsigned offset, so one comparison checks both ends.
  auto inside = [&](std::uint32_t addr) { return region && addr - region->base < region->size; };
  // XOR with 3 mirrors the bytes of an aligned word: offsets 0, 1, 2, 3 become 3, 2, 1, 0.
  const std::uint32_t swap = bswp ? 0 : 3;
  std::uint8_t* out = bytes_.data();
  const std::size_t halfwords = bytes / 2;
  std::uint32_t addr = start;
  for (std::size_t done = 0; done < halfwords;) {
    const std::size_t chunk =
        pagewidth ? std::min<std::size_t>(pagewidth, halfwords - done) : halfwords - done;
    const std::uint32_t len = static_cast<std::uint32_t>(2 * chunk);
    // A region is contiguous, so testing the first and last byte covers the run.
    const bool whole = inside(addr) && inside(addr + len - 1);
    if (whole && bswp) {
      std::memcpy(out, region->data() + (addr - region->base), len);
    } else if (whole && addr % 4 == 0 && len % 4 == 0) {
      const std::uint8_t* in = region->data() + (addr - region->base);
      for (std::uint32_t k = 0; k < len; k += 4) {
        std::uint32_t w;
        std::memcpy(&w, in + k, 4);
        w = __builtin_bswap32(w);  // the host is little-endian, as the board's memory
        std::memcpy(out + k, &w, 4);
      }
    } else {
      for (std::uint32_t k = 0; k < len; k++) {
        const std::uint32_t a = (addr + k) ^ swap;
        if (inside(a)) {
          out[k] = region->data()[a - region->base];
        } else {
          out[k] = 0;
          ctx_.diag.warn_once("lcdc outside", "lcdc: the frame buffer runs outside memory");
        }
      }
    }
    out += len;
    done += chunk;
    addr += len;
    // OFFSIZE is in half-words. chunk is at least 1, so PAGEWIDTH 0 never matches and nothing is
    // skipped.
    if (chunk == pagewidth) addr += 2 * offsize;
  }
}

}  // namespace s3cev40
