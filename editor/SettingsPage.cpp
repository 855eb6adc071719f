/*
 * Lays out the settings page as three cards beside a mascot: appearance controls that write the
 * shared UI settings and notify the editor, a version card that mirrors the update service, and a
 * fixed about text. The update service's change messages call refresh, which sets the buttons and
 * repaints, so paint reads the service's latest result each time. resized fills the cards array
 * that paint, aboutLayout and the control bounds all read. The browser launched for a download is
 * held until its process has been collected.
 */
#include "SettingsPage.h"

#include "DrawingHelpers.h"
#include "PixelFont.h"
#include "PageCards.h"
#include "Palette.h"
#include "UiSettings.h"
#include "UpdateService.h"
#include "WebAddress.h"

namespace
{
// The about card leaves room for four lines of its text at full size; in less
// room the fitting would shrink the letters below a readable height.
constexpr int aboutCardHeight = 106;
constexpr int aboutMaxLines = 4;
constexpr float aboutFontHeight = 12.5f;
} // namespace

const juce::String SettingsPage::aboutText = juce::String::fromUTF8(
    "Chirpwell and Chirpwell FX by Tamblor. "
    "Every sound comes from our own synthesis and freely licensed recordings "
    "(the FluidR3 General MIDI bank, MIT License); no game audio or sample ROMs. "
    "Modelled on public documentation of 1990s console sound hardware. "
    "Display font Rubik Mono One, SIL Open Font License 1.1.");

SettingsPage::SettingsPage(NuboProcessorBase& p) : processor(p), mascot(p)
{
    // The settings mascot shows neither the crush nor the reverb.
    mascot.followsParameters = false;
    // Item ids 1 and 2 stand for scheme values 0 and 1; any scheme other than 1 shows as Console.
    themeBox.addItem("Console", 1);
    themeBox.addItem("Daylight", 2);
    // dontSendNotification keeps construction from saving the settings or calling
    // onAppearanceChanged.
    themeBox.setSelectedId(uiSettings().scheme == 1 ? 2 : 1, juce::dontSendNotification);
    themeBox.onChange = [this]
    {
        uiSettings().scheme = themeBox.getSelectedId() == 2 ? 1 : 0;
        saveUiSettings();
        if (onAppearanceChanged)
            onAppearanceChanged();
    };

    // Item ids are the percentages themselves, so a scale of 1.25 selects id 125 and id 125 maps
    // back to 1.25.
    for (int id : { 75, 100, 125, 150 })
        sizeBox.addItem(juce::String(id) + "%", id);
    // A hand-written scale between the items selects none of them.
    sizeBox.setSelectedId(juce::roundToInt(uiSettings().scale * 100.0f), juce::dontSendNotification);
    sizeBox.onChange = [this]
    {
        // Clamped to the range the settings loader uses; an id of 0, no item selected, would give
        // 0.75.
        uiSettings().scale = juce::jlimit(0.75f, 1.5f, (float) sizeBox.getSelectedId() / 100.0f);
        saveUiSettings();
        if (onAppearanceChanged)
            onAppearanceChanged();
    };

    checkButton.onClick = [this] { processor.updateService->checkForUpdates(true); };
    latestButton.onClick = [this] { openLatestVersion(); };

    for (auto* c : std::initializer_list<juce::Component*> { &themeBox, &sizeBox, &checkButton, &latestButton, &mascot })
        addAndMakeVisible(*c);

    // Listening starts first, then refresh shows the service's present state.
    processor.updateService->addChangeListener(this);
    refresh();
}

SettingsPage::~SettingsPage()
{
    processor.updateService->removeChangeListener(this);
    if (browserProcess != nullptr)
        browserProcess->isRunning(); // collects a browser launcher that has finished
}

void SettingsPage::refresh()
{
    const auto& service = *processor.updateService;
    const bool checking = service.isChecking();
    // While a check runs the button is disabled and relabelled, so a second check cannot be
    // started from here.
    checkButton.setEnabled(!checking);
    checkButton.setButtonText(checking ? "Checking..." : "Check");
    // paint reads the same latest result for the status line.
    latestButton.setButtonText(service.latest().updateAvailable ? "Download Update" : "Get Latest Version");
    repaint();
}

void SettingsPage::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refresh();
}

void SettingsPage::openLatestVersion()
{
    const auto& service = *processor.updateService;
    // The previous launcher is collected first; a launch that returns null keeps the old one.
    if (browserProcess != nullptr)
        browserProcess->isRunning();
    bool started = false;
    auto process = openInBrowser(chooseDownloadTarget(service.latest(), service.config()), started);
    if (process != nullptr)
        browserProcess = std::move(process);
}

