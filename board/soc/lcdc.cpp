#include "board/soc/lcdc.hpp"

#include <algorithm>
#include <cstring>

#include "board/soc/clock.hpp"

namespace s3cev40 {

namespace {
enum : std::uint32_t {
  LCDCON1 = 0x00, LCDCON2 = 0x04, LCDSADDR1 = 0x08, LCDSADDR2 = 0x0C, LCDSADDR3 = 0x10,
  REDLUT = 0x14, GREENLUT = 0x18, BLUELUT = 0x1C, DP1_2 = 0x20, DP4_7 = 0x24, DP3_5 = 0x28,
  DP2_3 = 0x2C, DP5_7 = 0x30, DP3_4 = 0x34, DP4_5 = 0x38, DP6_7 = 0x3C, LCDCON3 = 0x40,
  DITHMODE = 0x44
};

// LCDCON1 fields.
constexpr std::uint32_t kEnvid = 1u << 0, kInvvd = 1u << 1, kInvframe = 1u << 2,
                        kInvline = 1u << 3, kInvclk = 1u << 4, kMmode = 1u << 7;
constexpr std::uint32_t kLcdcon1Writable = 0x003FFFFF;  // LINECNT (31:22) is read-only

// Reset values of the dithering patterns, DP1_2 .. DP6_7.
constexpr std::uint32_t kDpReset[8] = {0xA5A5,    0xBA5DA65, 0xA5A5F,   0xD6B,
                                       0xEB7B5ED, 0x7DBE,    0x7EBDF,   0x7FDFBFE};
constexpr std::uint32_t kDpMask[8] = {0xFFFF,    0xFFFFFFF, 0xFFFFF,   0xFFF,
                                      0xFFFFFFF, 0xFFFF,    0xFFFFF,   0xFFFFFFF};
}  // namespace

Lcdc::Lcdc(Context& ctx, Signal<std::uint64_t>& mclk, Signal<std::uint32_t>& gates)
    : Device(ctx, "lcdc"), mclk_(mclk), gates_(gates),
      frame_event_("lcdc frame", [this](Time late) { end_frame(late); }) {
  gates_.connect([this](const std::uint32_t&) { update(); });
  reset();
}

void Lcdc::reset() {
  lcdcon1_ = lcdcon2_ = lcdcon3_ = 0;
  lcdsaddr1_ = lcdsaddr2_ = lcdsaddr3_ = 0;
  redlut_ = greenlut_ = bluelut_ = 0;
  dithmode_ = 0;
  std::copy(std::begin(kDpReset), std::end(kDpReset), dp_);
  frames_ = 0;
  have_previous_ = false;
  update();
}

const char* Lcdc::reg_name(std::uint32_t offset) const {
  switch (offset) {
    case LCDCON1: return "LCDCON1";
    case LCDCON2: return "LCDCON2";
    case LCDSADDR1: return "LCDSADDR1";
    case LCDSADDR2: return "LCDSADDR2";
    case LCDSADDR3: return "LCDSADDR3";
    case REDLUT: return "REDLUT";
    case GREENLUT: return "GREENLUT";
    case BLUELUT: return "BLUELUT";
    case DP1_2: return "DP1_2";
    case DP4_7: return "DP4_7";
    case DP3_5: return "DP3_5";
    case DP2_3: return "DP2_3";
    case DP5_7: return "DP5_7";
    case DP3_4: return "DP3_4";
    case DP4_5: return "DP4_5";
    case DP6_7: return "DP6_7";
    case LCDCON3: return "LCDCON3";
    case DITHMODE: return "DITHMODE";
  }
  return nullptr;
}

std::uint64_t Lcdc::line_cycles() const {
  std::uint64_t clkval = (lcdcon1_ >> 12) & 0x3FF;
  if (clkval < 2) clkval = 2;  // the smallest divider the controller supports
  const std::uint64_t hozval = (lcdcon2_ >> 10) & 0x7FF;
  const std::uint64_t wlh = 4 * (((lcdcon1_ >> 10) & 3) + 1);
  const std::uint64_t wdly = 4 * (((lcdcon1_ >> 8) & 3) + 1);
  const std::uint64_t lineblank = (lcdcon2_ >> 21) & 0x7FF;
  return 2 * clkval * (hozval + 1) + wlh + wdly + lineblank;
}

Time Lcdc::frame_period() const {
  return cycles_to_time(line_cycles() * std::uint64_t(frame_height()), mclk_.get());
}

int Lcdc::frame_width() const {
  const int per_vclk = ((lcdcon1_ >> 5) & 3) == 2 ? 8 : 4;  // 8-bit or 4-bit interface
  return (int((lcdcon2_ >> 10) & 0x7FF) + 1) * per_vclk;
}

std::uint32_t Lcdc::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case LCDCON1: {
      // LINECNT counts the lines of the current frame down from LINEVAL to 0.
      std::uint32_t linecnt = 0;
      if (video.level()) {
        const Time line = cycles_to_time(line_cycles(), mclk_.get());
        const std::uint64_t done = line ? (now() - frame_start_) / line : 0;
        const std::uint64_t lineval = lcdcon2_ & 0x3FF;
        linecnt = done >= lineval ? 0 : std::uint32_t(lineval - done);
      }
      return (linecnt << 22) | (lcdcon1_ & kLcdcon1Writable);
    }
    case LCDCON2: return lcdcon2_;
    case LCDSADDR1: return lcdsaddr1_;
    case LCDSADDR2: return lcdsaddr2_;
    case LCDSADDR3: return lcdsaddr3_;
    case REDLUT: return redlut_;
    case GREENLUT: return greenlut_;
    case BLUELUT: return bluelut_;
    case DP1_2: return dp_[0];
    case DP4_7: return dp_[1];
    case DP3_5: return dp_[2];
    case DP2_3: return dp_[3];
    case DP5_7: return dp_[4];
    case DP3_4: return dp_[5];
    case DP4_5: return dp_[6];
    case DP6_7: return dp_[7];
    case LCDCON3: return lcdcon3_;
    case DITHMODE: return dithmode_;
  }
  bad_offset(offset, false);
  return 0;
}

