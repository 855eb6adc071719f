"""The instrument's 109 factory presets.

A design names bank sets or samples per tone; the generator spreads a set over
the keyboard (one zone per member), checks the pitch ceiling and writes the
document. Helpers keep the table short:

    E(...)      an envelope: attack, decay, sustain level, sustain time, release
    T(...)      a tone: sample or set, keys, level, tune, pan, unison, detune, ...
    P(...)      a preset: category, id, name, order, one-line blurb, tones, ...
                (low: the lowest key, where the generator's rule would cut a
                sample off; high: the highest, where a sample stops sounding
                in tune before the pitch ceiling)
    kit(...)    drum tones: one hit per key at its natural pitch, ignoring note-off
"""

UNITY = (16384, 16384)

# Crush curves (bits at half, bits at full, rate at half, rate at full, ADPCM
# at half, ADPCM at full): where the crush knob and the mod wheel lead.
SHEEN = (16, 10, 32000, 16000, "8-bit", "4-bit")
CONSOLE = (12, 6, 22050, 8000, "4-bit", "2-bit")
CARTRIDGE = (10, 5, 16000, 6000, "4-bit", "2-bit")
CHIP = (8, 4, 11025, 4000, "4-bit", "2-bit")


def E(a=2.0, d=0.0, s=1.0, r=157.0, ax=False, sms=0.0, sinc=False, sx=True, rx=True):
    return dict(attackMs=float(a), attackExponential=ax, decayMs=float(d), sustainLevel=float(s),
                sustainMs=float(sms), sustainIncrease=sinc, sustainExponential=sx, releaseMs=float(r),
                releaseExponential=rx)


def T(sample, keys=None, vel=(1, 127), level=1.0, tune=0.0, pan=0.0, uni=1, det=0.0, spr=0.0, choke=0,
      ino=False, env=None):
    return dict(sample=sample, keys=keys, velocities=vel, level=level, tune=float(tune), pan=pan, unison=uni,
                detune=float(det), spread=spr, chokeGroup=choke, ignoreNoteOff=ino, envelope=env or E())


def LFO(rate=5.5, delay=250.0, fade=400.0, pitch=0.0, trem=0.0, wheel=40.0, shape="sine"):
    return dict(shape=shape, rateHz=rate, delayMs=float(delay), fadeMs=float(fade), pitchCents=float(pitch),
                tremolo=trem, modWheelPitchCents=float(wheel))


DESIGNS = []


def P(cat, id, name, order, blurb, tones, lfo=None, mod="vibrato", vel=0.6, gain=1.0, mono=False, glide=0.0,
      curve=SHEEN, macro=0, ctone=0, reverb=("Room", 20, UNITY), output=0.0, low=None, high=None):
    DESIGNS.append(dict(category=cat, id=id, name=name, order=order, blurb=blurb, tones=tones, low=low, high=high,
                        lfo=lfo or LFO(), modWheel=mod, velocitySensitivity=vel, gain=gain, mono=mono,
                        glideMs=float(glide), crush=dict(curve=curve, macro=macro, tone=ctone), reverb=reverb,
                        output=output))


def kit(hits, level=1.0, env=None):
    """hits: (key, sample, semitones from its natural pitch, choke group, level, pan).
    Each hit plays at its natural pitch (plus the offset) on its key; a hit given
    a key range rises chromatically from the range's lowest key."""
    tones = []
    for key, sample, semis, choke, lvl, pan in hits:
        keys = key if isinstance(key, tuple) else (key, key)
        t = T(sample, keys=keys, level=level * lvl, pan=pan, choke=choke, ino=True, env=env or E(a=0, r=252))
        t["fixed"] = float(semis)
        tones.append(t)
    return tones


# Envelopes used across the library.
PAD = E(a=700, r=1010)
SLOW_PAD = E(a=1600, ax=True, r=2019)
STRINGS = E(a=160, r=505)
SLOW_STRINGS = E(a=450, r=1010)
VOICE = E(a=220, r=505)
ORGAN = E(a=4, r=94)
LEAD = E(a=6, r=157)
SOFT_LEAD = E(a=40, r=252)
BRASS = E(a=35, d=300, s=0.8, r=252)
BASS = E(a=2, d=900, s=0.7, r=94)
PLUCK_BASS = E(a=0, d=600, s=0.45, sms=3000, r=94)


def piano_env(decay=1800, level=0.45, fall=9000, release=252):
    return E(a=0, d=decay, s=level, sms=fall, r=release)


def mallet_env(release=505):
    return E(a=0, d=1200, s=0.3, sms=4000, r=release)


# ---------------------------------------------------------------------------
# Pads (24)

P("Pads", "pads.glass-halo", "Glass Halo", 1,
  "Shimmering glass partials over a soft halo choir, slow bloom into the console hall.",
  [T("GlassPad", level=0.8, uni=2, det=7, spr=0.6, env=E(a=900, r=2019)),
   T("HaloPad", level=0.7, env=E(a=500, r=1010))],
  lfo=LFO(rate=0.4, delay=0, fade=1500, pitch=4), reverb=("Hall", 35, UNITY))
P("Pads", "pads.polysynth-dawn", "Polysynth Dawn", 2,
  "Bright analogue polysynth with a detuned square layer: a chord that opens a track.",
  [T("PolySynth", level=0.8, env=E(a=250, r=1010)),
   T("PolyPad", level=0.6, uni=2, det=9, spr=0.7, env=E(a=400, r=1010))],
  lfo=LFO(rate=0.3, delay=0, fade=0, pitch=3), reverb=("Studio Large", 28, UNITY))
P("Pads", "pads.pwm-drift", "PWM Drift", 3,
  "Two pulse waves sweeping against each other, slowly drifting in pitch.",
  [T("PwmPad", uni=2, det=6, spr=0.8, env=PAD)],
  lfo=LFO(rate=0.25, delay=400, fade=2000, pitch=6), reverb=("Studio Large", 25, UNITY))
P("Pads", "pads.warm-analog", "Warm Analog", 4,
  "Low-passed detuned saws: a warm, round bed for chords.",
  [T("WarmPad", uni=3, det=10, spr=0.7, env=PAD)], reverb=("Studio Medium", 25, UNITY))
