// The DMA request handshake between a peripheral and the bridge DMA channel
// that serves it (the IIS FIFOs and a BDMA channel; each UART and its BDMA channel).
//
// On the chip the peripheral raises its request whenever a FIFO has room (or
// data) and the channel moves one unit per request. The model keeps that
// pacing exactly but lets the peripheral handle its transfers in batches
// (one scheduled event for many units), so the handshake goes both ways:
//   - the peripheral asks the channel for each unit (`serve`) and learns how
//     many units remain before the channel's next terminal count
//     (`units_to_terminal`), so that no batch runs past the instant the
//     terminal-count interrupt is due;
//   - the channel asks the peripheral to bring its transfers up to the
//     present before its own registers are read or changed (`sync`), and
//     tells it when its programming changed (`changed`).
#pragma once
#include <cstdint>
#include <functional>

namespace s3cev40 {

struct DmaRequest {
  // Set by the DMA controller.
  // One unit transfer for this request, now; false if no enabled channel serves it.
  std::function<bool()> serve;
  // Units the serving channel moves before its next terminal count; 0 if none serves.
  std::function<std::uint64_t()> units_to_terminal;

  // Set by the peripheral.
  // Performs every transfer due up to the present.
  std::function<void()> sync;
  // The channel was started, stopped or reprogrammed.
  std::function<void()> changed;
};

}  // namespace s3cev40
