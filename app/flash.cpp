// `--flash FILE`: the boot flash holds FILE (a raw image of up to 2 MB, the
// cells after it erased) and the board boots from it at reset, as a board
// whose flash was programmed with it; the firmware's stores to the flash
// then go to its commands (program, erase, ID, CFI).
#include <string>

#include "app/feature.hpp"

namespace s3cev40::app {
namespace {

class BootFlashFile : public Feature {
 public:
  int order() const override { return 1; }  // before the features that set the board up after power-on
  void add_options(CLI::App& run) override {
    run.add_option("--flash", file_,
                   "boot from the boot flash holding FILE (a raw image of up to 2 MB, the rest erased; "
                   "the image is loaded as well); the firmware can program and erase the flash")
        ->check(CLI::ExistingFile);
  }
  void validate(RunSettings& s) override {
    if (s.from_state && !file_.empty())
      throw CLI::ValidationError("--flash",
                                 "boots the board from the flash: a run from --load-state has its "
                                 "state's flash");
  }
  void setup(Board& b, RunSettings&) override {
    if (file_.empty()) return;
    b.load_flash(file_);
    b.power_on();
  }

 private:
  std::string file_;
};

BootFlashFile g_flash;
Registration g_flash_reg(g_flash, "flash");

}  // namespace
}  // namespace s3cev40::app