juce::String SettingsPage::statusText() const
{
    const auto& latest = processor.updateService->latest();
    // A failed check never reads as up to date; an update known from an earlier
    // check is still named after the failure.
    if (!latest.updateAvailable)
        return latest.lastCheckFailed ? "Couldn't check for updates." : "You're up to date.";
    // Line breaks in the notes become two spaces so the status reads as one paragraph within its
    // three lines.
    const auto notes = latest.notes.replace("\r\n", "  ").trim();
    // A failed check after an earlier one had found 2.0 reads "Couldn't check for updates. Update
    // available: 2.0", then the notes after a separator when there are any.
    juce::String text = latest.lastCheckFailed ? "Couldn't check for updates. " : "";
    text << "Update available: " << latest.remoteVersion;
    if (notes.isNotEmpty())
        text << juce::String::fromUTF8(" \xe2\x80\x94 ") << notes;
    return text;
}

void SettingsPage::paint(juce::Graphics& g)
{
    const auto& palette = currentPalette();
    // Titles follow the order in which resized fills cards.
    static const char* const titles[] = { "appearance", "version", "about" };
    for (size_t i = 0; i < cards.size(); ++i)
        drawCard(g, cards[i], titles[i]);

    {
        auto body = cardBody(cards[0]);
        g.setColour(palette.textDim);
        drawPixelTextFitted(g, "theme", body.removeFromTop(16).toFloat(), juce::Justification::centredLeft, 1.5f);
        // 38 is the 32-pixel theme box plus the 6-pixel gap from resized, so the second label
        // lands above the size box.
        body.removeFromTop(38);
        drawPixelTextFitted(g, "window size", body.removeFromTop(16).toFloat(), juce::Justification::centredLeft, 1.5f);
    }
    {
        const auto& service = *processor.updateService;
        auto body = cardBody(cards[1]);
        g.setColour(palette.text);
        g.setFont(getDisplayFont(15.0f));
        g.drawText("v" + service.config().currentVersion, body.removeFromTop(26), juce::Justification::centredLeft, false);
        // 26 + 44 = 70 puts the status 8 pixels below the button row, which ends at 30 + 32 = 62.
        body.removeFromTop(44);
        g.setColour(service.latest().updateAvailable ? palette.accent : palette.textDim);
        g.setFont(getSansFont(13.0f, juce::Font::plain));
        g.drawFittedText(statusText(), body, juce::Justification::topLeft, 3, 0.9f);
    }
    {
        g.setColour(palette.textDim);
        // Drawn from aboutLayout so the shown text and any other use of that layout agree.
        aboutLayout().draw(g);
    }
}

juce::GlyphArrangement SettingsPage::aboutLayout() const
{
    juce::GlyphArrangement glyphs;
    const auto body = cardBody(cards[2]).toFloat();
    // An empty body yields an empty arrangement; otherwise at most four lines, squeezed no
    // narrower than 0.9.
    if (!body.isEmpty())
        glyphs.addFittedText(getSansFont(aboutFontHeight, juce::Font::plain), aboutText, body.getX(), body.getY(),
                             body.getWidth(), body.getHeight(), juce::Justification::topLeft, aboutMaxLines, 0.9f);
    return glyphs;
}

void SettingsPage::resized()
{
    auto area = getLocalBounds();
    // The mascot takes up to 206 pixels on the right, then a 10-pixel gap.
    mascot.setBounds(area.removeFromRight(juce::jmin(area.getWidth(), 206)));
    area.removeFromRight(10);
    const int A = area.getWidth();
    // The about card spans the width at the bottom, up to 106 high; the rest splits in two: with A
    // = 600 the appearance card gets 295, a 10-pixel gap, and the version card the other 295.
    cards[2] = area.removeFromBottom(juce::jmin(aboutCardHeight, area.getHeight()));
    area.removeFromBottom(10);
    cards[0] = area.removeFromLeft(juce::jmin(A, (A - 10) / 2));
    area.removeFromLeft(10);
    cards[1] = area;

    auto appearance = cardBody(cards[0]);
    // Both boxes are at most 200 wide, each under a 16-pixel strip where paint draws its label.
    const int boxW = juce::jmin(appearance.getWidth(), 200);
    appearance.removeFromTop(16);
    themeBox.setBounds(appearance.removeFromTop(32).withWidth(boxW));
    appearance.removeFromTop(6);
    appearance.removeFromTop(16);
    sizeBox.setBounds(appearance.removeFromTop(32).withWidth(boxW));

    auto version = cardBody(cards[1]);
    version.removeFromTop(30);
    auto row = version.removeFromTop(32);
    // The buttons are at most 100 and 180 wide, 8 pixels apart.
    checkButton.setBounds(row.removeFromLeft(juce::jmin(row.getWidth(), 100)));
    row.removeFromLeft(8);
    latestButton.setBounds(row.removeFromLeft(juce::jmin(row.getWidth(), 180)));
}
