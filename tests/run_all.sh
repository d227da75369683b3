#!/usr/bin/env bash
# Builds Ember with warnings as errors in its own folder, build-tests (so a
# user's build/ is never reconfigured), and runs every test.
# Installs the Debian packages the tests need when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

needed=()
command -v cmake >/dev/null || needed+=(cmake)
command -v g++ >/dev/null || needed+=(g++)
command -v make >/dev/null || needed+=(make)
command -v ninja >/dev/null || needed+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || needed+=(libgtest-dev)
command -v d52 >/dev/null || needed+=(d52)
command -v s51 >/dev/null || needed+=(sdcc-ucsim)
command -v python3 >/dev/null || needed+=(python3)
if [ ${#needed[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${needed[*]} (install them, or run as root)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${needed[@]}"
fi

cmake -S . -B build-tests -DEMBER_WERROR=ON -DEMBER_TESTS=ON
cmake --build build-tests -j"$(nproc)"
ctest --test-dir build-tests --output-on-failure -j"$(nproc)"
