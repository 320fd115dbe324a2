#include "board/cpu/cpu.hpp"

#include <cstdlib>
#include <cstring>

#include "board/cpu/arm7tdmi.hpp"
#include "board/cpu/unicorn_cpu.hpp"

namespace s3cev40 {

CoreKind default_core() {
  const char* env = std::getenv("S3CEV40_CORE");
  if (env && std::strcmp(env, "unicorn") == 0) return CoreKind::Unicorn;
  return CoreKind::Arm7tdmi;
}

const char* core_name(CoreKind k) { return k == CoreKind::Arm7tdmi ? "arm7tdmi" : "unicorn"; }

std::unique_ptr<Cpu> make_cpu(CoreKind kind, Context& ctx, Bus& bus) {
  if (kind == CoreKind::Arm7tdmi) return std::make_unique<Arm7tdmi>(ctx, bus);
  return std::make_unique<UnicornCpu>(ctx, bus);
}

}  // namespace s3cev40