void Lcdc::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case LCDCON1:
      lcdcon1_ = value & kLcdcon1Writable;
      if (value & (kInvframe | kInvline | kInvclk)) unmodelled("LCDCON1 INVFRAME/INVLINE/INVCLK");
      if (value & kMmode) unmodelled("LCDCON1 MMODE");
      update();
      return;
    case LCDCON2: lcdcon2_ = value; return;
    case LCDSADDR1: lcdsaddr1_ = value & 0x1FFFFFFF; return;
    case LCDSADDR2:
      lcdsaddr2_ = value & 0x3FFFFFFF;
      if ((value >> 21) & 0xFF) unmodelled("LCDSADDR2 MVAL");
      return;
    case LCDSADDR3: lcdsaddr3_ = value & 0xFFFFF; return;
    case REDLUT: redlut_ = value; return;
    case GREENLUT: greenlut_ = value; return;
    case BLUELUT: bluelut_ = value & 0xFFFF; return;
    case DP1_2: dp_[0] = value & kDpMask[0]; return;
    case DP4_7: dp_[1] = value & kDpMask[1]; return;
    case DP3_5: dp_[2] = value & kDpMask[2]; return;
    case DP2_3: dp_[3] = value & kDpMask[3]; return;
    case DP5_7: dp_[4] = value & kDpMask[4]; return;
    case DP3_4: dp_[5] = value & kDpMask[5]; return;
    case DP4_5: dp_[6] = value & kDpMask[6]; return;
    case DP6_7: dp_[7] = value & kDpMask[7]; return;
    case LCDCON3:
      lcdcon3_ = value & 0x7;
      if (value & 1) unmodelled("LCDCON3 self-refresh");
      return;
    case DITHMODE: dithmode_ = value & 0x7FFFF; return;
  }
  bad_offset(offset, true);
}

// Video output runs while ENVID is set and the LCD clock is on.
void Lcdc::update() {
  const bool active = (lcdcon1_ & kEnvid) && (gates_.get() & clk::kLcdc);
  if (active == video.level()) return;
  if (active) {
    video.set(true);
    start_frame(now());
  } else {
    sched().cancel(frame_event_);
    video.set(false);
  }
}

void Lcdc::start_frame(Time at) {
  frame_start_ = at;
  sched().schedule(frame_event_, at + std::max<Time>(frame_period(), 1));
}

void Lcdc::end_frame(Time late) {
  const Time end = now() - late;
  render(frame_);
  frame_.number = ++frames_;
  frame_.time = end;
  if (on_frame) on_frame(frame_);
  start_frame(end);
}