P("Pads", "pads.supersaw-sky", "Supersaw Sky", 5,
  "Five bright saws stacked wide: big trance-era chords, a little crushed.",
  [T("SawPad", uni=3, det=12, spr=0.9, env=E(a=300, r=1010))],
  curve=CONSOLE, macro=20, reverb=("Hall", 28, UNITY))
P("Pads", "pads.alien-cloud", "Alien Cloud", 6,
  "Airy, otherworldly synth pad that swells and hangs in a long hall.",
  [T("AlienPad", uni=2, det=5, spr=0.5, env=E(a=800, r=2019))], reverb=("Hall", 40, UNITY))
P("Pads", "pads.sweep-horizon", "Sweep Horizon", 7,
  "Filter-swept pad that opens slowly as the note holds.",
  [T("SweepPad", uni=2, det=4, spr=0.6, env=E(a=300, r=1010))], reverb=("Space", 25, UNITY))
P("Pads", "pads.bowed-glass", "Bowed Glass", 8,
  "Glass bowed into a glowing tone, with a slow tremolo.",
  [T("BowedGlass", env=E(a=600, r=1010))], lfo=LFO(rate=3.0, delay=600, fade=1200, trem=0.15),
  reverb=("Hall", 32, UNITY))
P("Pads", "pads.metal-veil", "Metal Veil", 9,
  "Metallic, ringing pad with a cold shine; good for tension.",
  [T("MetalPad", uni=2, det=8, spr=0.6, env=E(a=500, r=1010))], reverb=("Studio Large", 30, UNITY))
P("Pads", "pads.hazy-strings", "Hazy String Pad", 10,
  "Warm saw pad blended with a soft string pad.",
  [T("WarmPad", level=0.75, uni=2, det=8, spr=0.5, env=PAD), T("StringPad", level=0.7, env=E(a=500, r=1010))],
  reverb=("Hall", 28, UNITY))
P("Pads", "pads.rainy-window", "Rainy Window", 11,
  "Gentle square pad with rain pattering behind it.",
  [T("PolyPad", uni=2, det=6, spr=0.5, env=PAD),
   T("Rain", level=0.45, tune=-400, env=E(a=900, r=1010))], reverb=("Studio Large", 25, UNITY))
P("Pads", "pads.heavenly", "Heavenly Pad", 12,
  "Space voices over glass partials an octave up: bright and open.",
  [T("SpaceVox", level=0.8, env=E(a=600, r=1010)), T("GlassPad", level=0.55, tune=1200, env=E(a=900, r=1010))],
  reverb=("Hall", 38, UNITY))
P("Pads", "pads.pulse-ensemble", "Pulse Ensemble", 13,
  "Pulse-width pad with a square layer an octave down: thick and moving.",
  [T("PwmPad", level=0.8, uni=2, det=5, spr=0.5, env=PAD), T("PolyPad", level=0.5, tune=-1200, env=PAD)],
  reverb=("Studio Medium", 22, UNITY))
P("Pads", "pads.midnight-saw", "Midnight Saw", 14,
  "Dark saw stack squeezed through a cartridge-rate crush.",
  [T("SawPad", uni=2, det=10, spr=0.6, env=E(a=400, r=1010))],
  curve=CARTRIDGE, macro=40, ctone=60, reverb=("Space", 22, UNITY))
P("Pads", "pads.poly-sweep", "Poly Sweep", 15,
  "Polysynth under a slow filter sweep; chords that breathe.",
  [T("PolySynth", level=0.75, env=E(a=300, r=1010)), T("SweepPad", level=0.6, env=E(a=700, r=1010))],
  reverb=("Studio Large", 28, UNITY))
P("Pads", "pads.crystal", "Crystal Pad", 16,
  "Crystalline sparkle over a glass pad, with a light 8-bit sheen.",
  [T("Crystal", level=0.7, env=E(a=10, r=1010)), T("GlassPad", level=0.6, env=E(a=700, r=1010))],
  macro=35, reverb=("Hall", 32, UNITY))
P("Pads", "pads.ice-halo", "Ice Halo", 17,
  "Falling ice crystals over the halo pad.",
  [T("IceRain", level=0.7, env=E(a=5, r=1010)), T("HaloPad", level=0.7, env=E(a=800, r=1010))],
  reverb=("Hall", 35, UNITY))
P("Pads", "pads.shimmer-bed", "Shimmer Bed", 18,
  "A warm pad with high shimmering partials fading in and out above it.",
  [T("WarmPad", level=0.8, uni=2, det=6, spr=0.5, env=PAD),
   T("Shimmer", level=0.5, env=E(a=1200, r=2019))], reverb=("Space", 25, UNITY))
P("Pads", "pads.haunted-wind", "Haunted Wind", 19,
  "A whistling, ghostly wind over the alien pad: the castle at night.",
  [T("GoblinWind", level=0.8, tune=-776, env=E(a=300, r=1010)), T("AlienPad", level=0.55, env=E(a=900, r=1010))],
  reverb=("Hall", 35, UNITY))
P("Pads", "pads.slow-bloom", "Slow Bloom", 20,
  "PWM pad with a very slow exponential swell and a gentle tremolo.",
  [T("PwmPad", uni=2, det=7, spr=0.9, env=SLOW_PAD)], lfo=LFO(rate=2.0, delay=1200, fade=1500, trem=0.12),
  reverb=("Hall", 38, UNITY))
P("Pads", "pads.brightness", "Brightness", 21,
  "Glittering bright pad with a square undertone.",
  [T("Brightness", level=0.8, env=E(a=150, r=1010)), T("PolyPad", level=0.45, env=PAD)],
  reverb=("Studio Large", 28, UNITY))
P("Pads", "pads.goblin-mist", "Goblin Mist", 22,
  "Eerie, bubbling pad for dungeons and haunted levels.",
  [T("Goblin", env=E(a=200, r=1010))], lfo=LFO(rate=0.2, delay=0, fade=1000, pitch=8),
  reverb=("Space", 30, UNITY))
P("Pads", "pads.lofi-poly", "Lo-Fi Poly", 23,
  "Square polysynth through a 4-bit crush; push the mod wheel to grind it further.",
  [T("PolyPad", uni=2, det=9, spr=0.6, env=E(a=120, r=505))], mod="crush",
  curve=CHIP, macro=30, ctone=30, reverb=("Room", 25, UNITY))
