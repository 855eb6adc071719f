// The recipe of the instrument's sample bank: every sample, in bank order,
// with what it is made from. Recordings come from the General MIDI SoundFont
// (named by its bank:program and the key and velocity that select a zone);
// everything else is synthesised here. Multi-sampled sets list the notes they
// are sampled at; the tool names each sample after its set and root note.

#include "Bank.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Category labels; each Builder call stores one of them as its entries' category.
const char* const Pads = "Pads";
const char* const Strings = "Strings";
const char* const Choirs = "Choirs";
const char* const Bells = "Bells/Mallets";
const char* const Keys = "Keys";
const char* const Leads = "Leads";
const char* const Basses = "Basses";
const char* const Drums = "Drums";
const char* const Atmos = "Atmos";

// Equal-tempered frequency of a MIDI key with key 69 at 440 Hz: key 60 gives about 261.63 Hz and
// key 36 about 65.41 Hz.
double hzOf(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Collects entries in the order its methods are called, which is the order buildRecipe returns.
// Recordings fill the sf fields from the key they were asked for; synthesised entries fill
// synthName and a synth callback instead.
struct Builder
{
    std::vector<Entry> entries;

    // A multi-sampled recording: one sample per listed key, looped (loop > 0)
    // after `head` seconds, or a one-shot of at most maxLength seconds.
    void recorded(const std::string& base, const char* category, int bank, int program, std::vector<int> keys,
                  double rate, double head, double loop, double maxLength, bool pitched = true, int velocity = 100,
                  int layer = 0)
    {
        // One entry per listed key, in the listed order; an empty list adds nothing.
        for (int key : keys)
        {
            Entry e;
            e.base = base;
            e.category = category;
            // group takes the base, so every key of a set shares one group; name is not set here.
            e.group = base;
            e.pitched = pitched;
            e.tonal = true;
            // The same key selects the SoundFont zone through sfKey and becomes the nominal key.
            e.nominalKey = key;
            e.fromSoundFont = true;
            e.sfBank = bank;
            e.sfProgram = program;
            e.sfKey = key;
            e.sfVelocity = velocity;
            e.sfLayer = layer;
            e.rate = rate;
            e.head = head;
            e.loop = loop;
            e.maxLength = maxLength;
            entries.push_back(e);
        }
    }

    // A single unpitched recording (drum hit or effect), named as given.
    void hit(const std::string& name, const char* category, int bank, int program, int key, double rate,
             double maxLength, double loop = 0.0, double head = 0.0, const std::string& sampleHint = {})
    {
        // Unlike recorded, this sets name as well as base, fixes sfVelocity at 100, leaves sfLayer
        // alone and stores a sample hint; pitched is not set here.
        Entry e;
        e.base = name;
        e.name = name;
        e.category = category;
        e.group = name;
        e.tonal = true;  // keeps the pitch the SoundFont plays it at on its key
        e.nominalKey = key;
        e.fromSoundFont = true;
        e.sfBank = bank;
        e.sfProgram = program;
        e.sfKey = key;
        e.sfVelocity = 100;
        e.rate = rate;
        e.maxLength = maxLength;
        e.loop = loop;
        e.head = head;
        e.sfSampleHint = sampleHint;
        entries.push_back(e);
    }

    // A synthesised set: one sample per key, made by make(rate, hz).
    void synthSet(const std::string& base, const char* category, std::vector<int> keys, double rate,
                  const std::string& what, std::function<Rendered(double, double)> make, bool pitched = true)
    {
        for (int key : keys)
        {
            // fromSoundFont and the sf fields are not set; the sound comes from the synth
            // callback.
            Entry e;
            e.base = base;
            e.category = category;
            e.group = base;
            e.pitched = pitched;
            e.tonal = true;
            e.nominalKey = key;
            e.rate = rate;
            e.synthName = what;
            // make, rate and key are captured by value, so each entry renders its own key's
            // frequency after the loop has moved on; the Entry argument is ignored.
            e.synth = [make, rate, key](const Entry&) { return make(rate, hzOf(key)); };
            entries.push_back(e);
        }
    }

    // A single synthesised sound without a designed pitch, named as given.
    void synthOne(const std::string& name, const char* category, double rate, const std::string& what,
                  std::function<Rendered(double)> make)
    {
        Entry e;
        e.base = name;
        e.name = name;
        e.category = category;
        e.group = name;
        e.rate = rate;
        e.synthName = what;
        // Like synthSet's callback but with no frequency: make receives only the rate.
        e.synth = [make, rate](const Entry&) { return make(rate); };
        entries.push_back(e);
    }
};
}  // namespace

