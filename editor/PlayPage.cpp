/*
 * Lays out the play page: browser, mascot and a performance card of six knobs and two bars, above
 * a keyboard strip. resized sets every bound and stores the card's rectangle, which paint hands to
 * drawCard, so paint depends on an earlier resized.
 */
#include "PlayPage.h"

#include "PageCards.h"
#include "Palette.h"

PlayPage::PlayPage(NuboProcessorBase& p)
    : processor(p),
      browser(p, true),
      mascot(p),
      crushKnob(p, "crushMacro", "Crush", 0),
      spaceKnob(p, "reverbMix", "Space", 0),
      attackKnob(p, "attack", "Attack", 0),
      releaseKnob(p, "release", "Release", 0),
      detuneKnob(p, "detune", "Detune", 0),
      volumeKnob(p, "volume", "Volume", 0),
      voicesBar(p, "voices", "Voices", 64, true),
      bendBar(p, "bendRange", "Bend", 24, true),
      keyboard(p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    // C2 to C7: 61 keys, 36 of them white.
    keyboard.setAvailableRange(36, 96);
    // Names middle C (note 60) as octave 4, the naming the range comment above uses.
    keyboard.setOctaveForMiddleC(4);
    // resized sizes the keys so that all 36 white keys fit the width, leaving nothing to scroll.
    keyboard.setScrollButtonsVisible(false);
    keyboard.setWantsKeyboardFocus(false);

    for (auto* c : std::initializer_list<juce::Component*> { &browser, &mascot, &crushKnob, &spaceKnob, &attackKnob,
                                                             &releaseKnob, &detuneKnob, &volumeKnob, &voicesBar, &bendBar,
                                                             &keyboard })
        addAndMakeVisible(*c);
}

PlayPage::~PlayPage() = default;

void PlayPage::setKnobActivity(float level, float phase)
{
    mascot.level = level;
    // The :: reaches the free function, which this member of the same name would otherwise hide.
    for (auto* knob : { &crushKnob, &spaceKnob, &attackKnob, &releaseKnob, &detuneKnob, &volumeKnob })
        ::setKnobActivity(*knob, level, phase);
}

void PlayPage::paint(juce::Graphics& g)
{
    drawCard(g, performanceCard, "performance");

    // A frame with a hard shadow; the keys cover all of it but a 2-unit rim.
    const auto k = keyboard.getBounds();
    // The frame is the keyboard grown by 2 on each side; the clip test also covers its shadow,
    // drawn 3 right and 4 down.
    const juce::Rectangle<float> frame((float) k.getX() - 2.0f, (float) k.getY() - 2.0f,
                                       (float) juce::jmax(k.getWidth() + 4, 0), (float) juce::jmax(k.getHeight() + 4, 0));
    // Repaints elsewhere on the page (the mascot's, many a second) need no frame.
    if (!g.clipRegionIntersects(frame.withTrimmedRight(-3.0f).withTrimmedBottom(-4.0f).getSmallestIntegerContainer()))
        return;
    g.setColour(currentPalette().outline);
    g.fillRoundedRectangle(frame.translated(3.0f, 4.0f), 5.0f);
    g.fillRoundedRectangle(frame, 5.0f);
}

void PlayPage::resized()
{
    auto area = getLocalBounds();
    const int W = area.getWidth();

    const auto strip = area.removeFromBottom(juce::jmin(area.getHeight(), 58));
    const int A = area.getHeight();
    // With x 2 and width W - 7, the frame's right edge plus its 3-unit shadow end at the page's
    // right edge.
    keyboard.setBounds(2, A + 2, juce::jmax(juce::jmax(W - 4, 0) - 3, 0), juce::jmax(strip.getHeight() - 4, 0));
    // E.g. a keyboard 993 wide gets white keys about 27.6 wide.
    keyboard.setKeyWidth((float) keyboard.getWidth() / 36.0f);

    area.removeFromBottom(12);
    browser.setBounds(area.removeFromLeft(juce::jmin(W, 256)));
    area.removeFromLeft(10);
    mascot.setBounds(area.removeFromLeft(juce::jmin(area.getWidth(), 290)));
    area.removeFromLeft(10);
    performanceCard = area;

    auto body = cardBody(performanceCard);
    auto bars = body.removeFromBottom(juce::jmin(92, body.getHeight()));
    auto knobs = body;
    const int K = knobs.getHeight();
    const int bodyW = knobs.getWidth();
    // Integer thirds leave the remainder to the last column, e.g. 133, 133 and 134 for a width of
    // 400. The second row likewise takes the odd unit of K.
    const int colW[] = { bodyW / 3, bodyW / 3, bodyW - 2 * (bodyW / 3) };
    const int rowH[] = { K / 2, K - K / 2 };
    NuboKnob* grid[2][3] = { { &crushKnob, &spaceKnob, &volumeKnob }, { &attackKnob, &releaseKnob, &detuneKnob } };
    int y = knobs.getY();
    for (int r = 0; r < 2; ++r)
    {
        int x = knobs.getX();
        for (int c = 0; c < 3; ++c)
        {
            const juce::Rectangle<int> cell(x, y, colW[c], rowH[r]);
            grid[r][c]->setBounds(cell.getX() + 2, cell.getY() + 4, juce::jmax(cell.getWidth() - 4, 0),
                                  juce::jmax(cell.getHeight() - 8, 0));
            x += colW[c];
        }
        y += rowH[r];
    }

    bars.removeFromTop(4);
    voicesBar.setBounds(bars.removeFromTop(42));
    bars.removeFromTop(4);
    bendBar.setBounds(bars.removeFromTop(42));
}
