/*
 * Builds the FX page's three children and lays them out: the mascot at top left, the browser
 * beneath it, the crush panel filling the width to their right.
 */
#include "FxPage.h"

FxPage::FxPage(NuboProcessorBase& p) : mascot(p), browser(p, false), crushPanel(p, true)
{
    addAndMakeVisible(mascot);
    addAndMakeVisible(browser);
    addAndMakeVisible(crushPanel);
}

FxPage::~FxPage() = default;

void FxPage::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int mascotW = juce::jmin(W, 222);
    const int mascotH = juce::jmin(H, 262);
    mascot.setBounds(0, 0, mascotW, mascotH);
    // The gap shrinks when space runs out: with a height of 262, the gap and the browser's height
    // are both 0.
    const int g = juce::jmin(10, H - mascotH);
    browser.setBounds(0, mascotH + g, mascotW, H - mascotH - g);
    const int g2 = juce::jmin(10, W - mascotW);
    crushPanel.setBounds(mascotW + g2, 0, W - mascotW - g2, H);
}
