#pragma once
// Settings records of the effect chain.

#include "PresetTypes.h"

struct CrushLevel
{
    float bits = 24.0f;
    float rateHz = 44100.0f;
    AdpcmMode adpcmMode = 0;
};

struct FxSettings
{
    float driveDb = 0.0f;
    float bits = 24.0f;
    float rateHz = 44100.0f;
    AdpcmMode adpcmMode = 0;
    float tone = 0.0f;
    bool antiAlias = false;
    bool postFilter = true;
    float crushMix = 1.0f;
    bool crushAfterReverb = false;
    int reverbMode = 0;
    float reverbMix = 0.0f;
    float reverbVolumeL = 1.0f;
    float reverbVolumeR = 1.0f;
    XaStreamMode xaStreamMode = 0;
};
