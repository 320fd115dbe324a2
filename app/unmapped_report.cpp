// At the end of a run: how many accesses went where nothing is mapped, when
// more did than were reported (the first of each kind in each gap is).
#include <cstdio>
#include <iostream>

#include "app/feature.hpp"

namespace s3cev40::app {
namespace {

class UnmappedReport : public Feature {
 public:
  int order() const override { return 99; }
  void add_options(CLI::App&) override {}
  void finish(Board& b) override {
    const Bus& bus = b.bus();
    if (bus.unmapped_accesses() <= bus.unmapped_reported()) return;
    std::fflush(stdout);
    std::cerr << "s3cev40: " << bus.unmapped_accesses() << " accesses where nothing is mapped in all ("
              << bus.unmapped_reported() << " reported)\n";
  }
};

UnmappedReport g_unmapped;
Registration g_unmapped_reg(g_unmapped, "unmapped-report");

}  // namespace
}  // namespace s3cev40::app
