/*
 * Builds the two fixed palettes from tables of 24 ARGB words and picks one by the current scheme
 * setting. Each table is copied into the Palette fields in a fixed slot order. currentPalette
 * builds both palettes once and reads the setting again on every call, so a scheme change shows at
 * the next paint.
 */
#include "Palette.h"

#include "UiSettings.h"

namespace
{
void fill(Palette& p, const std::array<juce::uint32, 24>& argb)
{
    // This order must match the order of every table passed in; if one entry is moved, a field
    // silently gets the colour meant for another role.
    juce::Colour* slots[] = { &p.background, &p.panel,      &p.raised,       &p.outline,  &p.divider,  &p.text,
                              &p.textDim,    &p.accent,     &p.accentDark,   &p.accentLight, &p.textOnAccent, &p.teal,
                              &p.tealDark,   &p.tealLight,  &p.blackKey,     &p.whiteKey, &p.highlight, &p.knobBody,
                              &p.chipText,   &p.unlit,      &p.screen,       &p.screenText, &p.stage,   &p.spare };
    for (size_t i = 0; i < argb.size(); ++i)
        *slots[i] = juce::Colour(argb[i]);
}
} // namespace

void makeConsolePalette(Palette& palette)
{
    fill(palette, { 0xFF231E2B, 0xFF2F2839, 0xFF3D3449, 0xFF14111A, 0x14FFFFFF, 0xFFEEE0BF,
                    0xFFBCB09A, 0xFFED7952, 0xFFB95535, 0xFFF7A483, 0xFF292432, 0xFF477C80,
                    0xFF2F5A5D, 0xFF7FB9BA, 0xFF473444, 0xFFEEE0BF, 0xFFFFF7E2, 0xFFA8977A,
                    0xFF292432, 0xFF453B4F, 0xFF1F3B3E, 0xFFBFEEE6, 0xFF282231, 0xFF1F3B3E });
}

void makeDaylightPalette(Palette& palette)
{
    fill(palette, { 0xFFEEE0BF, 0xFFF8EFD9, 0xFFE6D5AD, 0xFF292432, 0x24292432, 0xFF292432,
                    0xFF5C5260, 0xFFE8704A, 0xFFB0502D, 0xFFF7A483, 0xFF292432, 0xFF477C80,
                    0xFF2F5A5D, 0xFF6AA3A6, 0xFF473444, 0xFFFFF4D8, 0xFFFFFFFF, 0xFFC9B48C,
                    0xFF292432, 0xFFDCCAA2, 0xFF2F5A5D, 0xFFD8FFF8, 0xFFE9D7AE, 0xFF2F5A5D });
}

const Palette& currentPalette()
{
    // Function-local statics are initialised once, on the first call, and C++11 makes that
    // initialisation thread-safe.
    static const Palette console = [] { Palette p; makeConsolePalette(p); return p; }();
    static const Palette daylight = [] { Palette p; makeDaylightPalette(p); return p; }();
    return uiSettings().scheme == 1 ? daylight : console;
}
