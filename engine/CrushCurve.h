#pragma once
// From the one-knob crush macro to a crush level.
//
// A preset's CrushCurve names the level the macro reaches at half and at full
// amount; the macro moves from the neutral level through the half point to the
// full point, bits linearly and the rate linearly in its logarithm. The
// instrument's mod wheel can push the macro further, and the knob settings are
// combined with the macro's level by taking the harsher of each.

#include "FxTypes.h"
#include "PresetTypes.h"

// The level the curve gives at macro position 0..1 (clamped; a NaN position
// counts as 0). ADPCM modes step at 0.25 and 0.75 rather than blend.
CrushLevel evaluateCrushCurve(const CrushCurve& curve, float macro);

// The harsher of two levels, field by field: fewer bits, the lower rate, the
// harsher ADPCM mode. A mode outside the table counts as Off.
CrushLevel combineCrush(const CrushLevel& a, const CrushLevel& b);

// The macro position pushed towards 1 by the mod wheel: m + (1 - m) * w, both
// clamped to 0..1 (NaN counts as 0). A full wheel always reaches 1.
float blendCrushMacro(float macro, float modWheel);