P("Pads", "pads.cathedral", "Cathedral Pad", 24,
  "Church organ and soft flute stops swelling in the hall.",
  [T("ChOrgan", level=0.7, env=E(a=200, r=1010)), T("FluteOrgan", level=0.6, env=E(a=600, r=1010))],
  reverb=("Hall", 40, UNITY))

# ---------------------------------------------------------------------------
# Strings (13)

P("Strings", "strings.console-strings", "Console Strings", 1,
  "Full string section, the all-round orchestral string patch.",
  [T("Strings", env=STRINGS)], lfo=LFO(rate=5.0, delay=400, fade=600, pitch=6), reverb=("Hall", 25, UNITY))
P("Strings", "strings.slow-strings", "Slow Strings", 2,
  "Soft-attack strings for held chords and swells.",
  [T("SlowStr", env=SLOW_STRINGS)], reverb=("Hall", 30, UNITY))
P("Strings", "strings.solo-violin", "Solo Violin", 3,
  "Expressive solo violin with delayed vibrato.",
  [T("Violin", env=E(a=60, r=252))], lfo=LFO(rate=5.5, delay=350, fade=500, pitch=14),
  vel=0.7, reverb=("Studio Large", 22, UNITY))
P("Strings", "strings.cello", "Cello Section", 4,
  "Low bowed cellos: warm and woody.",
  [T("Cello", env=E(a=90, r=505))], lfo=LFO(rate=5.0, delay=400, fade=600, pitch=8),
  reverb=("Hall", 22, UNITY))
# Above a fifth over its top sample the pizzicato section's pitch wanders as
# the voice steps through the recording faster than it can filter it; below an
# octave under its lowest its pitch sags with the low strings' weight.
PIZZ_TOP = 95
PIZZ_LOW = 28
P("Strings", "strings.pizzicato", "Pizzicato", 5,
  "Plucked strings, short and bouncy.",
  [T("Pizz", env=E(a=0, r=252))], vel=0.7, reverb=("Studio Medium", 22, UNITY), low=PIZZ_LOW, high=PIZZ_TOP)
P("Strings", "strings.tremolo", "Tremolo Strings", 6,
  "Nervous bowed tremolo: tension for boss fights.",
  [T("Tremolo", env=E(a=80, r=505))], reverb=("Hall", 25, UNITY))
P("Strings", "strings.synth-strings", "Synth Strings", 7,
  "Vintage synthetic string machine with gentle chorus.",
  [T("SynStr", uni=2, det=8, spr=0.6, env=E(a=120, r=505))], reverb=("Studio Large", 25, UNITY))
P("Strings", "strings.concert-harp", "Concert Harp", 8,
  "Plucked harp with a natural ring, in a large studio.",
  [T("Harp", env=E(a=0, r=505))], vel=0.7, reverb=("Studio Large", 25, UNITY))
P("Strings", "strings.ensemble-seven", "Ensemble Seven", 9,
  "Seven soft detuned saws in a lush synthetic ensemble.",
  [T("StrEns", uni=2, det=10, spr=0.8, env=E(a=250, r=1010))], reverb=("Hall", 28, UNITY))
P("Strings", "strings.octave-strings", "Octave Strings", 10,
  "String section doubled an octave up by the slow strings.",
  [T("Strings", level=0.8, env=STRINGS), T("SlowStr", level=0.55, tune=1200, env=SLOW_STRINGS)],
  reverb=("Hall", 28, UNITY))
P("Strings", "strings.chamber-duo", "Chamber Duo", 11,
  "Cello on the left hand, violin on the right, split at middle C.",
  [T("Cello", keys=(0, 59), pan=-0.2, env=E(a=90, r=505)),
   T("Violin", keys=(60, 127), pan=0.2, env=E(a=60, r=505))],
  lfo=LFO(rate=5.2, delay=350, fade=500, pitch=10), reverb=("Studio Large", 25, UNITY))
P("Strings", "strings.cartridge-strings", "Cartridge Strings", 12,
  "The string section squeezed into 16 kHz 4-bit ADPCM: pure 90s RPG.",
  [T("Strings", env=STRINGS)], mod="crush", curve=CARTRIDGE, macro=45, ctone=40, reverb=("Room", 25, UNITY))
P("Strings", "strings.harp-glissando", "Harp and Pizzicato", 13,
  "Harp doubled by soft pizzicato for arpeggios and glissandi.",
  [T("Harp", level=0.8, env=E(a=0, r=505)), T("Pizz", level=0.45, env=E(a=0, r=252))], vel=0.7,
  reverb=("Hall", 25, UNITY), high=PIZZ_TOP)

# ---------------------------------------------------------------------------
# Choirs (9)

P("Choirs", "choirs.choir-aahs", "Choir Aahs", 1,
  "A mixed choir singing ah: the staple choir.",
  [T("Aahs", env=VOICE)], lfo=LFO(rate=5.0, delay=400, fade=600, pitch=5), reverb=("Hall", 30, UNITY))
P("Choirs", "choirs.choir-oohs", "Choir Oohs", 2,
  "Soft, rounded oohs for gentle backing.",
  [T("Oohs", env=VOICE)], reverb=("Hall", 30, UNITY))
P("Choirs", "choirs.synth-voice", "Synth Voice", 3,
  "Synthetic vocal pad, airy and smooth.",
  [T("SynVox", uni=2, det=6, spr=0.5, env=VOICE)], reverb=("Studio Large", 28, UNITY))
P("Choirs", "choirs.solo-voice", "Solo Voice", 4,
  "A single singing voice with natural vibrato.",
  [T("SoloVox", env=E(a=120, r=505))], lfo=LFO(rate=5.3, delay=300, fade=500, pitch=12),
  reverb=("Hall", 28, UNITY))
P("Choirs", "choirs.space-voice", "Space Voice", 5,
  "Distant voices drifting in a deep space reverb.",
  [T("SpaceVox", env=E(a=400, r=1010))], reverb=("Space", 30, UNITY))
P("Choirs", "choirs.formant-ah", "Formant Ah", 6,
  "Synthesised formant voices singing ah, with console crunch.",
  [T("VoxAh", uni=2, det=7, spr=0.6, env=VOICE)], macro=35, reverb=("Studio Large", 25, UNITY))
