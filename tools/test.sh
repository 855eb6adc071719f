#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}

# Main build: engine, plug-ins, test host and every test.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$JOBS"

# The engine alone again under AddressSanitizer and UBSan (no JUCE, builds in seconds).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCHIRP_WITH_JUCE=OFF -DCHIRP_SANITIZE=ON -DCHIRP_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$JOBS"

status=0
echo "== engine under AddressSanitizer"
(cd build-asan && ctest --output-on-failure -j "$JOBS") || status=1

echo "== full suite"
# Editors need an X display: run everything under a virtual one.
(cd build && xvfb-run -a ctest --output-on-failure -j "$JOBS") || status=1
exit $status
