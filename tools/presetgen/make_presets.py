#!/usr/bin/env python3
"""Writes the factory preset documents of both plug-ins.

    python3 tools/presetgen/make_presets.py            # write everything
    python3 tools/presetgen/make_presets.py --check    # verify the committed files

The designs live in two tables (fx_designs.py and instrument_designs.py); this
script turns them into JSON documents under resources/instrument and
resources/fx, checks every value against the bounds the preset reader enforces,
checks that every sample of the bank is played by at least one preset, and
writes resources/PRESETS.md. Output is deterministic: the same tables and bank
manifest always give byte-identical files.

Level trims measured by the factory preset test live in levels.json (preset id
-> trim in dB). They scale the program gain of an instrument preset and the
output gain of an effect preset, so loudness can be matched across the library
without touching the designs. To recalibrate after a design or bank change, let
the level tests write their measurements and fold them in (twice or three
times, until the tests pass; each round starts from the trims of the last):

    CHIRP_PRESET_LEVELS=/tmp/levels build/tests/core_tests_artefacts/Release/core_tests \\
        --gtest_filter='*SixLuWindow*:*Velocity127*:*PlayCleanly*:*EffectPresetsKeep*'
    python3 tools/presetgen/make_presets.py --calibrate /tmp/levels

Playing ranges are the generator's: see playing_spans().
"""

import argparse
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import bankinfo  # noqa: E402
import envelope  # noqa: E402

INSTRUMENT_CATEGORIES = [
    ("Pads", 24), ("Strings", 13), ("Choirs", 9), ("Bells/Mallets", 10), ("Keys", 6),
    ("Leads", 24), ("Basses", 12), ("Drums", 7), ("Atmos", 4),
]
FX_COUNT = 18
REVERB_MODES = ["Room", "Studio Small", "Studio Medium", "Studio Large", "Hall", "Space", "Echo", "Delay",
                "Half Echo"]
ADPCM = ["off", "8-bit", "4-bit", "2-bit"]
STREAMS = ["off", "37.8k-4bit", "37.8k-8bit", "18.9k-4bit", "18.9k-8bit"]


class DesignError(Exception):
    pass


def check_range(where, key, value, low, high):
    if not isinstance(value, (int, float)) or isinstance(value, bool) or not math.isfinite(value):
        raise DesignError(f"{where}: {key} must be a number, got {value!r}")
    if not (low <= value <= high):
        raise DesignError(f"{where}: {key} = {value} is outside {low}..{high}")


def tidy(value):
    """Numbers as a musician would write them: whole numbers without a fraction,
    others rounded to a sensible number of digits."""
    if isinstance(value, bool):
        return value
    if isinstance(value, float):
        r = round(value, 4)
        if r == int(r):
            return int(r)
        return r
    return value


def tidy_tree(node):
    if isinstance(node, dict):
        return {k: tidy_tree(v) for k, v in node.items()}
    if isinstance(node, list):
        return [tidy_tree(v) for v in node]
    return tidy(node)


# ---------------------------------------------------------------------------
# Shared sections: crush curve and reverb.

def curve_doc(where, curve):
    bh, bf, rh, rf, ah, af = curve
    check_range(where, "bitsAtHalf", bh, 1, 24)
    check_range(where, "bitsAtFull", bf, 1, 24)
    check_range(where, "rateAtHalf", rh, 500, 44100)
    check_range(where, "rateAtFull", rf, 500, 44100)
    if ah not in ADPCM or af not in ADPCM:
        raise DesignError(f"{where}: ADPCM choices must be one of {ADPCM}")
    if bf > bh or rf > rh or ADPCM.index(af) < ADPCM.index(ah):
        raise DesignError(f"{where}: the crush curve must not get gentler from half to full macro")
    return {"bitsAtHalf": bh, "bitsAtFull": bf, "rateAtHalf": rh, "rateAtFull": rf,
            "adpcmAtHalf": ah, "adpcmAtFull": af}


def reverb_doc(where, reverb):
    mode, mix, volume = reverb
    if mode not in REVERB_MODES:
        raise DesignError(f"{where}: unknown reverb mode {mode!r}")
    check_range(where, "reverb mix", mix, 0, 100)
    words = list(volume)
    if len(words) != 2 or any(not isinstance(w, int) or not -32768 <= w <= 32767 for w in words):
        raise DesignError(f"{where}: reverb outputVolume must be two signed 16-bit words")
    return {"mode": mode, "mix": mix, "outputVolume": words}


