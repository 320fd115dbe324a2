// For a target that compiles an app/ source into itself: the feature list
// that source registers with is the target's own.
#pragma once
#include <vector>

#include "app/feature.hpp"

namespace s3cev40::app {
std::vector<Feature*>& features() {
  static std::vector<Feature*> list;
  return list;
}
}  // namespace s3cev40::app
