#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

JOBS=${JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths inside the checkout count relative to it, so every clone shares the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

# Main build: engine, plug-ins, test host and every test.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$JOBS"

# The engine alone again under AddressSanitizer with UBSan, and under
# ThreadSanitizer for the thread hand-over (no JUCE: builds in seconds).
for san in address thread; do
    cmake -S . -B "build-$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCHIRP_WITH_JUCE=OFF -DCHIRP_SANITIZE=$san -DCHIRP_BENCHMARKS=OFF >/dev/null
    cmake --build "build-$san" -j "$JOBS" --target engine_tests
done

# The readers of outside input (saved states, preset files, the update cache,
# with a short mutation run over them) under AddressSanitizer and UBSan, JUCE
# included: only their runner, so JUCE compiles once more, instrumented. JUCE
# needs no sanitizer options: the runner's JUCE initialiser deletes its
# process-wide objects before the leak check at exit.
cmake -S . -B build-input-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCHIRP_SANITIZE=address -DCHIRP_BENCHMARKS=OFF >/dev/null
cmake --build build-input-asan -j "$JOBS" --target input_tests

status=0
echo "== factory preset documents and README table match their generator"
python3 tools/presetgen/make_presets.py --check || status=1
echo "== mascot model and eyes-closed texture match their generator"
python3 tools/mascotgen/make_mascot.py --check || status=1
echo "== engine under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-address && ctest --output-on-failure -j "$JOBS") || status=1
echo "== program hand-over and timer teardown under ThreadSanitizer"
(cd build-thread && ctest --output-on-failure -R 'ProgramHandover|CallbackGate') || status=1
echo "== readers of outside input under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-input-asan && xvfb-run -a ctest --output-on-failure -j "$JOBS" -L input) || status=1

echo "== full suite"
# Editors need an X display: run everything under a virtual one.
(cd build && xvfb-run -a ctest --output-on-failure -j "$JOBS") || status=1
exit $status
