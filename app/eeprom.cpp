// `--eeprom FILE`: the serial EEPROM on the IIC bus keeps its contents in
// FILE across runs. At the start the EEPROM holds FILE if it exists (exactly
// the EEPROM's size, 512 bytes for the board's 24C04, or the run is refused
// with a line naming it), else it is erased (every byte 0xFF); at the end,
// however the run ends, its contents are written to FILE if the run changed
// them, beside it and put in place once complete (OutputFile). A write
// cycle still under way when the run ends is not in the file: the power
// went off during it. A run from --load-state has the state's contents and
// refuses the option. The contents the run starts from are an input that
// carries them (a recording needs no file to replay); a replay writes
// nothing back.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "board/base/output_file.hpp"
#include "board/devices/eeprom_24c.hpp"

namespace s3cev40::app {
namespace {

class EepromFile : public Feature {
 public:
  int order() const override { return 1; }  // with the other contents of a power-on
  void add_options(CLI::App& run) override {
    option_ = run.add_option("--eeprom", path_,
                             "the serial EEPROM's contents: loaded from FILE at the start if it exists "
                             "(its size exactly), written back to it at the end if the run changed them");
  }
  void validate(RunSettings& s) override {
    if (option_->count() == 0) return;
    if (s.from_state)
      throw CLI::ValidationError("--eeprom",
                                 "sets the EEPROM's contents at power-on: a run from --load-state has its "
                                 "state's contents");
    check_output("--eeprom", path_);
  }
  void setup(Board& b, RunSettings& s) override {
    if (option_->count() == 0) return;
    std::error_code ec;
    if (std::filesystem::exists(path_, ec)) b.eeprom().load(path_);
    // What the run starts from, as an input carrying its bytes: a recording
    // holds them, so that its replay needs not the file (which the run
    // writes back).
    const std::vector<std::uint8_t>& start = b.eeprom().contents();
    b.input(Input::eeprom(std::string(start.begin(), start.end())));
    initial_ = b.eeprom().contents();
    active_ = true;
    write_back_ = !s.replay;  // a replay reproduces a run: the file is left as it is
  }
  void ending(Board& b, int& code) override {
    if (!active_) return;
    if (!write_back_) return;
    active_ = false;
    const std::vector<std::uint8_t>& now = b.eeprom().contents();
    if (now == initial_) return;
    try {
      OutputFile out(path_);
      if (std::fwrite(now.data(), 1, now.size(), out.stream()) != now.size()) out.fail();
      if (out.commit()) return;
      std::cerr << "s3cev40: --eeprom: " << out.error() << '\n';
    } catch (const std::exception& e) {
      std::cerr << "s3cev40: --eeprom: " << e.what() << '\n';
    }
    code = kExitUsage;
  }

 private:
  CLI::Option* option_ = nullptr;
  std::string path_;
  std::vector<std::uint8_t> initial_;
  bool active_ = false, write_back_ = true;
};

EepromFile g_eeprom;
Registration g_eeprom_reg(g_eeprom, "eeprom");

}  // namespace
}  // namespace s3cev40::app
