// Scripted keypad keys and push-buttons for `s3cev40 run`:
//   --key K@T[+H]     presses keypad key K (0 to 15, or a hex digit 0-9 A-F)
//   --button B@T[+H]  presses push-button B (1 on PG6/EINT6, 2 on PG7/EINT7)
// at virtual time T and holds it for H (100 ms unless given);
// --key-bounce/--key-seed and --button-bounce/--button-seed set the contacts'
// bounce. The two devices share the syntax, the checks and the set-up: one
// feature shape, made for each.
#include <cctype>
#include <string>
#include <vector>

#include "app/feature.hpp"
#include "board/devices/buttons.hpp"
#include "board/devices/keypad.hpp"
#include "board/input.hpp"

namespace s3cev40::app {
namespace {

constexpr Time kDefaultHold = 100 * kMillisecond;

struct ContactAction {
  int which;  // the key or the button
  Time at;
  Time hold;
};

// What differs between the keypad and the push-buttons.
struct ContactKind {
  const char* option;                // --key
  const char* noun;                  // key
  const char* NOUN;                  // KEY (in the expected form)
  const char* choices;               // (keys are ...)
  int (*parse)(const std::string&);  // the number, or -1
  bool buttons;                      // the push-buttons, not the keypad
};

int parse_key(const std::string& s) {
  if (s.size() == 1 && std::isxdigit(static_cast<unsigned char>(s[0]))) return std::stoi(s, nullptr, 16);
  if (s.size() == 2 && s[0] == '1' && s[1] >= '0' && s[1] <= '5') return 10 + (s[1] - '0');
  return -1;
}
int parse_button(const std::string& s) { return s == "1" || s == "2" ? s[0] - '0' : -1; }

constexpr ContactKind kKeys{"--key", "key", "KEY", "keys are 0 to 15, or 0-9 A-F", parse_key, false};
constexpr ContactKind kButtons{"--button", "button", "BUTTON", "buttons are 1 and 2", parse_button, true};

// WHICH@TIME[+HOLD]; CLI::ValidationError naming the option otherwise.
ContactAction parse_contact(const ContactKind& kind, const std::string& spec) {
  const auto refuse = [&kind](const std::string& why) { return CLI::ValidationError(kind.option, why); };
  const auto at = spec.find('@');
  if (at == std::string::npos)
    throw refuse(std::string("expected ") + kind.NOUN + "@TIME or " + kind.NOUN + "@TIME+HOLD, got '" + spec +
                 "'");
  const std::string which = spec.substr(0, at);
  ContactAction a{kind.parse(which), 0, kDefaultHold};
  if (a.which < 0)
    throw refuse(std::string("no ") + kind.noun + " '" + which + "' in '" + spec + "' (" + kind.choices +
                 ")");
  const TimeAndHold t = parse_time_and_hold(kind.option, spec, at, kDefaultHold);
  a.at = t.at;
  a.hold = t.hold;
  return a;
}

// Device: Keypad or Buttons (press times, bounce(), set_bounce(), schedule()).
template <class Device>
class Contacts : public Feature {
 public:
  struct Texts {
    const char* press;   // --key's help
    const char* bounce;  // --key-bounce's help
    const char* seed;    // --key-seed's help
  };
  Contacts(const ContactKind& kind, Texts texts, Device& (*device)(Board&))
      : kind_(kind), texts_(texts), device_(device) {}

  void add_options(CLI::App& run) override {
    const std::string option = kind_.option;
    run.add_option(option, specs_, texts_.press);
    bounce_option_ =
        run.add_option(option + "-bounce", bounce_, texts_.bounce)->check(CLI::IsMember({"on", "off"}));
    seed_option_ = run.add_option(option + "-seed", seed_, texts_.seed);
  }
  void validate(RunSettings&) override {
    for (const std::string& s : specs_) actions_.push_back(parse_contact(kind_, s));
  }
  void setup(Board& b, RunSettings& s) override {
    Device& device = device_(b);
    // A loaded state keeps its bounce generator unless told otherwise.
    if (!s.from_state || bounce_option_->count() || seed_option_->count()) {
      auto bounce = device.bounce();
      bounce.enabled = bounce_ != "off";
      bounce.seed = seed_;
      b.input(Input::bounce(kind_.buttons, bounce));
    }
    // Through the board's one entry of outside input (what a recording keeps).
    for (const ContactAction& a : actions_)
      b.input(kind_.buttons ? Input::button_schedule(a.which, a.at, a.hold)
                            : Input::key_schedule(a.which, a.at, a.hold));
  }

 private:
  const ContactKind& kind_;
  Texts texts_;
  Device& (*device_)(Board&);
  std::vector<std::string> specs_;
  std::string bounce_ = "on";
  std::uint64_t seed_ = 1;
  CLI::Option* bounce_option_ = nullptr;
  CLI::Option* seed_option_ = nullptr;
  std::vector<ContactAction> actions_;
};

Contacts<Keypad> g_keys(kKeys,
                        {"press keypad key K at virtual time T, held for H (default 100ms): K@T[+H], "
                         "e.g. 2@3.5s or 2@3.5s+200ms; repeatable",
                         "contact bounce of the keys: on (default) or off",
                         "seed of the contact bounce (default 1)"},
                        [](Board& b) -> Keypad& { return b.keypad(); });
Registration g_keys_reg(g_keys, "keys");

Contacts<Buttons> g_buttons(kButtons,
                            {"press push-button B (1 on EINT6, 2 on EINT7) at virtual time T, held for H "
                             "(default 100ms): B@T[+H], e.g. 1@2s or 2@2s+300ms; repeatable",
                             "contact bounce of the push-buttons: on (default) or off",
                             "seed of the push-buttons' contact bounce (default 1)"},
                            [](Board& b) -> Buttons& { return b.buttons(); });
Registration g_buttons_reg(g_buttons, "buttons");

}  // namespace
}  // namespace s3cev40::app