def trim_gain(trims, preset_id):
    return 10.0 ** (trims.get(preset_id, 0.0) / 20.0)


# ---------------------------------------------------------------------------
# Effect presets.

def fx_document(design, trims):
    where = design["id"]
    c = design["crush"]
    crush = {"curve": curve_doc(where, c["curve"])}
    for key, low, high in (("macro", 0, 100), ("bits", 1, 24), ("rate", 500, 44100), ("tone", 0, 100),
                           ("drive", 0, 24), ("mix", 0, 100)):
        check_range(where, key, c[key], low, high)
    if c["adpcm"] not in ADPCM:
        raise DesignError(f"{where}: adpcm must be one of {ADPCM}")
    if c["antiAlias"] not in ("dirty", "clean") or c["placement"] not in ("before", "after"):
        raise DesignError(f"{where}: antiAlias is dirty or clean, placement before or after")
    crush.update({"macro": c["macro"], "bits": c["bits"], "rate": c["rate"], "adpcm": c["adpcm"],
                  "tone": c["tone"], "drive": c["drive"], "antiAlias": c["antiAlias"],
                  "placement": c["placement"], "mix": c["mix"], "snap": bool(c["snap"])})
    output = design["output"] + trims.get(design["id"], 0.0)
    output = round(max(-24.0, min(12.0, output)), 1)
    check_range(where, "output", output, -24, 12)
    if design["stream"] not in STREAMS:
        raise DesignError(f"{where}: stream must be one of {STREAMS}")
    return {
        "id": design["id"], "name": design["name"], "category": "FX", "order": design["order"],
        "crush": crush,
        "reverb": reverb_doc(where, design["reverb"]),
        "output": output,
        "stream": design["stream"],
    }


# ---------------------------------------------------------------------------
# Instrument presets.

ENV_DEFAULTS = dict(attackMs=2.0, attackExponential=False, decayMs=0.0, sustainLevel=1.0, sustainMs=0.0,
                    sustainIncrease=False, sustainExponential=True, releaseMs=150.0, releaseExponential=True)


def envelope_doc(where, env):
    e = dict(ENV_DEFAULTS)
    e.update(env)
    check_range(where, "attackMs", e["attackMs"], 0, 60000)
    check_range(where, "decayMs", e["decayMs"], 0, 60000)
    check_range(where, "sustainLevel", e["sustainLevel"], 0, 1)
    check_range(where, "sustainMs", e["sustainMs"], 0, 600000)
    check_range(where, "releaseMs", e["releaseMs"], 0, 60000)
    # The console's release runs at one of 32 fixed speeds; state the time the
    # hardware really takes, so the document tells the truth about its tail.
    e["releaseMs"] = envelope.snapped_release_ms(e["releaseMs"], e["releaseExponential"])
    return {k: e[k] for k in ENV_DEFAULTS}


# Playing ranges. A pitched preset plays from about an octave below the
# lowest root of its sets (always down to C2, C1 for basses, so the core of the
# keyboard sounds) up to where the first of its layers meets the pitch ceiling,
# but no higher than C8, so every key plays every layer; no key sounds a
# fundamental below 20 Hz, and a bass, whose low notes carry their fundamental
# at full weight, none below B0 (30.9 Hz), well clear of the infrasound band.
LOWEST_KEY = 16  # E0, 20.6 Hz
LOWEST_KEY_BY_CATEGORY = {"Basses": 23}  # B0, 30.9 Hz
CORE_LOW = {"Basses": 24}
DEFAULT_CORE_LOW = 36
# Above C8 the voice plays the single-cycle and recorded waves so fast that
# their pitch no longer holds within 10 cents.
HIGHEST_KEY = 108


def natural_span(tone, bank, category):
    """Keys a design tone can serve: (lowest, highest)."""
    names = bank.expand(tone["sample"])
    members = [bank.sample(n) for n in names]
    shift = tone.get("tune", 0.0) / 100.0
    low = math.ceil(members[0].root - shift - 12)
    low = max(LOWEST_KEY_BY_CATEGORY.get(category, LOWEST_KEY), min(low, CORE_LOW.get(category, DEFAULT_CORE_LOW)))
    high = bank.top_key(members[-1], tone.get("tune", 0.0), tone.get("detune", 0.0))
    return low, high


