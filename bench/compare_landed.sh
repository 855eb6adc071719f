#!/usr/bin/env bash
# Whole-module speed against an earlier commit, measured side by side.
#
#   bench/compare_landed.sh [commit] [rounds]
#
# Builds the given commit's two modules in a scratch worktree beside this
# repository (../landed-<commit>, created when missing; nothing in it is
# committed), then runs the test host's benchmark on the earlier and the
# current modules in alternation, `rounds` times each (default 3), on one
# pinned core: the instrument on the dense passage in 512- and 32-sample blocks,
# the effect at neutral and at the heaviest settings. For each case it prints
# the best real-time factor of either build and their ratio, the instrument's
# 32-sample factor as a share of its 512-sample one, and the time to create and
# prepare a second instance. The current build is expected in build/.
set -euo pipefail

commit=${1:-b3e9d67}
rounds=${2:-3}
core=${BENCH_CORE:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(cd "$here/.." && pwd)/landed-$commit
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work}

if [ ! -d "$scratch" ]; then
    git -C "$here" worktree add --detach "$scratch" "$commit" >/dev/null
fi
if [ ! -f "$scratch/build/Chirpwell_artefacts/Release/VST3/Chirpwell.vst3/Contents/x86_64-linux/Chirpwell.so" ] \
    || [ ! -f "$scratch/build/ChirpwellFX_artefacts/Release/VST3/ChirpwellFX.vst3/Contents/x86_64-linux/ChirpwellFX.so" ]; then
    cmake -S "$scratch" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$scratch/build" -j4 --target Chirpwell_VST3 ChirpwellFX_VST3 >/dev/null
fi

host=$here/build/tools/chirphost/chirphost_artefacts/Release/chirphost
module() { echo "$1/build/$2_artefacts/Release/VST3/$2.vst3"; }

# Prints "<real-time factor> <second-instance ms>" for one run.
run() {
    taskset -c "$core" xvfb-run -a "$host" bench "$@" --seconds 10 2>/dev/null \
        | awk '/^real-time factor/ { rtf = $3 } /^second instance/ { ms = $(NF - 1) } END { print rtf, ms }'
}

cases=("instrument 512|Chirpwell|--block 512"
       "instrument 32|Chirpwell|--block 32"
       "effect neutral|ChirpwellFX|--neutral"
       "effect heaviest|ChirpwellFX|--worst")
declare -A best second
for ((r = 0; r < rounds; ++r)); do
    for c in "${cases[@]}"; do
        IFS='|' read -r name plugin options <<< "$c"
        for side in landed current; do
            dir=$scratch
            [ "$side" = current ] && dir=$here
            # shellcheck disable=SC2086
            read -r rtf ms <<< "$(run "$(module "$dir" "$plugin")" $options)"
            key="$side/$name"
            if [ -z "${best[$key]:-}" ] || awk -v a="$rtf" -v b="${best[$key]}" 'BEGIN { exit !(a > b) }'; then
                best[$key]=$rtf
            fi
            if [ -z "${second[$key]:-}" ] || awk -v a="$ms" -v b="${second[$key]}" 'BEGIN { exit !(a < b) }'; then
                second[$key]=$ms
            fi
        done
    done
done

printf '%-18s %12s %12s %8s %22s\n' case landed current ratio "second instance (ms)"
for c in "${cases[@]}"; do
    IFS='|' read -r name _ _ <<< "$c"
    awk -v n="$name" -v a="${best[landed/$name]}" -v b="${best[current/$name]}" \
        -v sa="${second[landed/$name]}" -v sb="${second[current/$name]}" \
        'BEGIN { printf "%-18s %12.2f %12.2f %7.2fx %10.2f -> %.2f\n", n, a, b, b / a, sa, sb }'
done
for side in landed current; do
    awk -v s="$side" -v a="${best[$side/instrument 32]}" -v b="${best[$side/instrument 512]}" \
        'BEGIN { printf "%s: 32-sample blocks keep %.1f %% of the 512-sample real-time factor\n", s, 100 * a / b }'
done