P("Choirs", "choirs.formant-oo", "Formant Oo", 7,
  "Synthesised formant voices singing oo, dark and hollow.",
  [T("VoxOo", uni=2, det=7, spr=0.6, env=VOICE)], macro=35, reverb=("Studio Large", 25, UNITY))
P("Choirs", "choirs.cathedral-choir", "Cathedral Choir", 8,
  "Aahs and oohs together, deep in the hall.",
  [T("Aahs", level=0.75, env=VOICE), T("Oohs", level=0.65, env=E(a=350, r=1010))],
  reverb=("Hall", 40, UNITY))
P("Choirs", "choirs.vowel-morph", "Vowel Morph", 9,
  "Ah on hard playing, oo on soft: the vowel follows velocity.",
  [T("VoxAh", vel=(80, 127), env=VOICE), T("VoxOo", vel=(1, 79), env=VOICE)], vel=0.3,
  reverb=("Hall", 30, UNITY))

# ---------------------------------------------------------------------------
# Bells and mallets (10)

P("Bells/Mallets", "bells.glockenspiel", "Glockenspiel", 1,
  "Bright glockenspiel with a tinkling top.",
  [T("Glock", env=E(a=0, r=505)), T("Tinkle", keys=(84, 127), level=0.35, env=E(a=0, r=505))], vel=0.7,
  reverb=("Studio Large", 22, UNITY))
P("Bells/Mallets", "bells.music-box", "Music Box", 2,
  "A wind-up music box in a small room.",
  [T("MusicBox", env=E(a=0, r=505))], vel=0.6, reverb=("Studio Small", 30, UNITY))
P("Bells/Mallets", "bells.vibraphone", "Vibraphone", 3,
  "Vibraphone with the motor on: a soft tremolo on a long ring.",
  [T("Vibes", env=mallet_env())], lfo=LFO(rate=5.0, delay=0, fade=200, trem=0.25), vel=0.7,
  reverb=("Studio Large", 22, UNITY))
P("Bells/Mallets", "bells.marimba", "Marimba", 4,
  "Warm wooden marimba.",
  [T("Marimba", env=E(a=0, r=252))], vel=0.7, reverb=("Studio Medium", 20, UNITY))
P("Bells/Mallets", "bells.xylophone", "Xylophone", 5,
  "Hard, bright xylophone.",
  [T("Xylo", env=E(a=6, r=252))], vel=0.3, reverb=("Studio Medium", 20, UNITY))
P("Bells/Mallets", "bells.tubular-bells", "Tubular Bells", 6,
  "Orchestral chimes with a long ring.",
  [T("Tubular", env=E(a=0, r=1010))], vel=0.6, reverb=("Hall", 28, UNITY))
P("Bells/Mallets", "bells.celesta", "Celesta", 7,
  "Celesta: the sugar-plum bell keyboard.",
  [T("Celesta", env=E(a=0, r=505))], vel=0.6, reverb=("Hall", 25, UNITY))
P("Bells/Mallets", "bells.island-steel", "Island Steel", 8,
  "Steel drum over a kalimba: a sunny beach level.",
  [T("SteelDrum", level=0.8, env=E(a=0, r=505)), T("Kalimba", level=0.6, env=E(a=0, r=505))], vel=0.7,
  reverb=("Studio Medium", 20, UNITY))
P("Bells/Mallets", "bells.fm-bell", "FM Bell", 9,
  "Digital FM bell with a hammered dulcimer underneath.",
  [T("FmBell", env=E(a=0, r=1010)), T("Dulcimer", level=0.45, env=E(a=0, r=505))], vel=0.6,
  reverb=("Hall", 28, UNITY))
P("Bells/Mallets", "bells.temple-chimes", "Temple Chimes", 10,
  "FM chimes on top, a deep FM gong below middle C.",
  [T("FmGong", keys=(0, 59), env=E(a=0, r=2019)), T("FmChime", keys=(60, 127), env=E(a=0, r=1010))],
  vel=0.6, reverb=("Space", 25, UNITY))

# ---------------------------------------------------------------------------
# Keys (6)

P("Keys", "keys.grand-piano", "Grand Piano", 1,
  "Acoustic grand with a natural decay.",
  [T("Piano", env=piano_env())], vel=0.75, reverb=("Studio Large", 20, UNITY))
P("Keys", "keys.tine-piano", "Tine Electric Piano", 2,
  "Mellow tine electric piano with a bright FM bite and a slow tremolo.",
  [T("EPiano", env=piano_env(decay=2200, level=0.5, fall=10000)),
   T("FmBright", level=0.3, env=piano_env(decay=600, level=0.2))], lfo=LFO(rate=4.5, delay=0, fade=500, trem=0.2),
  vel=0.75, low=19, reverb=("Studio Medium", 20, UNITY))
P("Keys", "keys.fm-piano", "FM Piano", 3,
  "Glassy digital electric piano: two FM layers in one.",
  [T("DxPiano", level=0.75, env=piano_env(decay=1500, level=0.4)),
   T("FmKeys", level=0.6, env=piano_env(decay=1200, level=0.35))], vel=0.75, reverb=("Studio Large", 22, UNITY))
P("Keys", "keys.harpsichord", "Harpsichord", 4,
  "Plucked harpsichord with a hammered-dulcimer shimmer.",
  [T("Harpsi", env=E(a=0, d=1500, s=0.5, sms=6000, r=252)), T("Dulcimer", level=0.35, tune=1200, env=E(a=0, r=505))],
  vel=0.4, reverb=("Studio Medium", 20, UNITY))
P("Keys", "keys.funky-clav", "Funky Clav", 5,
  "Snappy clavinet for funky comping.",
  [T("Clav", env=E(a=0, d=800, s=0.5, sms=5000, r=94))], vel=0.8, reverb=("Room", 15, UNITY))
# The sampled organ is drawn out to its lowest drawbar: its fundamental lies two
# octaves below the note its bank name gives (kept, as stored presets use it),
# its main pitch one octave below; two octaves up put that an octave above the key.
P("Keys", "keys.drawbar-organ", "Drawbar Organ", 6,
  "Full drawbars, upper mixtures and a sampled organ an octave up, stacked, with vibrato on the wheel.",
  [T("Drawbar", level=0.6, env=ORGAN), T("JazzOrgan", level=0.5, env=ORGAN), T("Organ", level=0.45, tune=2400, env=ORGAN)],
  lfo=LFO(rate=6.5, delay=0, fade=0, pitch=0, trem=0.08, wheel=25), vel=0.0, reverb=("Studio Medium", 20, UNITY))

