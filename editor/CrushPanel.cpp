/*
 * Lays out and paints the crush panel's widgets on four cards. The constructor binds each widget
 * to its parameter and shows it, adding the input bar only when asked. resized splits the panel
 * into the crush, console, signal and reverb cards, stores their rectangles in cards, and places
 * each widget inside its card. paint draws those stored cards, plus captions placed from the
 * current widget bounds, so it relies on resized having run first.
 */
#include "CrushPanel.h"

#include "DrawingHelpers.h"
#include "PixelFont.h"
#include "PageCards.h"
#include "Palette.h"
#include "Parameters.h"

CrushPanel::CrushPanel(NuboProcessorBase& p, bool hasInput)
    : crushKnob(p, "crushMacro", "Crush", 0),
      bitsKnob(p, "crushBits", "Bits", 1),
      rateKnob(p, "crushRate", "Rate", 1),
      snapChip(p, "crushRateSnap", "Snap to console rates"),
      adpcmButtons(p, "crushAdpcm", adpcmChoiceNames(), 4, "adpcm"),
      toneKnob(p, "crushTone", "Tone", 1),
      driveKnob(p, "crushDrive", "Drive", 1),
      antiAliasButtons(p, "crushAntiAlias", { "Dirty", "Clean" }, 2, {}),
      placementButtons(p, "crushPlacement", { "Crush first", "Reverb first" }, 2, {}),
      xaStreamButtons(p, "xaStream", { "Off", "37.8/4", "37.8/8", "18.9/4", "18.9/8" }, 3, {}),
      crushMixBar(p, "crushMix", "Crush mix", 20, false),
      reverbButtons(p, "reverbMode",
                    { "Room", "Studio S", "Studio M", "Studio L", "Hall", "Space", "Echo", "Delay", "Half Echo" }, 3,
                    "reverb"),
      spaceKnob(p, "reverbMix", "Space", 1),
      outputBar(p, "outputGain", "Output", 20, false)
{
    // The input bar exists only when hasInput is set, so resized and paint test it for null before
    // using it.
    if (hasInput)
        inputBar = std::make_unique<NuboBar>(p, "inputGain", "Input", 20, false);

    // Every widget except the optional input bar is made visible here, in one pass.
    for (auto* c : std::initializer_list<juce::Component*> { &crushKnob, &bitsKnob, &rateKnob, &snapChip, &adpcmButtons,
                                                             &toneKnob, &driveKnob, &antiAliasButtons, &placementButtons,
                                                             &xaStreamButtons, &crushMixBar, &reverbButtons, &spaceKnob,
                                                             &outputBar })
        addAndMakeVisible(*c);
    if (inputBar != nullptr)
        addAndMakeVisible(*inputBar);
}

CrushPanel::~CrushPanel() = default;

void CrushPanel::setKnobActivity(float level, float phase)
{
    // Only the six knobs take the meter level and animation phase; chips, choice buttons and bars
    // do not animate.
    for (auto* knob : { &crushKnob, &bitsKnob, &rateKnob, &toneKnob, &driveKnob, &spaceKnob })
        ::setKnobActivity(*knob, level, phase);
}

void CrushPanel::paint(juce::Graphics& g)
{
    // The titles follow the order in which resized fills cards: crush, console, signal, reverb.
    static const char* const titles[] = { "crush", "console", "signal", "reverb" };
    for (size_t i = 0; i < cards.size(); ++i)
        drawCard(g, cards[i], titles[i]);

    g.setColour(currentPalette().textDim);
    const std::pair<juce::Component*, const char*> captions[] = {
        { &antiAliasButtons, "anti-alias" }, { &placementButtons, "order" }, { &xaStreamButtons, "disc stream" }
    };
    for (const auto& [widget, text] : captions)
    {
        const auto b = widget->getBounds();
        // Each caption sits in a 13-px strip starting 16 px above its widget. resized leaves room
        // for it: 16 px above the anti-alias choices, and 22 px above the order and disc-stream
        // choices.
        drawPixelTextFitted(g, text, juce::Rectangle<float>((float) b.getX(), (float) (b.getY() - 16), (float) b.getWidth(), 13.0f),
                            juce::Justification::centredLeft, 1.5f);
    }
}