def playing_spans(design, bank):
    """The key span of every tone of a design. Kits keep the keys of their hits.
    Tones without keys are the preset's full layers and share one range; a tone
    with keys is a split layer and plays its keys inside that range."""
    tones = design["tones"]
    if design["category"] == "Drums":
        return [tuple(t["keys"]) for t in tones]
    spans = [natural_span(t, bank, design["category"]) for t in tones]
    full = [s for t, s in zip(tones, spans) if t.get("keys") is None]
    low = design.get("low") or max((s[0] for s in full), default=0)
    high = min([s[1] for s in full] + [design.get("high") or HIGHEST_KEY])
    result = []
    for t, (nlo, nhi) in zip(tones, spans):
        if t.get("keys") is None:
            result.append((low, high))
        else:
            klo, khi = t["keys"]
            result.append((max(nlo, klo, low), min(nhi, khi, high)))
    return result


def tone_docs(where, tone, bank, span):
    """One design tone becomes one document tone per sample of its set, each with
    its own key zone around the sample's root key."""
    names = bank.expand(tone["sample"])
    lo, hi = span
    if lo > hi:
        raise DesignError(f"{where}: {tone['sample']} has no key to play")
    tune = tone.get("tune", 0.0)
    if "fixed" in tone:
        # A hit at its own pitch on the zone's lowest key (plus an offset in
        # semitones), rising chromatically above it.
        if len(names) != 1:
            raise DesignError(f"{where}: a fixed-pitch tone plays a single sample")
        tune = (bank.sample(names[0]).root - lo) * 100.0 + tone["fixed"] * 100.0
    detune = tone.get("detune", 0.0)
    zones = bank.zones(names, lo, hi, tune, detune, where)
    docs = []
    for name, (klo, khi) in zones:
        doc = {"sample": name, "keys": [klo, khi]}
        vlo, vhi = tone.get("velocities", (1, 127))
        if not (1 <= vlo <= vhi <= 127):
            raise DesignError(f"{where}: velocities out of range")
        doc["velocities"] = [vlo, vhi]
        doc["level"] = tone.get("level", 1.0)
        doc["tune"] = tune
        doc["pan"] = tone.get("pan", 0.0)
        doc["unison"] = tone.get("unison", 1)
        doc["detune"] = detune
        doc["spread"] = tone.get("spread", 0.0)
        doc["chokeGroup"] = tone.get("chokeGroup", 0)
        doc["ignoreNoteOff"] = bool(tone.get("ignoreNoteOff", False))
        doc["envelope"] = envelope_doc(where, tone.get("envelope", {}))
        check_range(where, "level", doc["level"], 0, 2)
        check_range(where, "tune", doc["tune"], -4800, 4800)
        check_range(where, "pan", doc["pan"], -1, 1)
        check_range(where, "unison", doc["unison"], 1, 8)
        check_range(where, "detune", doc["detune"], 0, 100)
        check_range(where, "spread", doc["spread"], 0, 1)
        check_range(where, "chokeGroup", doc["chokeGroup"], 0, 16)
        docs.append(doc)
    return docs


LFO_DEFAULTS = dict(shape="sine", rateHz=5.5, delayMs=250.0, fadeMs=400.0, pitchCents=0.0, tremolo=0.0,
                    modWheelPitchCents=40.0)


def instrument_document(design, bank, trims):
    where = design["id"]
    tones = []
    for t, span in zip(design["tones"], playing_spans(design, bank)):
        tones.extend(tone_docs(where, t, bank, span))
    if not tones:
        raise DesignError(f"{where}: a program needs at least one tone")
    lfo = dict(LFO_DEFAULTS)
    lfo.update(design.get("lfo", {}))
    if lfo["shape"] not in ("sine", "triangle"):
        raise DesignError(f"{where}: lfo shape is sine or triangle")
    check_range(where, "rateHz", lfo["rateHz"], 0.01, 40)
    check_range(where, "delayMs", lfo["delayMs"], 0, 10000)
    check_range(where, "fadeMs", lfo["fadeMs"], 0, 10000)
    check_range(where, "pitchCents", lfo["pitchCents"], 0, 200)
    check_range(where, "tremolo", lfo["tremolo"], 0, 1)
    check_range(where, "modWheelPitchCents", lfo["modWheelPitchCents"], 0, 200)
    mod = design.get("modWheel", "vibrato")
    if mod not in ("vibrato", "crush"):
        raise DesignError(f"{where}: modWheel is vibrato or crush")
    gain = design.get("gain", 1.0) * trim_gain(trims, design["id"])
    gain = round(gain, 4)
    check_range(where, "gain", gain, 0, 4)
    velocity = design.get("velocitySensitivity", 0.6)
    check_range(where, "velocitySensitivity", velocity, 0, 1)
    glide = design.get("glideMs", 0.0)
    check_range(where, "glideMs", glide, 0, 2000)
    program = {
        "tones": tones, "lfo": lfo, "modWheel": mod, "velocitySensitivity": velocity, "gain": gain,
        "mono": bool(design.get("mono", False)), "glideMs": glide,
    }
    c = design["crush"]
    check_range(where, "macro", c["macro"], 0, 100)
    check_range(where, "tone", c.get("tone", 0), 0, 100)
    crush = {"curve": curve_doc(where, c["curve"]), "macro": c["macro"], "tone": c.get("tone", 0)}
    output = design.get("output", 0.0)
    check_range(where, "output", output, -24, 12)
    return {
        "id": design["id"], "name": design["name"], "category": design["category"], "order": design["order"],
        "program": program, "crush": crush, "reverb": reverb_doc(where, design["reverb"]), "output": output,
    }


