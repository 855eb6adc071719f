#!/usr/bin/env bash
# Sets up a fresh machine, builds, and renders the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

JOBS=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$JOBS" --target render_demo

mkdir -p out
./build/tools/render_demo/render_demo out/voice-demo.wav
echo "Wrote out/voice-demo.wav"
