"""The effect's 18 factory presets.

Each design: id, name, order (rank in the list), blurb (one line for the preset
table), crush (curve = bitsAtHalf, bitsAtFull, rateAtHalf, rateAtFull,
adpcmAtHalf, adpcmAtFull; then the panel's controls), reverb (mode, mix,
output volume words), output gain in dB and the disc-stream mode.
"""

UNITY = (16384, 16384)


def fx(id, name, order, blurb, curve, macro=0, bits=24, rate=44100, adpcm="off", tone=0, drive=0,
       antiAlias="dirty", placement="before", mix=100, snap=False, reverb=("Room", 0, UNITY), output=0.0,
       stream="off"):
    return dict(id=id, name=name, order=order, blurb=blurb, output=output, stream=stream, reverb=reverb,
                crush=dict(curve=curve, macro=macro, bits=bits, rate=rate, adpcm=adpcm, tone=tone, drive=drive,
                           antiAlias=antiAlias, placement=placement, mix=mix, snap=snap))


GENTLE = (16, 12, 32000, 22050, "8-bit", "4-bit")
CLASSIC = (12, 5, 22050, 6000, "4-bit", "2-bit")
GRITTY = (10, 6, 16000, 8000, "4-bit", "2-bit")
HARSH = (8, 3, 11025, 4000, "4-bit", "2-bit")

DESIGNS = [
    fx("fx.console-room", "Console Room", 1,
       "The console's small room with a light touch of its sample playback: the everyday insert.",
       GENTLE, macro=20, tone=20, reverb=("Room", 35, UNITY), output=-1.0),
    fx("fx.cartridge-crunch", "Cartridge Crunch", 2,
       "Driven, 4-bit re-encoded and rate-reduced: a loop squeezed into a cartridge.",
       GRITTY, macro=62, tone=10, drive=6, reverb=("Studio Small", 12, UNITY), output=-4.0),
    fx("fx.half-rate-hall", "Half-Rate Hall", 3,
       "Everything at 22 kHz, the console hall behind it and the crush on the tail as well.",
       CLASSIC, macro=0, rate=22050, snap=True, antiAlias="clean", tone=40, placement="after",
       reverb=("Hall", 40, UNITY), output=-3.0),
    fx("fx.studio-small", "Small Studio Booth", 4,
       "Tight early reflections of the small studio preset; clean signal, no crush.",
       GENTLE, reverb=("Studio Small", 40, UNITY), output=-1.5),
    fx("fx.studio-medium", "Medium Studio", 5,
       "A bigger studio with a gentle 8-bit ADPCM sheen.",
       GENTLE, macro=30, tone=30, reverb=("Studio Medium", 38, UNITY), output=-2.0),
    fx("fx.studio-large", "Large Studio Wash", 6,
       "Long studio tail for pads and vocals, lightly softened.",
       GENTLE, macro=15, tone=50, reverb=("Studio Large", 45, UNITY), output=-3.0),
    fx("fx.space-cavern", "Space Cavern", 7,
       "The deepest console space, wet and dark, streamed as 18.9 kHz 8-bit disc audio: drones and cutscenes.",
       CLASSIC, macro=10, tone=60, antiAlias="clean", reverb=("Space", 55, UNITY), output=-4.5,
       stream="18.9k-8bit"),
    fx("fx.echo-canyon", "Echo Canyon", 8,
       "Wet, dark repeating echoes that trail off behind the signal.",
       GENTLE, macro=10, tone=50, placement="after", reverb=("Half Echo", 55, UNITY), output=-4.0),
    fx("fx.slap-delay", "Slap Delay", 9,
       "A single console delay: a quick slap for drums and leads.",
       GENTLE, reverb=("Delay", 45, UNITY), output=-2.5),
    fx("fx.half-echo", "Half Echo Rooms", 10,
       "Short repeating echoes with room colour, a little crushed.",
       CLASSIC, macro=25, tone=20, reverb=("Half Echo", 40, UNITY), output=-2.5),
    fx("fx.disc-stream", "Disc Stream 37.8k", 11,
       "Streamed from disc: 37.8 kHz 4-bit disc audio with a small room.",
       GENTLE, reverb=("Room", 15, UNITY), output=-0.5, stream="37.8k-4bit"),
    fx("fx.disc-stream-clean", "Disc Stream 8-Bit", 12,
       "The cleaner 8-bit disc-stream mode: subtle, for finished mixes.",
       GENTLE, reverb=("Room", 0, UNITY), stream="37.8k-8bit"),
    fx("fx.long-play-disc", "Long-Play Disc 18.9k", 13,
       "Half-rate disc audio, 18.9 kHz 4-bit, dull and grainy like a long video sequence.",
       GENTLE, reverb=("Studio Small", 15, UNITY), output=0.5, stream="18.9k-4bit"),
    fx("fx.eight-bit-grit", "8-Bit Grit", 14,
       "Straight 8-bit words at 16 kHz with hard edges and no smoothing.",
       HARSH, bits=8, rate=16000, drive=3, reverb=("Room", 10, UNITY), output=-2.0),
    fx("fx.two-bit-shred", "2-Bit Shred", 15,
       "2-bit ADPCM blended with the dry signal: a buzzing layer under the original.",
       HARSH, macro=0, adpcm="2-bit", rate=22050, mix=45, reverb=("Room", 10, UNITY), output=-2.0),
    fx("fx.muffled-speaker", "Muffled TV Speaker", 16,
       "Clean 8 kHz with full Gaussian tone and a small room: the sound through a TV set.",
       CLASSIC, rate=8000, antiAlias="clean", tone=100, reverb=("Studio Small", 20, UNITY), output=2.0),
    fx("fx.crushed-tail", "Crushed Reverb Tail", 17,
       "Hall first, then the crush: the whole reverb tail turns into 4-bit ADPCM grain.",
       GRITTY, macro=55, placement="after", reverb=("Hall", 50, UNITY), output=-4.5),
    fx("fx.parallel-drive", "Parallel Drive", 18,
       "Heavy drive and 6 kHz decimation mixed under the dry signal for weight and bite.",
       CLASSIC, macro=100, drive=14, mix=35, reverb=("Studio Small", 10, UNITY), output=-4.0),
]
