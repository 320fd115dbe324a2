// The probe programs (tests/probes/) on the board's ARM7TDMI core: each runs
// a table of cases on the bare board and stores every case's result in a
// word `res_<case>`; here each result is compared with what an ARM7TDMI
// gives, case by case. How to add a probe: tests/probes/probe.inc.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "tests/board/probe_test.hpp"

namespace s3cev40 {
namespace {

using probe::Case;
using probe::hex;
using probe::kNotStored;

// A fresh board, a probe run on it to its end.
class Probe : public probe::ProbeTest {
 protected:
  // Loads and runs the probe; a probe that does not finish fails the test,
  // and its cases not reached show as never stored.
  void run(const std::string& name) {
    probe::load(board, name);
    const bool finished = probe::run_to_done(board, 200 * kMillisecond);
    EXPECT_TRUE(finished) << name << " did not finish; the core stands at " << hex(board.cpu().pc())
                          << (board.error().empty() ? "" : ": " + board.error());
    const std::uint32_t vector = result("unexpected");
    EXPECT_EQ(vector, 0u) << name << " took an unexpected exception (vector " << hex(vector) << ", LR "
                          << hex(result("unexpected_lr")) << ")";
  }
};

// Cases r8..r14 of one register group, the values `base + n`.
std::vector<Case> regs(const std::string& group, std::uint32_t base8_12, std::uint32_t base13_14,
                       const char* why, int first = 8) {
  std::vector<Case> out;
  for (int n = first; n <= 14; ++n)
    out.push_back({group + "_r" + std::to_string(n), (n < 13 ? base8_12 : base13_14) + n, why});
  return out;
}

void append(std::vector<Case>& to, const std::vector<Case>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// ---------------------------------------------------------------- unaligned
// Memory at `words`: 11 22 33 44 55 66 77 88 99 AA BB CC; `signed_bytes`: 81 92 A3 B4;
// stores go to a copy of `words`.
TEST_F(Probe, UnalignedLoadsAndStores) {
  run("unaligned");
  constexpr const char* kRot = "LDR reads the aligned word, rotated right by 8 * (address & 3)";
  constexpr const char* kStr = "STR writes the aligned word, unrotated";
  constexpr const char* kLdrh = "LDRH odd: the aligned halfword rotated right by 8 within 32 bits";
  constexpr const char* kStrh = "STRH odd writes the aligned halfword";
  constexpr const char* kLdrsh = "LDRSH odd loads the byte there, sign-extended (as LDRSB)";
  constexpr const char* kLdm = "LDM/STM ignore the base's low two bits";
  expect({
      {"ldr_off0", 0x44332211, kRot},
      {"ldr_off1", 0x11443322, kRot},
      {"ldr_off2", 0x22114433, kRot},
      {"ldr_off3", 0x33221144, kRot},
      {"ldr_reg_off5", 0x55887766, kRot},
      {"str_off1", 0xA1B2C3D4, kStr},
      {"str_off2", 0xA1B2C3D4, kStr},
      {"str_off3", 0xA1B2C3D4, kStr},
      {"str_off3_next_word", 0x88776655, "an unaligned STR writes no byte of the next word"},
      {"ldrh_off0", 0x00002211, "LDRH, aligned"},
      {"ldrh_off1", 0x11000022, kLdrh},
      {"ldrh_off2", 0x00004433, "LDRH, aligned"},
      {"ldrh_off3", 0x33000044, kLdrh},
      {"strh_off1", 0x4433BEEF, kStrh},
      {"strh_off3", 0xBEEF2211, kStrh},
      {"strh_off3_next_word", 0x88776655, "an odd STRH writes no byte of the next word"},
      {"ldrsh_off0", 0xFFFF9281, "LDRSH, aligned"},
      {"ldrsh_off1", 0xFFFFFF92, kLdrsh},
      {"ldrsh_off2", 0xFFFFB4A3, "LDRSH, aligned"},
      {"ldrsh_off3", 0xFFFFFFB4, kLdrsh},
      {"ldrsb_off1", 0xFFFFFF92, "LDRSB"},
      {"ldmia_off1_first", 0x44332211, kLdm},
      {"ldmia_off1_second", 0x88776655, kLdm},
      {"ldmia_off1_writeback", 9, "the written-back base is base + 4n, its low bits kept"},
      {"ldmdb_off3_first", 0x44332211, kLdm},
      {"ldmdb_off3_second", 0x88776655, kLdm},
      {"stmia_off2_first", 0x0BADCAFE, kLdm},
      {"stmia_off2_second", 0x0DEFACED, kLdm},
      {"stmia_off2_third_word", 0xCCBBAA99, "STM from base + 2 writes two words only"},
      {"swp_off1_read", 0x11443322, "SWP reads as LDR does (rotated)"},
      {"swp_off1_written", 0x600DD00D, "SWP writes as STR does (the aligned word)"},
      {"swp_off1_next_word", 0x88776655, "SWP writes no byte of the next word"},
      {"thumb_ldr_off2", 0x22114433, kRot},
      {"thumb_ldrh_off1", 0x11000022, kLdrh},
      {"thumb_ldrsh_off3", 0xFFFFFFB4, kLdrsh},
      {"thumb_str_off3", 0x13579BDF, kStr},
  });
}

// ---------------------------------------------------------------- stored PC
// Each result: the value read or stored minus the instruction's address.
TEST_F(Probe, PcAsStoredData) {
  run("stored_pc");
  expect({
      {"arm_str_pc", 12, "STR pc stores the instruction's address + 12"},
      {"arm_stm_pc", 12, "STM stores pc as the instruction's address + 12"},
      {"arm_stmdb_pc_alone", 12, "STM stores pc as the instruction's address + 12"},
      {"arm_mov_pc", 8, "pc as an operand in ARM state: + 8"},
      {"arm_add_rm_pc", 8, "pc as Rm with an immediate shift: + 8"},
      {"arm_rn_pc_reg_shift", 12, "with a register-specified shift pc is read a cycle later: + 12"},
      {"arm_rm_pc_reg_shift", 12, "with a register-specified shift pc is read a cycle later: + 12"},
      {"thumb_mov_pc", 4, "pc as an operand in Thumb state: + 4"},
      {"thumb_add_hi_pc", 4, "hi-register ADD reads pc + 4, bit 1 not cleared"},
      {"thumb_adr_pc", 2, "ADR uses (pc + 4) with bit 1 cleared; here at an address = 2 mod 4"},
      {"thumb_bl_lr", 1, "Thumb BL: LR = the next instruction's address | 1"},
      {"thumb_push_lr", 0x12345679, "PUSH {lr} stores LR as it is"},
  });
}

// ---------------------------------------------------------------- no coprocessors
constexpr std::uint32_t kNothing = 0, kUndefArm = 0x1004, kUndefThumb = 0x1002;

std::string outcome(std::uint32_t v) {
  std::string s;
  const std::uint32_t kind = v & 0x3000;
  if (kind == 0x1000)
    s = "undefined-instruction exception, LR_und = address + " + std::to_string(v & 0xFFF);
  else if (kind == 0x2000)
    s = "branched";
  else if ((v & 0xFFF) == 0 && kind == 0)
    s = "nothing happened";
  else
    s = "outcome " + hex(v);
  if (v & 0x4000) s += ", r0 changed";
  return s;
}

TEST_F(Probe, NoCoprocessorsAndNoArmv5) {
  run("no_coprocessors");
  constexpr const char* kCp = "no coprocessor answers: undefined instruction";
  constexpr const char* kV5 = "an ARMv5 instruction, undefined on the ARMv4T ARM7TDMI";
  constexpr const char* kNv = "condition 0xF: never executed on the ARM7TDMI";
  expect(
      {
          {"undefined_space", kUndefArm, "the architecturally undefined space"},
          {"mrc_p15", kUndefArm, kCp},
          {"mcr_p15", kUndefArm, kCp},
          {"cdp_p5", kUndefArm, kCp},
          {"ldc_p5", kUndefArm, kCp},
          {"stc_p5", kUndefArm, kCp},
          {"mrc_p15_nv", kNothing, kNv},
          {"clz", kUndefArm, kV5},
          {"blx_reg", kUndefArm, kV5},
          {"qadd", kUndefArm, kV5},
          {"smulbb", kUndefArm, kV5},
          {"ldrd", kUndefArm, "ARMv5TE LDRD: a halfword-transfer form ARMv4 leaves undefined"},
          {"strd", kUndefArm, "ARMv5TE STRD: a halfword-transfer form ARMv4 leaves undefined"},
          {"bkpt", kUndefArm, kV5},
          {"nv_mov", kNothing, kNv},
          {"nv_swi", kNothing, kNv},
          {"nv_pld", kNothing, "PLD (ARMv5, condition 0xF): never executed"},
          {"nv_blx_imm", kNothing, "BLX by offset (ARMv5, condition 0xF): never executed, no branch"},
          {"thumb_undefined", kUndefThumb, "Thumb B<cond> with cond 1110 is undefined"},
          {"thumb_bkpt", kUndefThumb, "Thumb BKPT (ARMv5) is undefined on ARMv4T"},
          {"thumb_blx_suffix", kUndefThumb, "the second half of Thumb BLX (ARMv5) is undefined on ARMv4T"},
      },
      outcome);
  expect({
      {"undefined_spsr", 0x6000005F, "SPSR_und = the CPSR before (System, Z C, F set)"},
      {"undefined_cpsr", 0x600000DB, "in the handler: UND mode, I set, F and flags as before"},
      {"thumb_undefined_spsr", 0x6000007F, "SPSR_und = the CPSR before, T set"},
      {"thumb_undefined_cpsr", 0x600000DB, "in the handler: ARM state, UND mode, I set"},
  });
}

// ---------------------------------------------------------------- exceptions
TEST_F(Probe, ExceptionEntryAndReturn) {
  run("exceptions");
  constexpr const char* kRestored = "MOVS pc, lr restored the CPSR from SPSR";
  constexpr const char* kNext = "MOVS pc, lr returned to the next instruction";
  std::vector<Case> cases = {
      {"swi_arm_lr", 4, "SWI in ARM state: LR_svc = address + 4"},
      {"swi_arm_spsr", 0xA00000DF, "SPSR_svc = the CPSR before"},
      {"swi_arm_handler_cpsr", 0xA00000D3, "SVC mode, I set, flags kept"},
      {"swi_arm_next_ran", 1, kNext},
      {"swi_arm_cpsr_after", 0xA00000DF, kRestored},
      {"swi_thumb_lr", 2, "SWI in Thumb state: LR_svc = address + 2"},
      {"swi_thumb_spsr", 0xA00000FF, "SPSR_svc = the CPSR before, T set"},
      {"swi_thumb_handler_cpsr", 0xA00000D3, "SVC mode in ARM state"},
      {"swi_thumb_next_ran", 1, "MOVS pc, lr returned to the next Thumb instruction"},
      {"swi_thumb_cpsr_after", 0xA00000DF, kRestored},
      {"und_arm_lr", 4, "undefined in ARM state: LR_und = address + 4"},
      {"und_arm_spsr", 0xA00000DF, "SPSR_und = the CPSR before"},
      {"und_arm_handler_cpsr", 0xA00000DB, "UND mode, I set, flags kept"},
      {"und_arm_next_ran", 1, kNext},
      {"und_arm_cpsr_after", 0xA00000DF, kRestored},
      {"und_thumb_lr", 2, "undefined in Thumb state: LR_und = address + 2"},
      {"und_thumb_spsr", 0xA00000FF, "SPSR_und = the CPSR before, T set"},
      {"und_thumb_handler_cpsr", 0xA00000DB, "UND mode in ARM state"},
      {"und_thumb_next_ran", 1, "MOVS pc, lr returned to the next Thumb instruction"},
      {"und_thumb_cpsr_after", 0xA00000DF, kRestored},
      {"movs_pc_lr_cpsr", 0x500000DF, "MOVS pc, lr: CPSR <- SPSR"},
      {"subs_pc_lr_cpsr", 0x300000DF, "SUBS pc, lr, #4: CPSR <- SPSR"},
      {"subs_pc_lr_landed", 1, "SUBS pc, lr, #4 went to LR - 4"},
      {"movs_pc_to_thumb_cpsr", 0x000000DF, "back in ARM state after BX (T came from SPSR)"},
      {"movs_pc_to_thumb_ran", 1, "MOVS pc, lr with T in SPSR continues in Thumb state"},
      {"ldm_caret_pc_cpsr", 0x900000DF, "LDM with ^ and pc: CPSR <- SPSR"},
      {"ldm_caret_pc_r0", 0x1234, "LDM with ^ and pc loads the other registers as usual"},
      {"ldm_caret_pc_sys_sp", 0, "the base written back is not the new mode's"},
      {"ldm_caret_pc_svc_sp", 0, "the base is written back in the bank of the mode it started in"},
  };
  constexpr const char* kUserFiq = "STM ^ in FIQ mode stores the User r8-r14";
  append(cases, regs("stm_fiq", 0x05E00000, 0x05E00000, kUserFiq));
  append(cases, regs("fiq_after_ldm", 0x0F100000, 0x0F100000, "LDM ^ in FIQ mode leaves FIQ's r8-r14"));
  append(cases, regs("usr_after_fiq_ldm", 0x1D000000, 0x1D000000, "LDM ^ in FIQ mode loads the User r8-r14"));
  append(cases, regs("stm_irq", 0x1D000000, 0x1D000000, "STM ^ in IRQ mode stores the User r8-r14"));
  append(cases, regs("irq_after_ldm", 0x05E00000, 0x1A000000,
                     "LDM ^ in IRQ mode: r8-r12 are shared, IRQ's r13-r14 stay"));
  append(cases, regs("usr_after_irq_ldm", 0x05E00000, 0x05E00000, "LDM ^ in IRQ mode loads the User r8-r14"));
  expect(cases);
}

// ---------------------------------------------------------------- banks
TEST_F(Probe, ModesAndBanks) {
  run("banks");
  std::vector<Case> cases;
  append(cases, regs("sys", 0x05E00000, 0x05E00000, "User/System r8-r14"));
  append(cases, regs("fiq", 0x0F100000, 0x0F100000, "FIQ's own r8-r14"));
  append(cases, regs("irq", 0x05E00000, 0x1A000000, "IRQ: the User r8-r12, its own r13-r14"));
  append(cases, regs("svc", 0, 0x5C000000, "SVC's own r13-r14", 13));
  append(cases, regs("abt", 0, 0xAB000000, "ABT's own r13-r14", 13));
  append(cases, regs("und", 0, 0x0D000000, "UND's own r13-r14", 13));
  append(cases, {
                    {"fiq_spsr", 0x10000010, "SPSR_fiq"},
                    {"irq_spsr", 0x20000011, "SPSR_irq"},
                    {"svc_spsr", 0x4000001F, "SPSR_svc"},
                    {"abt_spsr", 0x80000012, "SPSR_abt"},
                    {"und_spsr", 0xC0000013, "SPSR_und"},
                    {"msr_f_only_flags", 0xF00000D3, "MSR CPSR_f writes bits 31-24 only"},
                    {"msr_c_only_control", 0xF0000093, "MSR CPSR_c writes bits 7-0 only"},
                    {"msr_f_bit27", 0xF00000D3, "the ARM7TDMI has no bit 27 (Q): it reads 0"},
                    {"msr_spsr_bit27", 0xF00000D7, "SPSR keeps no bit 27 either"},
                    {"msr_spsr_c_only", 0xF000009B, "MSR SPSR_c writes SPSR's bits 7-0 only"},
                    {"usr_msr_cpsr", 0xA00000D0, "in User mode MSR changes the flags, not the control bits"},
                    {"usr_msr_c_imm", 0xA00000D0, "in User mode MSR CPSR_c changes nothing"},
                    {"usr_sp_from_sys", 0x0C5E0D00, "User mode sees System's r13"},
                    {"usr_r8_from_sys", 0x0C5E0008, "User mode sees System's r8"},
                    {"svc_after_usr", 0xA00000D3, "SWI from User mode: SVC mode, I set, F as it was"},
                });
  expect(cases);
}

// ---------------------------------------------------------------- timing
// Timer 4 ticks (2 processor cycles each) of the same loop from different memories.
TEST_F(Probe, CodeRunsFasterFromFasterMemory) {
  run("timing");
  const std::uint32_t arm_sdram = result("arm_sdram"), arm_sram = result("arm_sram"),
                      thumb_sdram = result("thumb_sdram"), cached = result("arm_sdram_cached");
  const std::string table = "ticks: arm_sdram " + std::to_string(arm_sdram) + ", arm_sram " +
                            std::to_string(arm_sram) + ", thumb_sdram " + std::to_string(thumb_sdram) +
                            ", arm_sdram_cached " + std::to_string(cached);
  for (std::uint32_t t : {arm_sdram, arm_sram, thumb_sdram, cached}) {
    ASSERT_NE(t, kNotStored) << table;
    ASSERT_GT(t, 0u) << "timer 4 did not count; " << table;
  }
  EXPECT_LT(arm_sram, arm_sdram) << "the internal SRAM (32 bits, one cycle) beats the 16-bit SDRAM; "
                                 << table;
  EXPECT_LT(thumb_sdram, arm_sdram) << "from the 16-bit SDRAM Thumb code needs half the fetches; " << table;
  EXPECT_LT(cached, arm_sdram) << "with the cache on the loop runs from the cache; " << table;
}

}  // namespace
}  // namespace s3cev40