bool Lcdc::mode_shown() {
  const std::uint32_t dismode = (lcdcon1_ >> 5) & 3;
  if (dismode == 0 || dismode == 3) {
    unmodelled("LCDCON1 DISMODE other than 4-bit or 8-bit single scan");
    return false;
  }
  if (((lcdsaddr1_ >> 27) & 3) != 2) {
    unmodelled("LCDSADDR1 MODESEL other than 16 grey levels");
    return false;
  }
  return true;
}

void Lcdc::render(LcdFrame& f) {
  const int width = frame_width(), height = frame_height();
  f.width = width;
  f.height = height;
  const std::size_t pixels = std::size_t(width) * height;
  const bool shown = mode_shown();
  const std::uint8_t invert = (lcdcon1_ & kInvvd) ? 0xF : 0;
  const Shape shape{width, height, invert, shown};
  const bool same_shape = reuse_ && have_previous_ && shape == previous_shape_;
  previous_shape_ = shape;
  have_previous_ = true;
  if (!shown) {
    f.changed = !same_shape;
    if (f.changed) f.levels.assign(pixels, 0);
    return;
  }

  const std::uint32_t bank = (lcdsaddr1_ >> 21) & 0x3F;
  const std::uint32_t baseu = lcdsaddr1_ & 0x1FFFFF;
  const std::uint32_t start = (bank << 22) | (baseu << 1);
  const std::uint32_t pagewidth = lcdsaddr3_ & 0x1FF;
  const std::uint32_t offsize = (lcdsaddr3_ >> 9) & 0x7FF;
  const bool bswp = (lcdsaddr2_ >> 29) & 1;

  if (pagewidth == 0) ctx_.diag.warn_once("lcdc pagewidth", "lcdc: LCDSADDR3 PAGEWIDTH is 0");
  const std::uint32_t expected_basel =
      (baseu + (pagewidth + offsize) * std::uint32_t(height)) & 0x1FFFFF;
  if ((lcdsaddr2_ & 0x1FFFFF) != expected_basel)
    ctx_.diag.warn_once("lcdc basel", "lcdc: LCDBASEL does not mark the end of the frame");

  // Four pixels a half-word: the frame's bytes, then two levels a byte.
  const std::size_t bytes = pixels / 4 * 2;
  gather(start, pagewidth, offsize, bswp, bytes);
  f.changed = !(same_shape && bytes_ == previous_bytes_);
  if (f.changed) {
    if (f.levels.size() != pixels) f.levels.assign(pixels, 0);
    std::uint8_t* out = f.levels.data();
    const std::uint8_t* in = bytes_.data();
    for (std::size_t i = 0; i < bytes; i++) {
      out[2 * i] = (in[i] >> 4) ^ invert;
      out[2 * i + 1] = (in[i] & 0xF) ^ invert;
    }
  }
  std::swap(bytes_, previous_bytes_);
}

// The frame's bytes in display order into bytes_: a stream of half-words,
// PAGEWIDTH of a line, then OFFSIZE skipped (PAGEWIDTH 0: no skips). BSWP 0
// takes each word's bytes from the highest address down, so the top nibble
// comes first; outside the memory that holds the first byte, bytes read 0.
void Lcdc::gather(std::uint32_t start, std::uint32_t pagewidth, std::uint32_t offsize, bool bswp,
                  std::size_t bytes) {
  bytes_.resize(bytes);
  const MemoryMap::Region* region = ctx_.mem.region_of(start);
  auto inside = [&](std::uint32_t addr) { return region && addr - region->base < region->size; };
  const std::uint32_t swap = bswp ? 0 : 3;
  std::uint8_t* out = bytes_.data();
  const std::size_t halfwords = bytes / 2;
  std::uint32_t addr = start;
  for (std::size_t done = 0; done < halfwords;) {
    const std::size_t chunk = pagewidth ? std::min<std::size_t>(pagewidth, halfwords - done) : halfwords - done;
    const std::uint32_t len = static_cast<std::uint32_t>(2 * chunk);
    const bool whole = inside(addr) && inside(addr + len - 1);
    if (whole && bswp) {
      std::memcpy(out, region->host + (addr - region->base), len);
    } else if (whole && addr % 4 == 0 && len % 4 == 0) {
      const std::uint8_t* in = region->host + (addr - region->base);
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
          out[k] = region->host[a - region->base];
        } else {
          out[k] = 0;
          ctx_.diag.warn_once("lcdc outside", "lcdc: the frame buffer runs outside memory");
        }
      }
    }
    out += len;
    done += chunk;
    addr += len;
    if (chunk == pagewidth) addr += 2 * offsize;
  }
}

}  // namespace s3cev40
