// For a target that compiles an app/ source into itself: what the features
// share (the list they register in, the output checks), the target's own.
#pragma once
#include "app/feature.cpp"
