/*
 * Builds an Arm7tdmi and passes its ownership to the caller as a Cpu.
 */
#include "board/cpu/cpu.hpp"

#include "board/cpu/arm7tdmi.hpp"

namespace s3cev40 {

std::unique_ptr<Cpu> make_cpu(Context& ctx, Bus& bus) { return std::make_unique<Arm7tdmi>(ctx, bus); }

}  // namespace s3cev40
