#pragma once
// The console's 4-tap Gaussian interpolation table: 512 signed 16-bit weights.
// For a fraction index i (0..255, the top 8 bits of a 12-bit source position)
// the taps are G[255 - i] (oldest sample), G[511 - i], G[256 + i] and G[i]
// (newest); the four weights always add up to 32639..32641, just under unity
// in units of 1/32768. Voices and the crush stage's reconstruction share it.

#include <cstdint>

extern const int16_t gaussianTable[512];
