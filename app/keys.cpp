// Scripted keypad input for `s3cev40 run`: --key K@T[+H] presses key K (0 to
// 15, or a hex digit 0-9 A-F) at virtual time T and holds it for H (100 ms
// unless given); --key-bounce and --key-seed set the contact bounce.
#include <cctype>
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "board/devices/keypad.hpp"

namespace s3cev40::app {
namespace {

constexpr Time kDefaultHold = 100 * kMillisecond;

// One parsed --key. Both times are virtual, and parse_action lets no hold of 0 through.
struct KeyAction {
  int key;
  Time at;
  Time hold;
};

// One character is read as hex, so 7 gives 7 and A or a gives 10. Two characters must spell 10 to
// 15: 12 gives 10 + 2. Everything else, such as 07, 16 or an empty string, gives -1.
int parse_key(const std::string& s) {
  if (s.size() == 1 && std::isxdigit(static_cast<unsigned char>(s[0]))) return std::stoi(s, nullptr, 16);
  if (s.size() == 2 && s[0] == '1' && s[1] >= '0' && s[1] <= '5') return 10 + (s[1] - '0');
  return -1;
}

KeyAction parse_action(const std::string& spec) {
  const auto at = spec.find('@');
  if (at == std::string::npos)
    throw CLI::ValidationError("--key", "expected KEY@TIME or KEY@TIME+HOLD, got '" + spec + "'");
  KeyAction a{parse_key(spec.substr(0, at)), 0, kDefaultHold};
  if (a.key < 0)
    throw CLI::ValidationError(
        "--key", "no key '" + spec.substr(0, at) + "' in '" + spec + "' (keys are 0 to 15, or 0-9 A-F)");
  const std::string rest = spec.substr(at + 1);
  const auto plus = rest.find('+');
  // Without a +, plus is npos and substr takes the whole rest.
  const auto when = parse_duration(rest.substr(0, plus));
  if (!when)
    throw CLI::ValidationError("--key", "not a time: '" + rest.substr(0, plus) + "' in '" + spec + "'");
  a.at = *when;
  if (plus != std::string::npos) {
    const auto hold = parse_duration(rest.substr(plus + 1));
    if (!hold || *hold == 0)
      throw CLI::ValidationError("--key",
                                 "not a hold duration: '" + rest.substr(plus + 1) + "' in '" + spec + "'");
    a.hold = *hold;
  }
  return a;
}

class Keys : public Feature {
 public:
  void add_options(CLI::App& run) override {
    run.add_option("--key", specs_,
                   "press keypad key K at virtual time T, held for H (default 100ms): K@T[+H], "
                   "e.g. 2@3.5s or 2@3.5s+200ms; repeatable");
    bounce_option_ =
        run.add_option("--key-bounce", bounce_, "contact bounce of the keys: on (default) or off")
            ->check(CLI::IsMember({"on", "off"}));
    seed_option_ = run.add_option("--key-seed", seed_, "seed of the contact bounce (default 1)");
  }
  void validate(RunSettings&) override {
    // main calls this before it builds the board, so a malformed spec ends the run with no image
    // loaded.
    for (const std::string& s : specs_) actions_.push_back(parse_action(s));
  }
  void setup(Board& b, RunSettings& s) override {
    // A loaded state keeps its bounce generator unless told otherwise.
    if (!s.from_state || bounce_option_->count() || seed_option_->count()) {
      // Starts from the current settings so that fields other than enabled and seed survive.
      // Either option sets both: --key-bounce alone also puts the seed to 1.
      Keypad::Bounce bounce = b.keypad().bounce();
      bounce.enabled = bounce_ != "off";
      bounce.seed = seed_;
      b.input(Input::bounce(false, bounce));
    }
    for (const KeyAction& a : actions_) b.input(Input::key_schedule(a.key, a.at, a.hold));
  }

 private:
  std::vector<std::string> specs_;
  std::string bounce_ = "on";
  std::uint64_t seed_ = 1;
  // Kept for their count(): the values alone cannot tell an option left out from one given with
  // its default.
  CLI::Option* bounce_option_ = nullptr;
  CLI::Option* seed_option_ = nullptr;
  std::vector<KeyAction> actions_;
};

Keys g_keys;
Registration g_keys_reg(g_keys, "keys");

}  // namespace
}  // namespace s3cev40::app