// Builds the whole bank list in order. The for loops that follow some recorded calls patch fields
// on entries already pushed, matching by base, so each loop must come after the call that adds its
// set.
std::vector<Entry> buildRecipe()
{
    Builder b;
    using namespace synth;
    // Five keys 12 semitones apart, from 36 to 84.
    const std::vector<int> octaves2to6 = { 36, 48, 60, 72, 84 };

    // ---- Pads: long, slowly moving loops ------------------------------------
    b.synthSet("PwmPad", Pads, octaves2to6, 22050, "two pulse waves, widths swept in opposite directions",
               [](double r, double hz) { return pwm(r, hz, 2.0, 3, 0.8, 2); });
    b.synthSet("SawPad", Pads, octaves2to6, 22050, "five detuned saw waves, bright",
               [](double r, double hz) { return ensemble("saw", r, hz, 2.0, 5, 3, 4500); });
    b.synthSet("WarmPad", Pads, octaves2to6, 22050, "three detuned saw waves, low-passed",
               [](double r, double hz) { return ensemble("saw", r, hz, 2.0, 3, 1, 900); });
    // GlassPad moves the pad keys up an octave, 48 to 96.
    b.synthSet("GlassPad", Pads, { 48, 60, 72, 84, 96 }, 22050, "shimmering harmonic partials",
               [](double r, double hz) { return glass(r, hz, 2.0); });
    b.synthSet("PolyPad", Pads, octaves2to6, 22050, "three detuned square waves, half-bright",
               [](double r, double hz) { return ensemble("square", r, hz, 1.6, 3, 1, 2500); });
    // The SoundFont's pads are single recordings stretched over the keyboard:
    // one sample each.
    b.recorded("AlienPad", Pads, 0, 89, { 60 }, 32000, 0.5, 0.6, 0);
    // StringPad uses the same program and key as AlienPad and differs only in its sfLayer of 1;
    // the default pitched and velocity are written out to reach that argument.
    b.recorded("StringPad", Pads, 0, 89, { 60 }, 32000, 0.5, 0.6, 0, true, 100, 1);
    b.recorded("PolySynth", Pads, 0, 90, { 60 }, 32000, 0.4, 0.5, 0);
    b.recorded("HaloPad", Pads, 0, 94, { 60 }, 32000, 0.5, 0.6, 0);
    b.recorded("SweepPad", Pads, 0, 95, { 60 }, 32000, 0.6, 0.6, 0);
    b.recorded("BowedGlass", Pads, 0, 92, { 72 }, 32000, 0.5, 0.5, 0, true, 100, 1);
    // BowedGlass and MetalPad also pass sfLayer 1, BowedGlass at key 72.
    b.recorded("MetalPad", Pads, 0, 93, { 60 }, 32000, 0.5, 0.5, 0, true, 100, 1);

    // ---- Strings ----------------------------------------------------------------
    b.recorded("Strings", Strings, 0, 48, { 36, 43, 48, 55, 60, 67, 72, 79 }, 32000, 0.35, 0.4, 0);
    b.recorded("SlowStr", Strings, 0, 49, { 38, 50, 62, 74, 86 }, 32000, 0.5, 0.4, 0);
    b.recorded("Violin", Strings, 0, 40, { 55, 64, 74, 84 }, 32000, 0.3, 0.3, 0);
    b.recorded("Cello", Strings, 0, 42, { 36, 45, 55 }, 32000, 0.3, 0.3, 0);
    // A head and loop of 0 make Pizz a one-shot of at most 0.6 seconds, as Harp below is of at
    // most 1 second.
    b.recorded("Pizz", Strings, 0, 45, { 36, 48, 60, 72, 84 }, 32000, 0, 0, 0.6);
    // A plucked section: the players' small spread keeps the period less clear
    // than a soloist's, but it measures steadily.
    for (auto& e : b.entries)
        if (e.base == "Pizz")
            e.pitchCorrelation = 0.55;
    // Its top note blurs most: its period follows the balance of the
    // players' partials; it is tuned by its fundamental.
    for (auto& e : b.entries)
        if (e.base == "Pizz" && e.nominalKey == 84)
            e.tunedByPartial = true;
    b.recorded("Tremolo", Strings, 0, 44, { 48, 60, 72 }, 32000, 0.3, 0.5, 0);
    b.recorded("SynStr", Strings, 0, 50, { 36, 48, 60, 72 }, 32000, 0.4, 0.5, 0);
    b.recorded("Harp", Strings, 0, 46, { 36, 52, 67, 84 }, 32000, 0, 0, 1.0);
    // StrEns is the only synthesised string set and renders at 22050 Hz, below the recordings'
    // 32000.
    b.synthSet("StrEns", Strings, { 48, 72 }, 22050, "seven detuned saw waves, soft",
               [](double r, double hz) { return ensemble("saw", r, hz, 2.0, 7, 3, 2200); });

    // ---- Choirs -----------------------------------------------------------------
    b.recorded("Aahs", Choirs, 0, 52, { 42, 48, 54, 60, 66, 72, 78 }, 32000, 0.4, 0.4, 0);
    // The section's pitch does not hold steady enough to measure, so it keeps
    // its SoundFont tuning; held in whole presets, its C3 and F#3 are heard
    // flat of it by these cents, which their fine tune makes up.
    for (auto& e : b.entries)
        if (e.base == "Aahs" && (e.nominalKey == 48 || e.nominalKey == 54))
            e.heardCents = e.nominalKey == 48 ? -12.4 : -11.0;
    // The heardCents patch above matched only Aahs keys 48 and 54, so Oohs and the later choirs
    // are not touched by it.
    b.recorded("Oohs", Choirs, 0, 53, { 48, 55, 62, 69, 76 }, 32000, 0.4, 0.4, 0);
    b.recorded("SynVox", Choirs, 0, 54, { 48, 60, 72, 84 }, 32000, 0.4, 0.4, 0);
    b.recorded("SoloVox", Choirs, 0, 85, { 55, 67, 79 }, 32000, 0.3, 0.4, 0);
    b.recorded("SpaceVox", Choirs, 0, 91, { 48, 60, 72 }, 32000, 0.5, 0.5, 0);
    // VoxAh and VoxOo pass vox the same arguments except the last, 0 or 1.
    b.synthSet("VoxAh", Choirs, { 48, 72 }, 22050, "three formant voices singing ah",
               [](double r, double hz) { return vox(r, hz, 1.5, 0); });
    b.synthSet("VoxOo", Choirs, { 48, 72 }, 22050, "three formant voices singing oo",
               [](double r, double hz) { return vox(r, hz, 1.5, 1); });

    // ---- Bells and mallets -----------------------------------------------------
    b.recorded("Glock", Bells, 0, 9, { 72, 84, 96 }, 32000, 0, 0, 1.0);
    b.recorded("MusicBox", Bells, 0, 10, { 60, 72, 84 }, 32000, 0, 0, 1.0);
    // Vibes loops after a 0.6 s head with a 0.1 s loop; the other recorded bells and mallets here
    // are one-shots.
    b.recorded("Vibes", Bells, 0, 11, { 53, 65, 77, 89 }, 32000, 0.6, 0.1, 0);
    b.recorded("Marimba", Bells, 0, 12, { 48, 60, 72, 84 }, 32000, 0, 0, 0.6);
    b.recorded("Xylo", Bells, 0, 13, { 65, 77, 89 }, 32000, 0, 0, 0.45);
    // Tubular is recorded at 24000 Hz with pitched false, but the loop below sets pitched back to
    // true.
    b.recorded("Tubular", Bells, 0, 14, { 72 }, 24000, 0, 0, 1.6, false);
    // Struck bars and tubes: their partials are not harmonic, so they are
    // tuned by the partial a listener hears, the glockenspiel's fundamental and
    // the tubular bell's partial an octave above its strike note.
    for (auto& e : b.entries)
        if (e.base == "Glock" || e.base == "Tubular")
        {
            // This overrides the pitched value given to recorded, which changes only Tubular;
            // Glock was already pitched.
            e.pitched = true;
            e.tunedByPartial = true;
            // Glock gets 0 cents, Tubular 1200, one octave.
            e.partialCents = e.base == "Tubular" ? 1200.0 : 0.0;
        }
    b.recorded("Celesta", Bells, 0, 8, { 60, 72, 84 }, 32000, 0, 0, 1.0);
    b.recorded("Kalimba", Bells, 0, 108, { 60, 74 }, 32000, 0, 0, 0.7);
    b.recorded("SteelDrum", Bells, 0, 114, { 60, 72 }, 32000, 0, 0, 0.8);
    // Only SteelDrum entries get this value; the 0.55 given to Pizz earlier stays.
    for (auto& e : b.entries)
        if (e.base == "SteelDrum")
            e.pitchCorrelation = 0.7;
    b.recorded("Dulcimer", Bells, 0, 15, { 60, 72 }, 32000, 0, 0, 1.0);
    // Tinkle is passed pitched false, and no later loop changes it.
    b.recorded("Tinkle", Bells, 0, 112, { 84 }, 32000, 0, 0, 0.8, false);
    // The three FM bell sets pass pitched false to synthSet and differ only in fmBell's last
    // argument.
    b.synthSet("FmBell", Bells, { 60, 72, 84, 96 }, 32000, "FM bell, modulator at 3.5 times the carrier",
               [](double r, double hz) { return fmBell(r, hz, 0); }, false);
    b.synthSet("FmChime", Bells, { 72, 84, 96 }, 32000, "FM chime, modulator at 1.4 times the carrier",
               [](double r, double hz) { return fmBell(r, hz, 1); }, false);
    b.synthSet("FmGong", Bells, { 48, 60 }, 24000, "FM gong, modulator at 2.76 times the carrier",
               [](double r, double hz) { return fmBell(r, hz, 2); }, false);

    // ---- Keys ---------------------------------------------------------------------
    b.recorded("Piano", Keys, 0, 0, { 28, 36, 43, 50, 57, 64, 71, 79, 88 }, 32000, 0.9, 0.15, 0);
    // EPiano is the one keys recording at 22050 Hz.
    b.recorded("EPiano", Keys, 0, 4, { 31, 40, 48, 60, 72, 84 }, 22050, 0.9, 0.15, 0);
    b.recorded("DxPiano", Keys, 0, 2, { 40, 55, 67, 79 }, 32000, 0.6, 0.15, 0);
    b.recorded("Harpsi", Keys, 0, 6, { 41, 53, 65, 77 }, 32000, 0.6, 0.12, 0);
    b.recorded("Clav", Keys, 0, 7, { 48, 60, 72 }, 32000, 0.4, 0.1, 0);
    // Organ is a single recording at key 60.
    b.recorded("Organ", Keys, 0, 16, { 60 }, 32000, 0.1, 0.1, 0);
    b.recorded("ChOrgan", Keys, 0, 19, { 36, 55, 72 }, 32000, 0.3, 0.3, 0);
    // The three organ sets share keys 36, 60 and 84 and differ in organ's last two arguments.
    b.synthSet("Drawbar", Keys, { 36, 60, 84 }, 32000, "drawbar organ, full registration",
               [](double r, double hz) { return organ(r, hz, 0.0, 1); });
    b.synthSet("FmKeys", Keys, { 36, 52, 67, 84 }, 32000, "two-operator FM electric piano",
               [](double r, double hz) { return fmKeys(r, hz, 0); });
    b.synthSet("FmBright", Keys, { 48, 67, 84 }, 32000, "FM electric piano with a bright third harmonic",
               [](double r, double hz) { return fmKeys(r, hz, 2); });
    b.synthSet("JazzOrgan", Keys, { 36, 60, 84 }, 32000, "drawbar organ, 8' with upper mixtures",
               [](double r, double hz) { return organ(r, hz, 0.1, 3); });
    b.synthSet("FluteOrgan", Keys, { 36, 60, 84 }, 32000, "drawbar organ, soft 8' and 4'",
               [](double r, double hz) { return organ(r, hz, 0.1, 2); });

    // ---- Leads: classic synth waveforms and solo instruments ----------------------
    b.synthSet("Saw", Leads, { 36, 48, 60, 72, 84, 96 }, 32000, "band-limited saw",
               [](double r, double hz) { return wave("saw", r, hz, 0.0); });
    // Each lead wave calls wave with a shape name; Saw and SyncLead pass 0.0 as the last argument
    // where the others pass 0.1.
    b.synthSet("Square", Leads, { 36, 48, 60, 72, 84, 96 }, 32000, "band-limited square",
               [](double r, double hz) { return wave("square", r, hz, 0.1); });
    b.synthSet("Pulse25", Leads, { 48, 60, 72, 84 }, 32000, "band-limited pulse, 25% duty",
               [](double r, double hz) { return wave("pulse25", r, hz, 0.1); });
    b.synthSet("Pulse12", Leads, { 48, 66, 84 }, 32000, "band-limited pulse, 12.5% duty",
               [](double r, double hz) { return wave("pulse12", r, hz, 0.1); });
    b.synthSet("Triangle", Leads, { 48, 60, 72, 84 }, 32000, "band-limited triangle",
               [](double r, double hz) { return wave("triangle", r, hz, 0.1); });
    b.synthSet("Sine", Leads, { 48, 66, 84 }, 32000, "sine",
               [](double r, double hz) { return wave("sine", r, hz, 0.1); });
    b.synthSet("SyncLead", Leads, { 48, 66, 84 }, 32000, "hard-synced saw, slave at 2.63 times the master",
               [](double r, double hz) { return wave("sync", r, hz, 0.0); });
    b.synthSet("PwmLead", Leads, { 48, 60, 72, 84 }, 32000, "pulse wave with a quick width sweep",
               [](double r, double hz) { return pwm(r, hz, 0.5, 2, 0.7, 1); });
    b.synthSet("Hollow", Leads, { 48, 66, 84 }, 32000, "hollow single-cycle wave",
               [](double r, double hz) { return wave("hollow", r, hz, 0.1); });
    b.recorded("Flute", Leads, 0, 73, { 61, 71, 84 }, 32000, 0.3, 0.25, 0);
    b.recorded("PanFlute", Leads, 0, 75, { 60, 72, 84 }, 32000, 0.3, 0.25, 0);
    b.recorded("Trumpet", Leads, 0, 56, { 55, 67, 79 }, 32000, 0.25, 0.2, 0);
    b.recorded("Brass", Leads, 0, 61, { 43, 55, 67, 79 }, 32000, 0.3, 0.25, 0);
    b.recorded("SynBrass", Leads, 0, 62, { 60, 72, 84 }, 32000, 0.3, 0.25, 0);
    b.recorded("AltoSax", Leads, 0, 65, { 50, 62, 74 }, 32000, 0.3, 0.2, 0);
    b.recorded("Oboe", Leads, 0, 68, { 67 }, 32000, 0.3, 0.2, 0);
    b.recorded("Ocarina", Leads, 0, 79, { 67, 79 }, 32000, 0.3, 0.2, 0);
    b.recorded("OdGuitar", Leads, 0, 29, { 40, 52, 64 }, 32000, 0.5, 0.15, 0);

    // ---- Basses ---------------------------------------------------------------------
    b.recorded("FingerBass", Basses, 0, 33, { 28, 36, 43, 50 }, 22050, 0.5, 0.12, 0);
    // Every recorded bass renders at 22050 Hz, and its keys start at 28.
    b.recorded("PickBass", Basses, 0, 34, { 28, 40, 52 }, 22050, 0.5, 0.12, 0);
    b.recorded("Fretless", Basses, 0, 35, { 28, 40, 52 }, 22050, 0.5, 0.12, 0);
    b.recorded("SlapBass", Basses, 0, 36, { 28, 40, 52 }, 22050, 0.4, 0.12, 0);
    b.recorded("UprightBass", Basses, 0, 32, { 28, 40, 52 }, 22050, 0.5, 0.12, 0);
    // The synthesised basses all go through bass, chosen by its last argument from 0 to 4, at
    // 22050 Hz.
    b.synthSet("SawBass", Basses, { 24, 36, 48 }, 22050, "saw, low-passed at the 7th harmonic",
               [](double r, double hz) { return bass(r, hz, 0); });
    b.synthSet("SqrBass", Basses, { 24, 36, 48 }, 22050, "square, low-passed at the 9th harmonic",
               [](double r, double hz) { return bass(r, hz, 1); });
    b.synthSet("SubBass", Basses, { 24, 36 }, 22050, "sine with a little 2nd and 3rd harmonic",
               [](double r, double hz) { return bass(r, hz, 2); });
    b.synthSet("FmBass", Basses, { 24, 36, 48 }, 22050, "FM pluck settling to a round tone",
               [](double r, double hz) { return bass(r, hz, 3); });
    b.synthSet("ResoBass", Basses, { 24, 36, 48 }, 22050, "saw with a resonant peak at the 6th harmonic",
               [](double r, double hz) { return bass(r, hz, 4); });

    // ---- Drums and percussion (one-shots) -------------------------------------------
    struct Hit { const char* name; int key; double length; };
    // Bright noisy hits keep the full rate: the codec's predictors need the
    // oversampling to follow them.
    auto noisy = [](const std::string& n) {
        // Tests the unprefixed names, so "Hat" catches HatClosed, HatPedal, HatOpen, Hat and
        // OpenHat; those and the three shakers get 64000 Hz, everything else 32000, the standard
        // kit's Triangle included.
        return n.find("Hat") != std::string::npos || n == "Tambourine" || n == "Cabasa" || n == "Maracas";
    };
    // The standard kit's names with their keys in bank 128, program 0, and their maximum lengths
    // in seconds; hit leaves loop and head at 0, so each is a one-shot.
    static const Hit standard[] = {
        { "Kick", 36, 0.5 }, { "KickAcou", 35, 0.5 }, { "SideStick", 37, 0.25 }, { "Snare", 38, 0.45 },
        { "Clap", 39, 0.4 }, { "SnareTight", 40, 0.4 }, { "TomFloorLo", 41, 0.7 }, { "HatClosed", 42, 0.25 },
        { "TomFloorHi", 43, 0.7 }, { "HatPedal", 44, 0.3 }, { "TomLo", 45, 0.6 }, { "HatOpen", 46, 0.8 },
        { "TomMid", 47, 0.6 }, { "TomHiMid", 48, 0.55 }, { "Crash", 49, 4.0 }, { "TomHi", 50, 0.5 },
        { "Ride", 51, 1.2 }, { "RideBell", 53, 1.0 }, { "Tambourine", 54, 0.5 }, { "Splash", 55, 1.0 },
        { "Cowbell", 56, 0.4 }, { "Crash2", 57, 4.0 }, { "BongoHi", 60, 0.3 }, { "CongaMute", 62, 0.3 },
        { "CongaHi", 63, 0.4 }, { "CongaLo", 64, 0.45 }, { "Cabasa", 69, 0.3 }, { "Maracas", 70, 0.2 },
        { "Claves", 75, 0.25 }, { "Triangle", 81, 1.2 },
    };
    // Names get a "Dr" prefix, and the second kit's a "Tr" prefix, so names both kits use, such as
    // Kick, Snare and Clap, stay distinct.
    for (const auto& h : standard)
        b.hit(std::string("Dr") + h.name, Drums, 128, 0, h.key, noisy(h.name) ? 64000 : 32000, h.length);
    // Same layout as standard, read from program 25 of bank 128.
    static const Hit tr[] = { { "Kick", 36, 0.8 }, { "Snare", 38, 0.35 }, { "Clap", 39, 0.4 },
                              { "Hat", 42, 0.2 }, { "OpenHat", 46, 0.6 }, { "Cowbell", 56, 0.4 },
                              { "Rim", 37, 0.2 }, { "Clave", 75, 0.2 } };
    for (const auto& h : tr)
        b.hit(std::string("Tr") + h.name, Drums, 128, 25, h.key, noisy(h.name) ? 64000 : 32000, h.length);
    // Timpani and Taiko are single one-shots at key 48, rendered at 24000 Hz.
    b.hit("Timpani", Drums, 0, 47, 48, 24000, 1.5);
    b.hit("Taiko", Drums, 0, 116, 48, 24000, 1.0);
    b.hit("OrchHit", Drums, 0, 55, 60, 32000, 0.8);
    b.hit("RevCymbal", Drums, 0, 119, 60, 32000, 1.5);
    // Each drum call gives a sound name and a variant number; kick uses variants 0 to 2 here, and
    // tom uses 0 and 2.
    b.synthOne("SynKick", Drums, 32000, "sine sweep 160 to 48 Hz with a click", [](double r) { return drum("kick", r, 0); });
    b.synthOne("SynKickPunch", Drums, 32000, "sine sweep 220 to 55 Hz, short", [](double r) { return drum("kick", r, 1); });
    b.synthOne("SynKickHard", Drums, 32000, "saturated sine sweep 300 to 60 Hz", [](double r) { return drum("kick", r, 2); });
    b.synthOne("SynSnare", Drums, 32000, "tone and band-passed noise", [](double r) { return drum("snare", r, 0); });
    b.synthOne("SynSnareLo", Drums, 32000, "low tone and darker noise", [](double r) { return drum("snare", r, 1); });
    b.synthOne("SynClap", Drums, 32000, "three noise bursts and a tail", [](double r) { return drum("clap", r, 0); });
    // The hats are the only synthesised drums at 64000 Hz, matching the noisy recorded hits.
    b.synthOne("SynHat", Drums, 64000, "metallic square cluster and high noise, short", [](double r) { return drum("hat", r, 0); });
    b.synthOne("SynOpenHat", Drums, 64000, "metallic square cluster and high noise, long", [](double r) { return drum("ohat", r, 0); });
    b.synthOne("SynTomLo", Drums, 32000, "pitched sine drop from 144 Hz", [](double r) { return drum("tom", r, 0); });
    b.synthOne("SynTomHi", Drums, 32000, "pitched sine drop from 296 Hz", [](double r) { return drum("tom", r, 2); });
    b.synthOne("SynZap", Drums, 32000, "fast falling sine", [](double r) { return drum("zap", r, 0); });
    b.synthOne("SynCowbell", Drums, 32000, "two band-passed square waves", [](double r) { return drum("cowbell", r, 0); });

    // ---- Atmospheres: long looping textures -----------------------------------------
    b.synthOne("Wind", Atmos, 22050, "band-passed noise with a wandering centre", [](double r) { return texture("wind", r, 3.0, 0); });
    // WindLow differs from Wind only in texture's last argument, as ShimmerWide and DroneA do from
    // theirs.
    b.synthOne("WindLow", Atmos, 22050, "lower band-passed noise", [](double r) { return texture("wind", r, 3.0, 1); });
    b.synthOne("Surf", Atmos, 22050, "low-passed noise swelling like waves", [](double r) { return texture("surf", r, 3.2, 0); });
    b.synthOne("Rumble", Atmos, 22050, "deep filtered brown noise", [](double r) { return texture("rumble", r, 2.4, 0); });
    // Rain is the one synthesised texture at 32000 Hz.
    b.synthOne("Rain", Atmos, 32000, "hiss with random droplets", [](double r) { return texture("rain", r, 2.4, 0); });
    b.synthOne("Breath", Atmos, 22050, "breathy band of noise", [](double r) { return texture("air", r, 2.4, 0); });
    b.synthOne("Shimmer", Atmos, 22050, "high partials fading in and out", [](double r) { return texture("shimmer", r, 3.0, 0); });
    b.synthOne("ShimmerWide", Atmos, 22050, "high partials, wider beating", [](double r) { return texture("shimmer", r, 3.0, 1); });
    b.synthOne("Drone", Atmos, 22050, "low open-fifth drone on E", [](double r) { return texture("drone", r, 3.0, 0); });
    b.synthOne("DroneA", Atmos, 22050, "low open-fifth drone on A", [](double r) { return texture("drone", r, 3.0, 1); });
    b.synthOne("SpaceTone", Atmos, 22050, "slightly inharmonic drifting partials", [](double r) { return texture("space", r, 3.0, 0); });
    // These recorded atmospheres are hits with maxLength 0, a loop and a head, plus a hint string
    // stored in sfSampleHint.
    b.hit("IceRain", Atmos, 0, 96, 72, 32000, 0, 0.6, 0.4, "Iceloop");
    b.hit("Crystal", Atmos, 0, 98, 72, 32000, 0, 0.5, 0.5, "Celesta");
    b.hit("Atmosphere", Atmos, 0, 99, 60, 32000, 0, 0.6, 0.5, "B4");
    b.hit("Brightness", Atmos, 0, 100, 60, 32000, 0, 0.6, 0.5, "Bright");
    b.hit("Goblin", Atmos, 0, 101, 60, 32000, 0, 0.8, 0.5, "C4");
    // GoblinWind shares bank, program and key with Goblin; only the sample hint tells the two
    // entries apart.
    b.hit("GoblinWind", Atmos, 0, 101, 60, 32000, 0, 0.8, 0.5, "Wind");
    b.hit("SeaShore", Atmos, 0, 122, 60, 32000, 0, 1.5, 0.5, "Shore");

    // Entries come back in push order, with every patch above applied.
    return b.entries;
}