# ---------------------------------------------------------------------------
# Leads (24)

VIB = LFO(rate=5.5, delay=300, fade=400, pitch=12)
P("Leads", "leads.saw-lead", "Saw Lead", 1,
  "Classic mono saw lead with a short glide.",
  [T("Saw", env=LEAD)], lfo=VIB, mono=True, glide=60, reverb=("Studio Medium", 18, UNITY))
P("Leads", "leads.square-lead", "Square Lead", 2,
  "Hollow mono square lead.",
  [T("Square", env=LEAD)], lfo=VIB, mono=True, glide=50, reverb=("Studio Medium", 18, UNITY))
P("Leads", "leads.chip-pulse", "Chip Pulse", 3,
  "25 % pulse through a chip-grade crush: pure handheld melody.",
  [T("Pulse25", env=E(a=0, r=94))], lfo=LFO(rate=6.0, delay=200, fade=200, pitch=15), mod="crush",
  curve=CHIP, macro=35, reverb=("Room", 15, UNITY))
P("Leads", "leads.thin-pulse", "Thin Pulse", 4,
  "Nasal 12.5 % pulse lead, mono with glide.",
  [T("Pulse12", env=LEAD)], lfo=VIB, mono=True, glide=40, reverb=("Studio Small", 20, UNITY))
P("Leads", "leads.soft-triangle", "Soft Triangle", 5,
  "Pure, soft triangle melody voice.",
  [T("Triangle", env=SOFT_LEAD)], lfo=VIB, reverb=("Studio Medium", 20, UNITY))
P("Leads", "leads.sine-whistle", "Sine Whistle", 6,
  "Whistling sine with a delayed vibrato.",
  [T("Sine", tune=1200, env=SOFT_LEAD)], lfo=LFO(rate=5.8, delay=250, fade=300, pitch=18), mono=True, glide=80,
  reverb=("Hall", 22, UNITY))
# The synced saw's top sample could reach higher, where its partials are too
# few to carry a clear pitch: its presets keep their top at A7.
SYNC_TOP = 105
P("Leads", "leads.sync-lead", "Sync Lead", 7,
  "Hard-synced saw: biting and bright.",
  [T("SyncLead", env=LEAD)], lfo=VIB, mono=True, glide=30, reverb=("Studio Medium", 18, UNITY), high=SYNC_TOP)
P("Leads", "leads.flute", "Flute", 8,
  "Breathy concert flute with natural vibrato.",
  [T("Flute", env=E(a=40, r=157))], lfo=LFO(rate=5.0, delay=350, fade=400, pitch=10), vel=0.7,
  reverb=("Studio Large", 22, UNITY))
P("Leads", "leads.pan-flute", "Pan Flute", 9,
  "Wooden pan pipes, airy and soft.",
  [T("PanFlute", env=E(a=30, r=252))], lfo=LFO(rate=4.8, delay=400, fade=400, pitch=8), vel=0.6,
  reverb=("Hall", 25, UNITY))
P("Leads", "leads.trumpet", "Trumpet", 10,
  "Solo trumpet for fanfares and heroic themes.",
  [T("Trumpet", env=E(a=20, r=157))], lfo=LFO(rate=5.2, delay=400, fade=400, pitch=8),
  vel=0.7, reverb=("Studio Large", 20, UNITY))
P("Leads", "leads.brass-section", "Brass Section", 11,
  "Full brass section: stabs and swells.",
  [T("Brass", env=BRASS)], vel=0.7, reverb=("Hall", 20, UNITY))
P("Leads", "leads.synth-brass", "Synth Brass", 12,
  "Polyphonic synth brass with a touch of detune.",
  [T("SynBrass", uni=2, det=7, spr=0.5, env=BRASS)], reverb=("Studio Large", 20, UNITY))
P("Leads", "leads.alto-sax", "Alto Sax", 13,
  "Smoky alto sax for late-night stages.",
  [T("AltoSax", env=E(a=25, r=157))], lfo=LFO(rate=5.0, delay=350, fade=400, pitch=10), vel=0.7,
  reverb=("Studio Medium", 22, UNITY))
P("Leads", "leads.oboe", "Oboe", 14,
  "Reedy oboe, plaintive and clear.",
  [T("Oboe", env=E(a=30, r=157))], lfo=LFO(rate=5.2, delay=350, fade=400, pitch=8), vel=0.7,
  reverb=("Hall", 22, UNITY))
P("Leads", "leads.ocarina", "Ocarina", 15,
  "Round clay ocarina for adventure melodies.",
  [T("Ocarina", env=E(a=25, r=157))], lfo=LFO(rate=5.5, delay=300, fade=300, pitch=10),
  vel=0.6, reverb=("Hall", 25, UNITY))
P("Leads", "leads.overdrive-guitar", "Overdrive Guitar", 16,
  "Crunchy overdriven guitar for rock stages.",
  [T("OdGuitar", env=E(a=2, d=2500, s=0.6, sms=8000, r=157))], vel=0.5, reverb=("Studio Small", 18, UNITY))
P("Leads", "leads.super-saw", "Super Saw Lead", 17,
  "Four detuned saws, wide and polyphonic.",
  [T("Saw", uni=4, det=14, spr=0.9, env=E(a=5, r=252))], reverb=("Hall", 20, UNITY))
P("Leads", "leads.fat-square", "Fat Square", 18,
  "Two detuned squares and a short glide.",
  [T("Square", uni=2, det=10, spr=0.4, env=LEAD)], lfo=VIB, mono=True, glide=45, reverb=("Studio Medium", 18, UNITY))
P("Leads", "leads.hero-fanfare", "Hero Fanfare", 19,
  "Trumpet and brass section together for the title screen.",
  [T("Trumpet", level=0.8, env=E(a=20, r=252)), T("Brass", level=0.7, env=BRASS)], vel=0.7,
  reverb=("Hall", 25, UNITY))
P("Leads", "leads.dual-osc", "Dual Oscillator", 20,
  "Saw with a square an octave below: a fat mono lead.",
  [T("Saw", level=0.8, env=LEAD), T("Square", level=0.6, tune=-1200, env=LEAD)], lfo=VIB, mono=True, glide=70,
  reverb=("Studio Medium", 18, UNITY))
