#pragma once
// The instrument's sound description and its compiled form. Plain data, free of
// JUCE, so that the engine can read it without the plug-in framework.

#include <cstdint>
#include <vector>

// Crush ADPCM re-encoding: 0 Off, 1 8-bit, 2 4-bit, 3 2-bit (harshness rises in that order).
using AdpcmMode = int;
// Disc-stream mode: 0 Off, 1 37.8 kHz 4-bit, 2 37.8 kHz 8-bit, 3 18.9 kHz 4-bit, 4 18.9 kHz 8-bit.
using XaStreamMode = int;

struct ToneEnvelope
{
    double attackMs = 2.0;
    bool attackExponential = false;
    double decayMs = 0.0;
    double sustainLevel = 1.0;
    double sustainMs = 0.0;
    bool sustainIncrease = false;
    bool sustainExponential = true;
    double releaseMs = 150.0;
    bool releaseExponential = true;
};

struct Tone
{
    int sample = -1;
    int keyLow = 0;
    int keyHigh = 127;
    int velocityLow = 1;
    int velocityHigh = 127;
    float tune = 0.0f;
    ToneEnvelope envelope;
    float level = 1.0f;
    float pan = 0.0f;
    int unison = 1;
    float detune = 0.0f;
    float spread = 0.0f;
    int chokeGroup = 0;
    bool ignoreNoteOff = false;
};

struct LfoSettings
{
    int shape = 0; // 0 sine, 1 triangle
    float rateHz = 5.5f;
    float delayMs = 250.0f;
    float fadeMs = 400.0f;
    float pitchCents = 0.0f;
    float tremolo = 0.0f;
    float modWheelPitchCents = 40.0f;
};

struct Program
{
    std::vector<Tone> tones;
    LfoSettings lfo;
    int modWheelTarget = 0; // 0 vibrato, 1 crush
    float velocitySensitivity = 0.6f;
    float gain = 1.0f;
    bool mono = false;
    float glideMs = 0.0f;
};

struct CrushCurve
{
    float bitsAtHalf = 12.0f;
    float bitsAtFull = 5.0f;
    float rateAtHalf = 22050.0f;
    float rateAtFull = 6000.0f;
    AdpcmMode adpcmAtHalf = 2;
    AdpcmMode adpcmAtFull = 3;
};

// The compiled, immutable form of a preset that the audio thread reads.
struct VoiceData
{
    Program program;
    CrushCurve curve;
    int16_t reverbOutputVolume[2] = { 0x4000, 0x4000 };
};
