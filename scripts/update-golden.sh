#!/usr/bin/env bash
# Rewrites the golden screens of the jukebox tests (tests/system/golden/*.png)
# from the current build, on purpose: review the pictures before committing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
S3CEV40_UPDATE_GOLDEN=1 build/system_tests --gtest_filter='Jukebox*:*Songs*'
git status --short tests/system/golden
