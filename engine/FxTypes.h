#pragma once
// Settings records of the effect chain, and the value tables of its two
// choice settings (the crush's ADPCM re-encoding and the disc-stream mode).

#include "PresetTypes.h"

#include <array>

// AdpcmMode values. Harshness rises in numeric order: Off < 8-bit < 4-bit < 2-bit.
inline constexpr AdpcmMode adpcmOff = 0;
inline constexpr AdpcmMode adpcm8Bit = 1;
inline constexpr AdpcmMode adpcm4Bit = 2;
inline constexpr AdpcmMode adpcm2Bit = 3;
inline constexpr int numAdpcmModes = 4;

// XaStreamMode values.
inline constexpr XaStreamMode xaStreamOff = 0;
inline constexpr XaStreamMode xaStream37k4Bit = 1;
inline constexpr XaStreamMode xaStream37k8Bit = 2;
inline constexpr XaStreamMode xaStream18k4Bit = 3;
inline constexpr XaStreamMode xaStream18k8Bit = 4;
inline constexpr int numXaStreamModes = 5;

// Choice texts, indexed by value: what the parameters show and preset
// documents store.
constexpr std::array<const char*, numAdpcmModes> adpcmModeNames()
{
    return { "Off", "8-bit", "4-bit", "2-bit" };
}

constexpr std::array<const char*, numXaStreamModes> xaStreamModeNames()
{
    return { "Off", "37.8 kHz 4-bit", "37.8 kHz 8-bit", "18.9 kHz 4-bit", "18.9 kHz 8-bit" };
}

// A value outside the table counts as Off.
constexpr AdpcmMode validAdpcmMode(int mode)
{
    return mode >= adpcmOff && mode < numAdpcmModes ? mode : adpcmOff;
}

constexpr XaStreamMode validXaStreamMode(int mode)
{
    return mode >= xaStreamOff && mode < numXaStreamModes ? mode : xaStreamOff;
}

// How hard the crush stage works. The neutral level is {24, 44100, Off}.
struct CrushLevel
{
    float bits = 24.0f;      // 1..24
    float rateHz = 44100.0f; // decimation rate
    AdpcmMode adpcmMode = adpcmOff;
};

// Everything the effect chain needs for one block. The defaults are what a
// processor's chain holds before its first settings arrive.
struct FxSettings
{
    float driveDb = 0.0f;              // 0..24 dB
    float bits = 24.0f;                // 1..24
    float rateHz = 44100.0f;           // 500..44100 Hz
    AdpcmMode adpcmMode = adpcmOff;
    float tone = 0.0f;                 // Gaussian tone amount 0..1
    bool antiAlias = false;            // low-pass before decimation ("Clean")
    bool postFilter = true;            // 12 kHz low-pass after the crush
    float crushMix = 1.0f;             // share of the crushed signal 0..1
    bool crushAfterReverb = false;     // crush after the reverb instead of before
    int reverbMode = 0;                // reverb preset 0..8
    float reverbMix = 0.0f;            // reverb added to the signal 0..1
    float reverbVolumeL = 1.0f;        // reverb output volume: register word / 16384
    float reverbVolumeR = 1.0f;
    XaStreamMode xaStreamMode = xaStreamOff;
};
