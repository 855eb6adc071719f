/*
 * Checks the values a default VoiceData and Tone hold: no tones, curve 2 and 3, reverb volumes
 * 16384, LFO 5.5 Hz, sample -1 and release 150 ms.
 */
#include "PresetTypes.h"

#include <gtest/gtest.h>

TEST(PresetTypes, DefaultsMatchTheDocumentReader)
{
    VoiceData v;
    EXPECT_TRUE(v.program.tones.empty());
    EXPECT_EQ(v.curve.adpcmAtHalf, 2);
    EXPECT_EQ(v.curve.adpcmAtFull, 3);
    EXPECT_EQ(v.reverbOutputVolume[0], 16384);
    EXPECT_EQ(v.reverbOutputVolume[1], 16384);
    EXPECT_FLOAT_EQ(v.program.lfo.rateHz, 5.5f);
    Tone t;
    EXPECT_EQ(t.sample, -1);
    EXPECT_DOUBLE_EQ(t.envelope.releaseMs, 150.0);
}