# ---------------------------------------------------------------------------
# Whole-library checks and writing.

def file_name_for(preset_id):
    return "preset-" + preset_id + ".json"


def sort_key(doc, instrument):
    names = [c for c, _ in INSTRUMENT_CATEGORIES]
    rank = names.index(doc["category"]) if instrument and doc["category"] in names else 100
    return (rank, doc["order"], doc["name"].lower())


def check_library(docs, instrument, first_ids):
    where = "instrument" if instrument else "effect"
    ids = [d["id"] for d in docs]
    if len(set(ids)) != len(ids):
        raise DesignError(f"{where}: duplicate preset ids")
    names = [d["name"] for d in docs]
    if len(set(n.lower() for n in names)) != len(names):
        raise DesignError(f"{where}: duplicate preset names")
    for d in docs:
        if not d["id"] or not d["name"]:
            raise DesignError(f"{where}: every preset needs an id and a name")
        if not isinstance(d["order"], int):
            raise DesignError(f"{d['id']}: order must be an integer")
    if instrument:
        for cat, count in INSTRUMENT_CATEGORIES:
            have = sum(1 for d in docs if d["category"] == cat)
            if have != count:
                raise DesignError(f"{cat}: {have} presets, expected {count}")
        if len(docs) != sum(c for _, c in INSTRUMENT_CATEGORIES):
            raise DesignError("instrument: presets outside the nine categories")
    elif len(docs) != FX_COUNT or any(d["category"] != "FX" for d in docs):
        raise DesignError(f"effect: expected {FX_COUNT} presets in FX")
    ordered = sorted(docs, key=lambda d: sort_key(d, instrument))
    got = [d["id"] for d in ordered[:len(first_ids)]]
    if got != first_ids:
        raise DesignError(f"{where}: the list starts {got}, expected {first_ids}")
    return ordered


