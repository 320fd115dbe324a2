// What every feature of `s3cev40 run` shares (feature.hpp): the list they
// register in, the checks of output paths and TIME:FILE values, and why the
// run ended. Apart from main.cpp so that a fuzz target can take it alone.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/feature.hpp"

namespace s3cev40::app {

namespace {

// Registrations come while the program's objects are constructed, in an
// order the program does not choose; the list is put in order on first use,
// once every feature is there.
struct Registry {
  std::vector<Feature*> list;
  bool in_order = true;
};
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::vector<Feature*>& features() {
  Registry& r = registry();
  if (!r.in_order) {
    std::sort(r.list.begin(), r.list.end(), [](const Feature* a, const Feature* b) {
      return a->order() != b->order() ? a->order() < b->order() : a->name() < b->name();
    });
    for (std::size_t i = 1; i < r.list.size(); ++i) {
      if (r.list[i - 1]->name() == r.list[i]->name() && r.list[i - 1]->order() == r.list[i]->order()) {
        std::fprintf(stderr, "s3cev40: two features named %s\n", r.list[i]->name().c_str());
        std::abort();
      }
    }
    r.in_order = true;
  }
  return r.list;
}

Registration::Registration(Feature& f, std::string name) {
  f.name_ = std::move(name);
  registry().list.push_back(&f);
  registry().in_order = false;
}

void check_output(const std::string& option, const std::string& path) {
  namespace fs = std::filesystem;
  const auto refuse = [&](const std::string& why) { return CLI::ValidationError(option, path + ": " + why); };
  if (path.empty()) throw CLI::ValidationError(option, "an empty file name");
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::is_directory(st)) throw refuse("is a directory");
  if (fs::exists(st)) {
    // A device, a pipe or a file: written in place or replaced; the directory
    // must take a temporary beside a regular file.
    if (!fs::is_regular_file(st)) {
      if (::access(path.c_str(), W_OK) != 0)
        throw refuse(std::string("cannot write it: ") + std::strerror(errno));
      return;
    }
  }
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  if (!fs::is_directory(dir, ec)) throw refuse("no directory " + dir.string());
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw refuse("cannot write in " + dir.string() + ": " + std::strerror(errno));
}

TimedFile parse_timed_file(const std::string& option, const std::string& spec) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size())
    throw CLI::ValidationError(option, "expected TIME:FILE, got " + spec);
  const auto at = parse_duration(spec.substr(0, colon));
  if (!at) throw CLI::ValidationError(option, "not a time: " + spec.substr(0, colon));
  TimedFile t{*at, spec.substr(colon + 1)};
  check_output(option, t.file);
  return t;
}

TimeAndHold parse_time_and_hold(const std::string& option, const std::string& spec, std::size_t at,
                                Time hold) {
  const std::string rest = spec.substr(at + 1);
  const auto plus = rest.find('+');
  const auto when = parse_duration(rest.substr(0, plus));
  if (!when)
    throw CLI::ValidationError(option, "not a time: '" + rest.substr(0, plus) + "' in '" + spec + "'");
  TimeAndHold t{*when, hold};
  if (plus != std::string::npos) {
    const auto h = parse_duration(rest.substr(plus + 1));
    if (!h || *h == 0)
      throw CLI::ValidationError(option,
                                 "not a hold duration: '" + rest.substr(plus + 1) + "' in '" + spec + "'");
    t.hold = *h;
  }
  return t;
}

std::string& end_reason() {
  static std::string reason;
  return reason;
}

}  // namespace s3cev40::app