P("Leads", "leads.hollow-glass", "Hollow Glass", 21,
  "A hollow single-cycle wave with a sine an octave up: a clean, bell-like lead.",
  [T("Hollow", level=0.8, env=SOFT_LEAD), T("Sine", level=0.5, tune=1200, env=SOFT_LEAD)], lfo=VIB,
  reverb=("Hall", 25, UNITY))
P("Leads", "leads.portamento", "Portamento Lead", 22,
  "Sweeping pulse lead over a soft triangle, with a long, sliding glide.",
  [T("PwmLead", level=0.9, env=SOFT_LEAD), T("Triangle", level=0.5, env=SOFT_LEAD)],
  lfo=LFO(rate=5.0, delay=400, fade=600, pitch=10), mono=True, glide=250, reverb=("Studio Large", 20, UNITY))
P("Leads", "leads.screaming-sync", "Screaming Sync", 23,
  "Sync lead and saw through a hard crush; the wheel grinds it down.",
  [T("SyncLead", level=0.8, env=LEAD), T("Saw", level=0.5, det=8, env=LEAD)], mod="crush", mono=True,
  glide=40, curve=CARTRIDGE, macro=30, reverb=("Studio Small", 18, UNITY), high=SYNC_TOP)
P("Leads", "leads.woodwind-duo", "Woodwind Duo", 24,
  "Flute and oboe in unison, a pastoral village theme.",
  [T("Flute", level=0.75, env=E(a=40, r=157)),
   T("Oboe", level=0.55, env=E(a=40, r=157))],
  lfo=LFO(rate=5.0, delay=350, fade=400, pitch=8), vel=0.7, reverb=("Hall", 22, UNITY))

# ---------------------------------------------------------------------------
# Basses (12)

P("Basses", "basses.finger-bass", "Finger Bass", 1,
  "Round fingered electric bass.",
  [T("FingerBass", env=PLUCK_BASS)], vel=0.6, reverb=("Room", 8, UNITY))
P("Basses", "basses.pick-bass", "Pick Bass", 2,
  "Picked electric bass with a bright attack.",
  [T("PickBass", env=PLUCK_BASS)], vel=0.6, reverb=("Room", 8, UNITY))
P("Basses", "basses.fretless", "Fretless Bass", 3,
  "Singing fretless bass with a slight glide.",
  [T("Fretless", env=E(a=4, d=1500, s=0.6, sms=6000, r=94))], mono=True, glide=40, vel=0.6,
  reverb=("Room", 10, UNITY))
# The slap recordings below C3 strike much harder than their sustained level:
# played a little softer, a low chord keeps its headroom without middle C
# dropping out of the library's loudness.
SLAP = E(a=6, d=900, s=0.7, sms=3000, r=94)
P("Basses", "basses.slap-bass", "Slap Bass", 4,
  "Slap bass for funky stages.",
  [T("SlapBass_E1", keys=(0, 34), level=0.5, env=SLAP), T("SlapBass_F2", keys=(35, 44), level=0.5, env=SLAP),
   T("SlapBass_C3", keys=(45, 127), env=SLAP)], vel=0.7, ctone=30,
  reverb=("Studio Small", 15, UNITY), low=23, high=81)
P("Basses", "basses.upright-bass", "Upright Bass", 5,
  "Acoustic upright bass, plucked.",
  [T("UprightBass", env=PLUCK_BASS)], vel=0.6, reverb=("Studio Small", 12, UNITY))
P("Basses", "basses.synth-bass", "Synth Bass", 6,
  "Square and saw basses detuned against each other: the classic analogue synth bass.",
  [T("SqrBass", level=0.7, tune=6, env=BASS), T("SawBass", level=0.6, env=BASS)],
  mono=True, glide=20, reverb=("Room", 8, UNITY))
P("Basses", "basses.saw-bass", "Saw Bass", 7,
  "Low-passed saw bass, mono with a quick glide.",
  [T("SawBass", env=BASS)], mono=True, glide=30, reverb=("Room", 8, UNITY))
P("Basses", "basses.square-bass", "Square Bass", 8,
  "Hollow square bass with console grit.",
  [T("SqrBass", env=BASS)], mono=True, glide=25, curve=CONSOLE, macro=30, reverb=("Room", 8, UNITY))
P("Basses", "basses.sub-bass", "Sub Bass", 9,
  "Deep sine sub for the low end.",
  [T("SubBass", env=E(a=5, r=94))], mono=True, glide=20, vel=0.3, reverb=("Room", 0, UNITY))
P("Basses", "basses.fm-bass", "FM Bass", 10,
  "Plucky FM bass settling to a round tone.",
  [T("FmBass", env=E(a=0, d=700, s=0.6, sms=4000, r=94))], vel=0.7, reverb=("Room", 8, UNITY))
P("Basses", "basses.reso-bass", "Resonant Bass", 11,
  "Saw with a resonant peak: an acid-flavoured bass.",
  [T("ResoBass", env=BASS)], mono=True, glide=60, mod="crush", curve=CARTRIDGE, macro=20,
  reverb=("Room", 8, UNITY))
P("Basses", "basses.sub-saw", "Sub and Saw", 12,
  "Sine sub under a saw bass an octave up: weight and edge.",
  [T("SubBass", level=0.8, env=BASS), T("SawBass", level=0.55, tune=1200, env=BASS)],
  mono=True, glide=30, reverb=("Room", 8, UNITY))

# ---------------------------------------------------------------------------
# Drums (7)

