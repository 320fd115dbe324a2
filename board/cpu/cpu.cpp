#include "board/cpu/cpu.hpp"

#include "board/cpu/arm7tdmi.hpp"

namespace s3cev40 {

const char* core_name(CoreKind) { return "arm7tdmi"; }

std::unique_ptr<Cpu> make_cpu(CoreKind, Context& ctx, Bus& bus) {
  return std::make_unique<Arm7tdmi>(ctx, bus);
}

}  // namespace s3cev40