void CrushPanel::resized()
{
    auto area = getLocalBounds();
    const int W = area.getWidth();
    const int H = area.getHeight();

    // The top row takes half of what is left after the 10-px gap between rows; for H = 410 the top
    // row and bottom row each get 200.
    auto top = area.removeFromTop(juce::jmin(H, (H - 10) / 2));
    area.removeFromTop(10);
    auto bottom = area;
    // The left column takes 42% of the width left after the 10-px gutter; for W = 610 it is
    // round(600 * 0.42) = 252.
    const int leftWidth = juce::jmin(W, juce::roundToInt((float) (W - 10) * 0.42f));
    auto crushCard = top.removeFromLeft(leftWidth);
    top.removeFromLeft(10);
    auto consoleCard = top;
    auto signalCard = bottom.removeFromLeft(leftWidth);
    bottom.removeFromLeft(10);
    auto reverbCard = bottom;
    cards = { crushCard, consoleCard, signalCard, reverbCard };

    // Crush: the big knob, then Bits and Rate; the snap chip below.
    {
        auto body = cardBody(crushCard);
        const int bodyW = body.getWidth();
        snapChip.setBounds(body.removeFromBottom(34));
        body.removeFromBottom(6);
        // The crush knob is at most 5/11 of the body's width and no wider than the body is tall.
        // For bodyW 220 and height 120 it gets min(100, 120) = 100.
        const int crushW = juce::jmin(bodyW * 5 / 11, body.getHeight(), bodyW);
        crushKnob.setBounds(body.removeFromLeft(crushW));
        bitsKnob.setBounds(body.removeFromLeft(body.getWidth() / 2));
        rateKnob.setBounds(body);
    }

    // Console: the ADPCM choices across the top, the disc stream and two knobs below.
    {
        auto body = cardBody(consoleCard);
        const int bodyW = body.getWidth();
        adpcmButtons.setBounds(body.removeFromTop(82));
        body.removeFromTop(4);
        auto lower = body;
        auto left = lower.removeFromLeft(juce::jmin(bodyW * 9 / 20, bodyW));
        left.removeFromTop(22);
        xaStreamButtons.setBounds(left.withHeight(juce::jmin(left.getHeight(), 92)));
        lower.removeFromLeft(6);
        toneKnob.setBounds(lower.removeFromLeft(lower.getWidth() / 2));
        driveKnob.setBounds(lower);
    }

    // Signal: the bars at the bottom, the two routing choices above them.
    {
        auto body = cardBody(signalCard);
        // With the input bar, the block is 92 px: the 44-px mix bar, a 4-px gap and the 44-px
        // input bar.
        auto block = body.removeFromBottom(inputBar != nullptr ? 92 : 44);
        crushMixBar.setBounds(block.removeFromTop(44));
        if (inputBar != nullptr)
        {
            block.removeFromTop(4);
            inputBar->setBounds(block);
        }
        body.removeFromBottom(4);
        // Each routing group's height is half of what remains after the 16 + 22 px caption gaps,
        // capped at 54. For a body 150 px tall, (150 - 38) / 2 = 56, so 54 is used.
        const int B = juce::jmin(54, (body.getHeight() - 38) / 2);
        body.removeFromTop(16);
        antiAliasButtons.setBounds(body.removeFromTop(B));
        body.removeFromTop(22);
        placementButtons.setBounds(body.removeFromTop(juce::jmin(B, body.getHeight())));
    }

    // Reverb: the mode choices, with the Space knob and Output bar in a column at the right.
    {
        auto body = cardBody(reverbCard);
        const int bodyW = body.getWidth();
        // The right column is a third of the body's width, capped at 104 px.
        auto column = body.removeFromRight(juce::jmin(bodyW / 3, 104, bodyW));
        outputBar.setBounds(column.removeFromBottom(44));
        spaceKnob.setBounds(column);
        body.removeFromRight(10);
        reverbButtons.setBounds(body);
    }
}
