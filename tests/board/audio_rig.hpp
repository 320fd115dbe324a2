// The audio blocks wired as on the board, without a CPU: the GPIO block, the
// IIS interface, bridge DMA and the codec, with SDRAM, a bus for the DMA's
// register accesses, and virtual time moved by hand.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "board/base/device.hpp"
#include "board/devices/uda1341ts.hpp"
#include "board/soc/bdma.hpp"
#include "board/soc/bus.hpp"
#include "board/soc/gpio.hpp"
#include "board/soc/iis.hpp"

namespace s3cev40::audio_rig {

enum : std::uint32_t { IISCON = 0x00, IISMOD = 0x04, IISPSR = 0x08, IISFCON = 0x0C, IISFIF = 0x10 };
enum : std::uint32_t {
  BDCON = 0x00,
  BDISRC = 0x04,
  BDIDES = 0x08,
  BDICNT = 0x0C,
  BDCSRC = 0x10,
  BDCDES = 0x14,
  BDCCNT = 0x18,
  kChannel1 = 0x20
};
enum : std::uint32_t { PCONA = 0x00, PDATA = 0x04, PCONB = 0x08, PDATB = 0x0C, PCONE = 0x28 };
constexpr std::uint32_t kIisBase = 0x01D18000, kIisFif = kIisBase + IISFIF;
constexpr std::uint32_t kSdram = 0x0C000000;
constexpr std::uint32_t kGatesOn = 0x7FF8;  // CLKCON at reset: every unit clocked
constexpr Time kSlot = 32 * kMicrosecond;   // at 64 MHz with IISPSR 0x77, 256 fs

struct Rig {
  Scheduler sched;
  Diagnostics diag;
  MemoryMap mem;
  Context ctx{sched, diag, mem};
  Signal<std::uint64_t> mclk{64000000};
  Signal<std::uint32_t> gates{kGatesOn};
  Bus bus{ctx};
  std::uint8_t* sdram;
  std::unique_ptr<Gpio> gpio;
  std::unique_ptr<Iis> iis;
  std::unique_ptr<Bdma> bdma;
  std::unique_ptr<Uda1341ts> codec;
  Wire bdma0_irq;
  std::vector<Time> irqs;
  std::vector<IisFrame> frames;  // as the interface clocks them out
  std::vector<std::string> warnings;

  Rig() {
    diag.sink = [this](const std::string& w) { warnings.push_back(w); };
    sdram = mem.add("SDRAM", kSdram, 8u << 20);
    gpio = std::make_unique<Gpio>(ctx);
    iis = std::make_unique<Iis>(ctx, mclk, gates);
    bdma = std::make_unique<Bdma>(ctx, bus, gates);
    codec = std::make_unique<Uda1341ts>(ctx, gpio->pins[PA], gpio->pins[PB], gpio->pins[PC], gpio->pins[PE]);
    bus.attach(kIisBase, 0x14, *iis);
    bdma->connect_iis(iis->dma);
    bdma->irq = {&bdma0_irq, nullptr};
    bdma0_irq.connect([this](bool up) {
      if (up) irqs.push_back(sched.now());
    });
    iis->on_frame = [this](const IisFrame& f) {
      frames.push_back(f);
      codec->receive(f);
    };
    iis->adc_in = [this](Time t) { return codec->adc_sample(t); };
    codec->sync_source = [this] { iis->sync(); };
  }

  void iis_w(std::uint32_t off, std::uint32_t v) { iis->write(off, v, 4); }
  std::uint32_t iis_r(std::uint32_t off) { return iis->read(off, 4); }
  void dma_w(std::uint32_t off, std::uint32_t v) { bdma->write(off, v, 4); }
  std::uint32_t dma_r(std::uint32_t off) { return bdma->read(off, 4); }
  void gpio_w(std::uint32_t off, std::uint32_t v) { gpio->write(off, v, 4); }

  // Advances virtual time, firing due events, without any CPU.
  void advance(Time d) { sched.run_to(sched.now() + d); }
  std::int16_t* at(std::uint32_t addr) { return reinterpret_cast<std::int16_t*>(sdram + (addr - kSdram)); }

  // The firmware's clocking: master, IIS format, 16 bits, 256 fs, 32 fs, MCLK/16.
  void iis_setup(std::uint32_t transfer_mode_bits) {
    iis_w(IISPSR, 0x77);
    iis_w(IISMOD, 0x09 | transfer_mode_bits);
  }
  // BDMA0 feeding IISFIF with half-words from `addr`.
  void dma_play(std::uint32_t addr, std::uint32_t length, std::uint32_t count_bits = 0x44D00000) {
    dma_w(BDISRC, addr | 0x50000000);
    dma_w(BDIDES, 0x71D18010);
    dma_w(BDCON, 0);
    dma_w(BDICNT, length | count_bits);
  }

  // The codec's side wired: CODECLK on PE8, and L3 outputs on PA9, PB4, PB5.
  void codec_pins() {
    gpio_w(PCONE, 0x20000);
    gpio_w(PCONA, 0x3FF & ~0x200u);
    gpio_w(PCONB, 0x7FF & ~0x30u);
    gpio_w(PDATB, 0x30);
  }
  // One L3 byte, as the firmware bit-bangs it (LSB first, data on the rising edge).
  void l3(std::uint8_t byte, bool address) {
    const std::uint32_t mode = address ? 0 : 0x10;
    gpio_w(PDATB, 0x20 | mode);
    for (int i = 0; i < 8; ++i) {
      gpio_w(PDATB, mode);
      gpio_w(PDATA, static_cast<std::uint32_t>(byte >> i) << 9);
      gpio_w(PDATB, 0x20 | mode);
    }
    gpio_w(PDATB, 0x30);
  }
  // An address byte for the codec and its data bytes.
  void l3_send(std::uint8_t address, const std::vector<std::uint8_t>& data) {
    l3(address, true);
    for (std::uint8_t d : data) l3(d, false);
  }
};

}  // namespace s3cev40::audio_rig