HATS = 1
P("Drums", "drums.console-kit", "Console Kit", 1,
  "The standard drum map: kicks, snares, toms, hats (choked), cymbals and percussion.",
  kit([(35, "DrKickAcou", 0, 0, 0.75, 0), (36, "DrKick", 0, 0, 0.75, 0), (37, "DrSideStick", 0, 0, 0.8, 0),
       (38, "DrSnare", 0, 0, 1.2, 0), (39, "DrClap", 0, 0, 0.8, 0), (40, "DrSnareTight", 0, 0, 0.9, 0),
       (41, "DrTomFloorLo", 0, 0, 0.9, -0.3), (42, "DrHatClosed", 0, HATS, 0.6, 0.3),
       (43, "DrTomFloorHi", 0, 0, 0.9, -0.2), (44, "DrHatPedal", 0, HATS, 0.6, 0.3),
       (45, "DrTomLo", 0, 0, 0.9, -0.1), (46, "DrHatOpen", 0, HATS, 0.6, 0.3), (47, "DrTomMid", 0, 0, 0.9, 0.0),
       (48, "DrTomHiMid", 0, 0, 0.9, 0.1), (49, "DrCrash", 0, 0, 0.6, -0.3), (50, "DrTomHi", 0, 0, 0.9, 0.2),
       (51, "DrRide", 0, 0, 0.6, 0.3), (52, "DrCrash2", -2, 0, 0.55, 0.3), (53, "DrRideBell", 0, 0, 0.6, 0.3),
       (54, "DrTambourine", 0, 0, 0.6, 0.2), (55, "DrSplash", 0, 0, 0.6, -0.2), (56, "DrCowbell", 0, 0, 0.6, 0.1),
       (57, "DrCrash2", 0, 0, 0.6, 0.3), (58, "DrCabasa", -3, 0, 0.6, 0.0), (59, "DrRide", -1, 0, 0.55, 0.3),
       (60, "DrBongoHi", 0, 0, 1.0, 0.2), (61, "DrBongoHi", -4, 0, 1.0, 0.1), (62, "DrCongaMute", 0, 0, 1.0, -0.1),
       (63, "DrCongaHi", 0, 0, 1.0, -0.1), (64, "DrCongaLo", 0, 0, 1.0, -0.2), (65, "DrCongaHi", 4, 0, 0.7, 0.3),
       (66, "DrCongaLo", 3, 0, 0.7, 0.3), (67, "DrCowbell", 7, 0, 0.8, 0.2), (68, "DrCowbell", 2, 0, 0.8, 0.2),
       (69, "DrCabasa", 0, 0, 0.6, -0.2), (70, "DrMaracas", 0, 0, 0.6, -0.3), (71, "DrTriangle", 5, 0, 0.7, 0.3),
       (72, "DrTriangle", 3, 0, 0.7, 0.3), (73, "DrClaves", -5, 0, 0.6, 0.0), (74, "DrClaves", -7, 0, 0.6, 0.0),
       (75, "DrClaves", 0, 0, 0.6, 0.2), (76, "DrClaves", 3, 0, 0.6, 0.2), (77, "DrClaves", -2, 0, 0.6, 0.2),
       (78, "DrCongaMute", 7, 0, 0.6, -0.2), (79, "DrCongaMute", 5, 0, 0.6, -0.2),
       (80, "DrTriangle", 0, 2, 0.45, 0.3), (81, "DrTriangle", 0, 2, 0.45, 0.3), (82, "DrMaracas", -2, 0, 0.6, 0.2),
       (83, "DrTambourine", 3, 0, 0.5, 0.2), (84, "DrRideBell", 5, 0, 0.5, 0.3)]),
  vel=0.5, curve=CONSOLE, macro=20, reverb=("Room", 15, UNITY))
P("Drums", "drums.drum-machine", "Drum Machine", 2,
  "Classic drum machine: boomy kick, snappy snare, clap, hats and cowbell, with machine toms.",
  kit([(35, "TrKick", -2, 0, 0.8, 0), (36, "TrKick", 0, 0, 0.8, 0), (37, "TrRim", 0, 0, 0.8, 0),
       (38, "TrSnare", 0, 0, 0.9, 0), (39, "TrClap", 0, 0, 0.8, 0), (40, "TrSnare", 2, 0, 0.9, 0),
       (42, "TrHat", 0, HATS, 0.6, 0.3), (44, "TrHat", -2, HATS, 0.6, 0.3), (46, "TrOpenHat", 0, HATS, 0.6, 0.3),
       (41, "SynTomLo", 0, 0, 0.9, -0.3), (43, "SynTomLo", 2, 0, 0.9, -0.2), (45, "SynTomLo", 4, 0, 0.9, -0.1),
       (47, "SynTomLo", 6, 0, 0.9, 0.0), (48, "SynTomLo", 7, 0, 0.9, 0.1), (50, "SynTomLo", 9, 0, 0.9, 0.2), (49, "DrCrash", 0, 0, 0.5, -0.3), (51, "DrRide", 0, 0, 0.5, 0.3),
       (52, "DrCrash2", -2, 0, 0.5, 0.3), (53, "DrRideBell", 0, 0, 0.5, 0.3), (54, "DrTambourine", 0, 0, 0.5, 0.2),
       (55, "DrSplash", 0, 0, 0.5, -0.2), (57, "DrCrash2", 0, 0, 0.5, 0.3), (58, "TrClap", 3, 0, 0.7, 0),
       (59, "DrRide", -1, 0, 0.5, 0.3), (56, "TrCowbell", 0, 0, 0.6, 0.1), (75, "TrClave", 0, 0, 0.6, 0.2),
       ((60, 72), "TrCowbell", -12, 0, 0.6, 0.1), ((73, 74), "TrClave", -12, 0, 0.5, 0.2), ((76, 84), "TrClave", -9, 0, 0.5, 0.2)]),
  vel=0.5, curve=CONSOLE, macro=25, reverb=("Studio Small", 15, UNITY))
P("Drums", "drums.synth-kit", "Synth Kit", 3,
  "Synthesised kicks, snares, claps, hats, toms and zaps; the toms and zaps play melodies up top.",
  kit([(35, "SynKickPunch", 0, 0, 1.0, 0), (36, "SynKick", 0, 0, 1.0, 0), (37, "SynKickHard", 0, 0, 0.9, 0),
       (38, "SynSnare", 0, 0, 1.8, 0), (39, "SynClap", 0, 0, 0.8, 0), (40, "SynSnareLo", 0, 0, 1.6, 0),
       (42, "SynHat", 0, HATS, 0.6, 0.3), (46, "SynOpenHat", 0, HATS, 0.6, 0.3), (44, "SynHat", -3, HATS, 0.6, 0.3),
       (56, "SynCowbell", 0, 0, 0.6, 0.1), (41, "SynTomLo", 0, 0, 0.9, -0.3), (43, "SynTomLo", 2, 0, 0.9, -0.2),
       (45, "SynTomLo", 4, 0, 0.9, -0.1), (47, "SynTomLo", 6, 0, 0.9, 0.0),
       ((48, 55), "SynTomHi", 0, 0, 0.9, 0.2), ((57, 71), "SynTomLo", 5, 0, 0.8, 0),
       ((72, 96), "SynZap", -12, 0, 0.7, 0)]),
  vel=0.5, curve=CARTRIDGE, macro=25, reverb=("Studio Small", 15, UNITY))
