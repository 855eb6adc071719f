#!/usr/bin/env bash
# Sets up a fresh machine, builds both plug-ins, installs them for the current
# user (~/.vst3) and renders a demo through them with our VST3 test host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

JOBS=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$JOBS" --target Chirpwell_VST3 ChirpwellFX_VST3 chirphost render_demo

INSTRUMENT=build/Chirpwell_artefacts/Release/VST3/Chirpwell.vst3
EFFECT=build/ChirpwellFX_artefacts/Release/VST3/ChirpwellFX.vst3
HOST=build/tools/chirphost/chirphost_artefacts/Release/chirphost

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Chirpwell.vst3" "$HOME/.vst3/ChirpwellFX.vst3"
cp -R "$INSTRUMENT" "$EFFECT" "$HOME/.vst3/"
echo "Installed Chirpwell.vst3 and ChirpwellFX.vst3 in $HOME/.vst3"

mkdir -p out
"$HOST" render "$HOME/.vst3/Chirpwell.vst3" out/chirpwell-demo.wav --rate 48000
"$HOST" render "$HOME/.vst3/Chirpwell.vst3" out/chirpwell-fx-demo.wav --rate 48000 \
    --preset leads.square-lead --effect "$HOME/.vst3/ChirpwellFX.vst3"
# The bare voice engine, without plug-in or effect chain.
./build/tools/render_demo/render_demo out/voice-engine-demo.wav

# Pictures of both editors, each opened by the test host on a virtual display.
screenshot() {
    if [ -n "${DISPLAY:-}" ]; then
        "$HOST" screenshot "$@"
    else
        xvfb-run -a -s "-screen 0 1600x1200x24" "$HOST" screenshot "$@"
    fi
}
screenshot "$HOME/.vst3/Chirpwell.vst3" out/chirpwell-editor.png
screenshot "$HOME/.vst3/ChirpwellFX.vst3" out/chirpwell-fx-editor.png
# The mascot crushed to blocks and trailing reverb echoes.
screenshot "$HOME/.vst3/ChirpwellFX.vst3" out/chirpwell-fx-crushed.png --set Crush=1 --set Space=0.9
echo "Demos written to out/"
