// Scripted push-buttons for `s3cev40 run`: --button B@T[+H] presses button B
// (1 on PG6/EINT6, 2 on PG7/EINT7) at virtual time T and holds it for H
// (100 ms unless given); --button-bounce and --button-seed set the contact
// bounce.
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "board/devices/buttons.hpp"

namespace s3cev40::app {
namespace {

constexpr Time kDefaultHold = 100 * kMillisecond;

// One parsed press: `button` is 1 or 2 and `hold` is never zero, both ensured by parse_button.
struct ButtonAction {
  int button;
  Time at;
  Time hold;
};

// Splits at the first '@', then at the first '+' after it: "2@2s+300ms" gives button 2, time 2s
// and hold 300ms; "1@2s" keeps kDefaultHold.
ButtonAction parse_button(const std::string& spec) {
  const auto at = spec.find('@');
  if (at == std::string::npos)
    throw CLI::ValidationError("--button", "expected BUTTON@TIME or BUTTON@TIME+HOLD, got '" + spec + "'");
  const std::string which = spec.substr(0, at);
  // Compares the whole text, so "12" or an empty name is refused and the single digit can be
  // converted below.
  if (which != "1" && which != "2")
    throw CLI::ValidationError("--button",
                               "no button '" + which + "' in '" + spec + "' (buttons are 1 and 2)");
  ButtonAction a{which[0] - '0', 0, kDefaultHold};
  const std::string rest = spec.substr(at + 1);
  const auto plus = rest.find('+');
  // Without a '+', `plus` is npos and substr takes all of `rest` as the time.
  const auto when = parse_duration(rest.substr(0, plus));
  if (!when)
    throw CLI::ValidationError("--button", "not a time: '" + rest.substr(0, plus) + "' in '" + spec + "'");
  a.at = *when;
  if (plus != std::string::npos) {
    const auto hold = parse_duration(rest.substr(plus + 1));
    if (!hold || *hold == 0)
      throw CLI::ValidationError("--button",
                                 "not a hold duration: '" + rest.substr(plus + 1) + "' in '" + spec + "'");
    a.hold = *hold;
  }
  return a;
}

class ButtonsFeature : public Feature {
 public:
  void add_options(CLI::App& run) override {
    run.add_option("--button", specs_,
                   "press push-button B (1 on EINT6, 2 on EINT7) at virtual time T, held for H "
                   "(default 100ms): B@T[+H], e.g. 1@2s or 2@2s+300ms; repeatable");
    bounce_option_ =
        run.add_option("--button-bounce", bounce_, "contact bounce of the push-buttons: on (default) or off")
            ->check(CLI::IsMember({"on", "off"}));
    seed_option_ =
        run.add_option("--button-seed", seed_, "seed of the push-buttons' contact bounce (default 1)");
  }
  void validate(RunSettings&) override {
    // Parsed here so that a malformed press is refused before setup() gives the board any input.
    for (const std::string& s : specs_) actions_.push_back(parse_button(s));
  }
  void setup(Board& b, RunSettings& s) override {
    // A loaded state keeps its bounce generator unless told otherwise.
    if (!s.from_state || bounce_option_->count() || seed_option_->count()) {
      // Starts from the board's current settings and replaces just these two fields. Either option
      // alone sets both: --button-seed 7 on a loaded state also turns bounce on, the default of
      // `bounce_`.
      Buttons::Bounce bounce = b.buttons().bounce();
      bounce.enabled = bounce_ != "off";
      bounce.seed = seed_;
      b.input(Input::bounce(true, bounce));
    }
    // Outside the condition above: presses are scheduled on a loaded state too.
    for (const ButtonAction& a : actions_) b.input(Input::button_schedule(a.button, a.at, a.hold));
  }

 private:
  std::vector<std::string> specs_;
  std::string bounce_ = "on";
  std::uint64_t seed_ = 1;
  // Null until add_options() runs; setup() dereferences both option pointers when starting from a
  // loaded state.
  CLI::Option* bounce_option_ = nullptr;
  CLI::Option* seed_option_ = nullptr;
  std::vector<ButtonAction> actions_;
};

ButtonsFeature g_buttons;
// Must stay below `g_buttons`: the registration writes the name into that object, which has to be
// constructed first.
Registration g_buttons_reg(g_buttons, "buttons");

}  // namespace
}  // namespace s3cev40::app