P("Drums", "drums.orchestral", "Orchestral Percussion", 4,
  "Timpani across the low keys, taiko, orchestra hits, crash and reverse cymbal.",
  kit([((36, 52), "Timpani", -12, 0, 1.0, 0), (53, "Taiko", -5, 0, 1.0, 0), (54, "Taiko", 0, 0, 1.0, 0),
       (55, "DrCrash", 0, 0, 0.6, -0.2), (56, "RevCymbal", 0, 0, 0.6, 0.2), (57, "DrTriangle", 0, 0, 0.5, 0.3),
       ((58, 84), "OrchHit", -2, 0, 0.9, 0)]),
  vel=0.8, reverb=("Hall", 30, UNITY))
P("Drums", "drums.latin", "Latin Percussion", 5,
  "Bongos, congas, shakers, claves, cowbell and tambourine across the keyboard.",
  kit([((48, 52), "DrBongoHi", -7, 0, 0.9, 0.2), ((53, 55), "DrCongaMute", -3, 0, 0.9, -0.1),
       ((56, 59), "DrCongaLo", -4, 0, 0.9, -0.2), ((60, 63), "DrBongoHi", 0, 0, 1.1, 0.2),
       ((64, 67), "DrCongaHi", 0, 0, 1.1, -0.1), ((68, 69), "DrCongaMute", 2, 0, 0.9, 0),
       (70, "DrMaracas", 0, 0, 0.7, -0.3), (71, "DrCabasa", 0, 0, 0.7, 0.3),
       ((72, 74), "DrClaves", 0, 0, 0.9, 0.2), ((75, 77), "DrCowbell", 0, 0, 0.6, 0.1),
       ((78, 79), "DrTambourine", 0, 0, 0.6, -0.2), ((80, 84), "DrTriangle", 0, 0, 0.45, 0.3),
       ((36, 47), "DrCongaLo", -12, 0, 0.9, 0)]),
  vel=0.8, reverb=("Studio Medium", 18, UNITY))
P("Drums", "drums.lofi-breaks", "Lo-Fi Breaks", 6,
  "Crushed acoustic kit for dusty breakbeats; the wheel crushes harder.",
  kit([(36, "DrKick", 0, 0, 0.75, 0), (38, "DrSnare", 0, 0, 1.2, 0), (40, "DrSnareTight", -1, 0, 0.9, 0),
       (42, "DrHatClosed", 0, HATS, 0.6, 0.2), (46, "DrHatOpen", 0, HATS, 0.6, 0.2), (37, "DrSideStick", 0, 0, 0.8, 0),
       (39, "DrClap", 0, 0, 0.8, 0), (49, "DrCrash", 0, 0, 0.55, -0.2), (51, "DrRide", 0, 0, 0.55, 0.3),
       ((60, 71), "DrSnare", -5, 0, 0.8, 0), ((72, 84), "DrKick", -3, 0, 0.9, 0),
       (41, "DrTomFloorLo", 0, 0, 0.9, -0.3), (43, "DrTomFloorHi", 0, 0, 0.9, -0.2),
       (44, "DrHatPedal", 0, HATS, 0.6, 0.2), (45, "DrTomLo", 0, 0, 0.9, -0.1), (47, "DrTomMid", 0, 0, 0.9, 0),
       (48, "DrTomHiMid", 0, 0, 0.9, 0.1), (50, "DrTomHi", 0, 0, 0.9, 0.2), ((52, 59), "DrTomMid", -4, 0, 0.9, 0)]),
  mod="crush", vel=0.5, curve=CARTRIDGE, macro=45, ctone=30, reverb=("Studio Small", 15, UNITY))
P("Drums", "drums.arcade-fx", "Arcade FX", 7,
  "Zaps, blips and machine hits spread over the keyboard for game sound effects.",
  kit([((36, 47), "SynKickHard", 0, 0, 0.9, 0), ((48, 59), "TrRim", -6, 0, 0.7, 0),
       ((60, 71), "SynZap", 0, 0, 1.0, 0), ((72, 83), "SynCowbell", -5, 0, 0.8, 0),
       ((84, 96), "TrClave", -8, 0, 0.6, 0)]),
  vel=0.6, curve=CHIP, macro=35, reverb=("Room", 15, UNITY))

# ---------------------------------------------------------------------------
# Atmospheres (4)

P("Atmos", "atmos.windswept", "Windswept Plains", 1,
  "Howling wind above a low gale and slow breathing air.",
  [T("Wind", keys=(60, 127), tune=-600, env=E(a=1200, r=2019)),
   T("WindLow", keys=(0, 71), tune=600, env=E(a=1200, r=2019)),
   T("Breath", level=0.5, env=E(a=2000, r=2019))], reverb=("Space", 25, UNITY))
P("Atmos", "atmos.ocean-shore", "Ocean Shore", 2,
  "Waves on the sand with rain drifting in.",
  [T("Surf", env=E(a=900, r=2019)), T("SeaShore", level=0.7, tune=1200, env=E(a=1500, r=2019)),
   T("Rain", level=0.35, env=E(a=2500, r=2019))], reverb=("Hall", 20, UNITY))
P("Atmos", "atmos.deep-space", "Deep Space", 3,
  "Drifting inharmonic partials and shimmer over a distant rumble.",
  [T("SpaceTone", env=E(a=800, r=2019)), T("Rumble", level=0.7, tune=1200, env=E(a=1500, r=2019)),
   T("ShimmerWide", level=0.45, env=E(a=2000, r=2019))], reverb=("Space", 35, UNITY))
P("Atmos", "atmos.dark-drone", "Dark Drone", 4,
  "Low open-fifth drones on E and on A that follow the keys, under a dark atmosphere.",
  [T("Drone", keys=(0, 54), tune=2000, env=E(a=1500, r=2019)),
   T("DroneA", keys=(55, 127), tune=300, env=E(a=1500, r=2019)),
   T("Atmosphere", level=0.5, env=E(a=800, r=2019))], reverb=("Hall", 30, UNITY))