def _render(node, indent):
    pad = "  " * indent
    if isinstance(node, dict):
        if not node:
            return "{}"
        items = [f'{pad}  {json.dumps(k, ensure_ascii=False)}: {_render(v, indent + 1)}' for k, v in node.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(node, list):
        if all(not isinstance(v, (dict, list)) for v in node):
            return "[" + ", ".join(json.dumps(v, ensure_ascii=False) for v in node) + "]"
        items = [pad + "  " + _render(v, indent + 1) for v in node]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    return json.dumps(node, ensure_ascii=False)


def render_json(doc):
    """Two-space indented JSON with short arrays (key zones, register words) on one line."""
    return _render(tidy_tree(doc), 0) + "\n"


def presets_table(ordered_instrument, ordered_fx, designs_by_id):
    lines = ["# Factory presets", "",
             "Generated by tools/presetgen/make_presets.py together with the preset documents; do not edit by hand.", "",
             f"## Chirpwell ({len(ordered_instrument)} presets)", "",
             "| Name | Category | Sound |", "|---|---|---|"]
    for d in ordered_instrument:
        lines.append(f"| {d['name']} | {d['category']} | {designs_by_id[d['id']]['blurb']} |")
    lines += ["", f"## Chirpwell FX ({len(ordered_fx)} presets)", "",
              "| Name | Category | Sound |", "|---|---|---|"]
    for d in ordered_fx:
        lines.append(f"| {d['name']} | {d['category']} | {designs_by_id[d['id']]['blurb']} |")
    return "\n".join(lines) + "\n"


def build(instrument_too=True, manifest=None):
    import fx_designs
    trims_path = os.path.join(HERE, "levels.json")
    trims = {}
    if os.path.exists(trims_path):
        with open(trims_path, encoding="utf-8") as f:
            trims = json.load(f)
    outputs = {}
    designs_by_id = {}

    fx_docs = []
    for design in fx_designs.DESIGNS:
        designs_by_id[design["id"]] = design
        fx_docs.append(fx_document(design, trims))
    fx_ordered = check_library(fx_docs, False, ["fx.console-room", "fx.cartridge-crunch", "fx.half-rate-hall"])
    for d in fx_docs:
        outputs[os.path.join("resources", "fx", file_name_for(d["id"]))] = render_json(d)

    inst_ordered = []
    if instrument_too:
        import instrument_designs
        bank = bankinfo.load(ROOT, manifest)
        inst_docs = []
        for design in instrument_designs.DESIGNS:
            designs_by_id[design["id"]] = design
            inst_docs.append(instrument_document(design, bank, trims))
        inst_ordered = check_library(inst_docs, True, ["pads.glass-halo", "pads.polysynth-dawn", "pads.pwm-drift"])
        used = {t["sample"] for d in inst_docs for t in d["program"]["tones"]}
        unused = [s for s in bank.names() if s not in used]
        if unused:
            raise DesignError(f"{len(unused)} bank samples are played by no preset: {', '.join(unused)}")
        for d in inst_docs:
            outputs[os.path.join("resources", "instrument", file_name_for(d["id"]))] = render_json(d)
        outputs[os.path.join("resources", "PRESETS.md")] = presets_table(inst_ordered, fx_ordered, designs_by_id)
        readme = readme_with_table(presets_table(inst_ordered, fx_ordered, designs_by_id))
        if readme is not None:
            outputs["README.md"] = readme
    return outputs


README_BEGIN = "<!-- factory preset table: generated by tools/presetgen/make_presets.py -->"
README_END = "<!-- end of factory preset table -->"


def readme_with_table(table):
    """README.md with the preset table between its two markers replaced, or None
    when the README has no markers."""
    path = os.path.join(ROOT, "README.md")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(README_BEGIN), text.find(README_END)
    if begin < 0 or end < begin:
        return None
    body = table.split("\n")
    # Drop the document title and its note; the README has its own heading.
    body = [line.replace("## ", "### ", 1) if line.startswith("## ") else line for line in body[4:]]
    return text[:begin + len(README_BEGIN)] + "\n\n" + "\n".join(body).rstrip("\n") + "\n\n" + text[end:]


# Loudness goals of the calibration: middle C alone (a kit's snare) and a chord
# (a kit's kick, snare, hat and crash), each by its loudest 400 ms in LUFS,
# must each fit a window of WINDOW_LU across the library; single notes stay
# within REACH_LU of their median, and chords within REACH_LU of the median of
# their category (a bass chord is quieter by nature than a pad's); the
# velocity-127 peak stays at or below PEAK_LIMIT_DB; an effect preset changes
# the level of noise by TARGET_FX_CHANGE_DB.
WINDOW_LU = 5.6
REACH_LU = 2.6
PEAK_LIMIT_DB = -1.45
# The chord's plain RMS (loudest 400 ms) stays clearly above the usable floor
# the level test holds it to (-24 dBFS).
CHORD_RMS_FLOOR_DB = -23.5
TARGET_FX_CHANGE_DB = -1.0


def _median(values):
    values = sorted(values)
    return values[len(values) // 2]


def place_levels(measured, peaks, chord_rms, categories):
    """Trims in dB that put every preset's single note into one window and its
    chord into another, under the peak limit. The two windows are placed as
    loud as the tightest preset allows. Each preset's single note then goes to
    the middle of the single-note window, as far as the room open to it
    allows, so the single notes gather round their median; a second pass keeps
    each chord near the median of its category's chords."""
    def room(a, b, preset_id, category_chords=None):
        single, chord = measured[preset_id]
        low = max(a - single, b - chord, CHORD_RMS_FLOOR_DB - chord_rms.get(preset_id, 0.0))
        high = min(a + WINDOW_LU - single, b + WINDOW_LU - chord, PEAK_LIMIT_DB - peaks.get(preset_id, -100.0))
        if category_chords is not None:
            centre = category_chords[categories.get(preset_id, "")]
            low = max(low, centre - REACH_LU - chord)
            high = min(high, centre + REACH_LU - chord)
        return low, high

    placements = []
    for a10 in range(-320, -140, 2):
        for b10 in range(-280, -100, 2):
            a, b = a10 / 10.0, b10 / 10.0
            tightest = min(high - low for low, high in (room(a, b, p) for p in measured))
            placements.append((tightest, a, b))
    # The loudest placement that leaves every preset some room (or, when none
    # does, as much as any can).
    enough = min(0.5, max(p[0] for p in placements))
    _, a, b = max((p for p in placements if p[0] >= enough), key=lambda p: (p[1] + p[2], p[0]))
    centre = a + WINDOW_LU / 2.0

    def placed(category_chords=None):
        trims = {}
        for preset_id in measured:
            low, high = room(a, b, preset_id, category_chords)
            if low > high:
                low, high = room(a, b, preset_id)
            trims[preset_id] = min(max(centre - measured[preset_id][0], low), high)
        return trims

    trims = placed()
    by_category = {}
    for preset_id, trim in trims.items():
        by_category.setdefault(categories.get(preset_id, ""), []).append(measured[preset_id][1] + trim)
    return placed({category: _median(chords) for category, chords in by_category.items()})


def calibrate(folder):
    """Folds levels measured by the factory preset test (run with
    CHIRP_PRESET_LEVELS=folder) into levels.json."""
    path = os.path.join(HERE, "levels.json")
    trims = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            trims = json.load(f)

    def rows(name):
        file = os.path.join(folder, name)
        if not os.path.exists(file):
            return []
        with open(file, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    peaks = {preset_id: float(peak) for preset_id, peak in rows("instrument-peaks.tsv")}
    measured = {preset_id: (float(single), float(chord)) for preset_id, single, chord in rows("instrument-loudness.tsv")}
    chord_rms = {row[0]: float(row[2]) for row in rows("instrument-levels.tsv")}
    if measured:
        categories = {}
        import instrument_designs
        for design in instrument_designs.DESIGNS:
            categories[design["id"]] = design["category"]
        for preset_id, delta in place_levels(measured, peaks, chord_rms, categories).items():
            trims[preset_id] = round(trims.get(preset_id, 0.0) + delta, 2)
    for preset_id, change in rows("fx-levels.tsv"):
        trims[preset_id] = round(trims.get(preset_id, 0.0) + TARGET_FX_CHANGE_DB - float(change), 2)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(dict(sorted(trims.items())), f, indent=2)
        f.write("\n")
    print(f"presetgen: {len(trims)} level trims in levels.json")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare with the files on disk, write nothing")
    parser.add_argument("--fx-only", action="store_true", help="only the effect presets (no bank needed)")
    parser.add_argument("--manifest", help="bank manifest to read instead of resources/samples-manifest.tsv")
    parser.add_argument("--calibrate", metavar="FOLDER",
                        help="fold the levels the factory preset test wrote into FOLDER into levels.json first")
    args = parser.parse_args()
    if args.calibrate:
        calibrate(args.calibrate)
    try:
        outputs = build(instrument_too=not args.fx_only, manifest=args.manifest)
    except (DesignError, bankinfo.BankError) as e:
        print("presetgen: " + str(e), file=sys.stderr)
        return 1

    stale = []
    for rel, text in sorted(outputs.items()):
        path = os.path.join(ROOT, rel)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            stale.append(rel)
            if not args.check:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8", newline="\n") as f:
                    f.write(text)
    # Documents of presets that no longer exist in the tables.
    dirs = [("resources/fx", True), ("resources/instrument", not args.fx_only)]
    for rel_dir, owned in dirs:
        if not owned:
            continue
        for name in sorted(os.listdir(os.path.join(ROOT, rel_dir))):
            rel = os.path.join(rel_dir, name)
            if name.startswith("preset-") and name.endswith(".json") and rel not in outputs:
                stale.append(rel)
                if not args.check:
                    os.remove(os.path.join(ROOT, rel))
    if args.check:
        if stale:
            print("presetgen: out of date: " + ", ".join(stale), file=sys.stderr)
            return 1
        print(f"presetgen: {len(outputs)} files up to date")
    else:
        print(f"presetgen: {len(outputs)} files, {len(stale)} changed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
