/*
 * Browses the processor's presets in one or two list boxes, loads the one picked or stepped to,
 * and saves or deletes user preset files. Two Model objects pass the list boxes' row count,
 * painting and clicks to this browser through std::function slots filled in the constructor.
 * visiblePresets holds pointers into the library's factory presets and into userPresets, so each
 * reload of userPresets is followed by selectCategory, which rebuilds those pointers. Highlighting
 * is drawn from the processor's current preset and selectedCategory, and the processor's change
 * messages drive the repaints and the delete button's state. Saving over a file and deleting ask
 * through confirm first.
 */
#include "PresetBrowser.h"

#include "DrawingHelpers.h"
#include "EditorAlerts.h"
#include "PixelFont.h"
#include "Palette.h"

PresetBrowser::Model::~Model() = default;

// An unset slot gives an empty list instead of calling an empty std::function.
int PresetBrowser::Model::getNumRows()
{
    return numRows ? numRows() : 0;
}

void PresetBrowser::Model::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (paintRow)
        paintRow(row, g, width, height, rowIsSelected);
}

void PresetBrowser::Model::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    if (rowClicked)
        rowClicked(row);
}

// Return acts as a click on the last selected row, so it loads that preset or selects that
// category.
void PresetBrowser::Model::returnKeyPressed(int lastRowSelected)
{
    if (rowClicked)
        rowClicked(lastRowSelected);
}

PresetBrowser::PresetBrowser(NuboProcessorBase& p, bool categoriesOn) : processor(p), useCategories(categoriesOn)
{
    // Each lambda captures this; the destructor detaches both lists from these models before the
    // browser's members are destroyed.
    categoryModel.numRows = [this] { return countCategoryRows(); };
    categoryModel.paintRow = [this](int row, juce::Graphics& g, int w, int h, bool selected)
    { onPaintCategoryRow(row, g, w, h, selected); };
    categoryModel.rowClicked = [this](int row) { onCategoryRowClicked(row); };
    presetModel.numRows = [this] { return countPresetRows(); };
    presetModel.paintRow = [this](int row, juce::Graphics& g, int w, int h, bool selected)
    { onPaintPresetRow(row, g, w, h, selected); };
    presetModel.rowClicked = [this](int row) { onPresetRowClicked(row); };

    // Shared setup; the category list's row height is raised to 30 just below, so the 26 only
    // holds for preset rows.
    for (auto* list : { &categoryList, &presetList })
    {
        list->setRowHeight(26);
        list->setOutlineThickness(0);
        // Fully transparent, so the panel drawn in paint shows through.
        list->setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00000000));
        addAndMakeVisible(*list);
    }
    categoryList.setRowHeight(30);
    categoryList.setModel(&categoryModel);
    presetList.setModel(&presetModel);
    // Without categories this list stays hidden and resized gives all the width to the preset
    // list.
    categoryList.setVisible(useCategories);

    previousButton.onClick = [this] { onPreviousClicked(); };
    nextButton.onClick = [this] { onNextClicked(); };
    saveButton.onClick = [this] { onSaveAsClicked(); };
    deleteButton.onClick = [this] { onDeleteClicked(); };

    nameEditor.setTextToShowWhenEmpty("New preset name", currentPalette().screenText.withAlpha(0.45f));
    nameEditor.setFont(getSansFont(14.0f, juce::Font::plain));
    nameEditor.setJustification(juce::Justification::centredLeft);
    nameEditor.setIndents(8, 0);
    // Only names that can be saved: typing or pasting stops at the longest.
    nameEditor.setInputRestrictions(maxPresetNameLength);
    nameEditor.onReturnKey = [this] { onNameReturnKey(); };

    for (auto* c : std::initializer_list<juce::Component*> { &previousButton, &nextButton, &saveButton, &deleteButton,
                                                             &nameEditor })
        addAndMakeVisible(*c);

    // Registered before the first refresh, so any preset change from here on repaints the lists
    // and updates the delete button.
    processor.addChangeListener(this);
    refreshPresetBrowser();

    const auto current = processor.getCurrentPreset();
    // The current preset's category, or "User" for a user preset; a name not in the list gives -1,
    // which jmax turns into the first category.
    const int initial = categories.indexOf(current.isUser ? juce::String("User") : current.category);
    selectCategory(juce::jmax(initial, 0));
}

PresetBrowser::~PresetBrowser()
{
    processor.removeChangeListener(this);
    categoryList.setModel(nullptr);
    presetList.setModel(nullptr);
}

int PresetBrowser::countCategoryRows() const
{
    return categories.size();
}

int PresetBrowser::countPresetRows() const
{
    return (int) visiblePresets.size();
}

// Highlighting follows the current preset and the selected category, not the
// list box's own selection.
void PresetBrowser::onPaintCategoryRow(int row, juce::Graphics& g, int width, int height, bool)
{
    paintCategoryRow(row, g, width, height);
}

void PresetBrowser::onPaintPresetRow(int row, juce::Graphics& g, int width, int height, bool)
{
    paintPresetRow(row, g, width, height);
}

void PresetBrowser::onCategoryRowClicked(int row)
{
    selectCategory(row);
}

void PresetBrowser::onPreviousClicked()
{
    stepPreset(-1);
}

void PresetBrowser::onNextClicked()
{
    stepPreset(+1);
}

void PresetBrowser::onSaveAsClicked()
{
    saveUserPresetFromBrowser();
}

void PresetBrowser::onNameReturnKey()
{
    saveUserPresetFromBrowser();
}

void PresetBrowser::refreshPresetBrowser()
{
    // This replaces the vector that visiblePresets points into; the selectCategory call below
    // rebuilds those pointers before anything reads them.
    userPresets = processor.library->loadUserPresets();

    // categories is never left empty: one entry per distinct factory category in first-seen order
    // followed by "User", or the single "Presets".
    categories.clear();
    if (useCategories)
    {
        for (const auto& preset : processor.library->factoryPresets)
            if (!categories.contains(preset.category))
                categories.add(preset.category);
        categories.add("User");
    }
    else
    {
        categories.add("Presets");
    }

    // Clamped because the list may have shrunk since the last refresh: selectedCategory 5 with
    // three categories becomes 2.
    selectCategory(juce::jlimit(0, categories.size() - 1, selectedCategory));
    updateDeleteButton();
}

void PresetBrowser::selectCategory(int index)
{
    selectedCategory = index;
    visiblePresets.clear();
    // With categories only the selected category is listed; without, every factory preset then
    // every user preset is listed, whatever index is passed.
    if (useCategories)
    {
        visiblePresets = presetsForCategory(categories[index]);
    }
    else
    {
        for (const auto& preset : processor.library->factoryPresets)
            visiblePresets.push_back(&preset);
        for (const auto& preset : userPresets)
            visiblePresets.push_back(&preset);
    }
    // Both lists are updated because the category highlight and the preset rows both depend on the
    // new selection.
    for (auto* list : { &categoryList, &presetList })
    {
        list->updateContent();
        list->repaint();
    }
}

std::vector<const Preset*> PresetBrowser::presetsForCategory(const juce::String& category) const
{
    std::vector<const Preset*> result;
    // Only the "User" category returns user presets; any other name filters the factory presets,
    // or returns all of them when categories are off.
    if (category == "User")
    {
        for (const auto& preset : userPresets)
            result.push_back(&preset);
        return result;
    }
    for (const auto& preset : processor.library->factoryPresets)
        if (!useCategories || preset.category == category)
            result.push_back(&preset);
    return result;
}

void PresetBrowser::stepPreset(int delta)
{
    // Stepping runs through factory then user presets as one ring, whatever category is shown.
    std::vector<const Preset*> all;
    for (const auto& preset : processor.library->factoryPresets)
        all.push_back(&preset);
    for (const auto& preset : userPresets)
        all.push_back(&preset);
    if (all.empty())
        return;

    const auto currentId = processor.getCurrentPreset().id;
    // If no preset has the current id, stepping starts from index 0; if several have it, the last
    // one counts.
    int position = 0;
    for (int i = 0; i < (int) all.size(); ++i)
        if (all[(size_t) i]->id == currentId)
            position = i;

    const int n = (int) all.size();
    // Copied: loading sends a change message, and nothing may point into the lists meanwhile.
    const Preset target = *all[(size_t) (((n + position + delta) % n + n) % n)];
    processor.loadPreset(target);

    // The shown category follows the loaded preset so its row is listed; -1 or the already
    // selected index leaves the selection alone.
    if (useCategories)
    {
        const int index = categories.indexOf(target.isUser ? juce::String("User") : target.category);
        if (index >= 0 && index != selectedCategory)
            selectCategory(index);
    }
}

void PresetBrowser::onPresetRowClicked(int row)
{
    // Return with nothing selected passes -1, which is ignored here like any row out of range.
    if (row < 0 || row >= (int) visiblePresets.size())
        return;
    // Copied for the same reason as in stepPreset; the repaint then moves the highlight to the
    // newly current preset.
    const Preset preset = *visiblePresets[(size_t) row];
    processor.loadPreset(preset);
    repaint();
}

void PresetBrowser::saveUserPresetFromBrowser()
{
    // The trimmed name only decides whether to ask first; save receives the name as typed.
    const auto name = nameEditor.getText();
    const auto trimmed = name.trim();
    juce::String otherName;
    // A blank name skips the question and goes straight to save, where the processor supplies the
    // error shown.
    if (trimmed.isNotEmpty() && processor.saveWouldReplaceOtherPreset(trimmed, otherName))
    {
        const auto fileName = presetFileName(trimmed);
        const auto message = otherName.isNotEmpty()
                                 ? "\"" + trimmed + "\" is saved as " + fileName + ", which holds the preset \""
                                       + otherName + "\". Replace it?"
                                 : "\"" + trimmed + "\" is saved as " + fileName
                                       + ", which already exists. Replace it?";
        // The message names the other preset when the processor reports one; confirming repeats
        // the save with overwrite set.
        confirm("Replace the preset?", message, "Replace", [this, name] { save(name, true); });
        return;
    }
    save(name, false);
}

void PresetBrowser::save(const juce::String& name, bool overwrite)
{
    juce::String error;
    if (processor.saveUserPreset(name, error, overwrite))
    {
        // After a successful save the lists are reloaded, "User" is selected when categories are
        // on, and the new preset's row is selected and scrolled into view.
        nameEditor.clear(); // also forgets the undo history
        nameEditor.giveAwayKeyboardFocus();
        refreshPresetBrowser();
        if (useCategories)
            selectCategory(juce::jmax(0, categories.indexOf("User")));
        showCurrentPresetRow();
        return;
    }
    // On failure the typed name stays in the editor so it can be corrected.
    showEditorAlert(*this, "Couldn't save the preset", error, { "OK" });
}

void PresetBrowser::showCurrentPresetRow()
{
    // The row of the file just written: two presets may share a name and id.
    const auto current = processor.getCurrentPreset();
    // The first row with the current id is taken, and a later one replaces it only if its file
    // matches too: rows 2 and 5 with that id, only row 5 with the current file, give 5.
    int row = -1;
    for (int i = 0; i < (int) visiblePresets.size(); ++i)
    {
        const auto* preset = visiblePresets[(size_t) i];
        if (preset->id == current.id && (row < 0 || preset->sourceFile == current.sourceFile))
            row = i;
    }
    if (row >= 0)
        presetList.selectRow(row); // also scrolls it into view
}

void PresetBrowser::onDeleteClicked()
{
    const auto current = processor.getCurrentPreset();
    // Only a user preset backed by an existing file can be deleted, the same test that enables the
    // delete button.
    if (!current.isUser || !current.sourceFile.existsAsFile())
        return;
    // The file is captured by value, so the file deleted is the one named in the question even if
    // the current preset changes before it is answered.
    const auto file = current.sourceFile;
    confirm("Delete the preset?",
            "\"" + current.name + "\" will be removed from your presets (" + file.getFileName() + ").", "Delete",
            [this, file] { deleteUserPresetFile(file); });
}

// The file is checked again because it may be gone by the time the question is answered; the
// refresh also updates the delete button.
void PresetBrowser::deleteUserPresetFile(const juce::File& file)
{
    // A failed deletion changes nothing.
    if (file.existsAsFile() && file.deleteFile())
        refreshPresetBrowser();
}

void PresetBrowser::confirm(const juce::String& title, const juce::String& message, const juce::String& confirmText,
                            std::function<void()> onConfirm)
{
    showEditorAlert(*this, title, message, { confirmText, "Cancel" },
                    [onConfirm = std::move(onConfirm)](int result)
                    {
                        // Only result 1, the confirm button given first, runs the action; any
                        // other result does nothing.
                        if (result == 1)
                            onConfirm();
                    });
}

void PresetBrowser::updateDeleteButton()
{
    const auto current = processor.getCurrentPreset();
    // Enabled exactly when onDeleteClicked would go on to ask.
    deleteButton.setEnabled(current.isUser && current.sourceFile.existsAsFile());
}

void PresetBrowser::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The message carries no details, so everything derived from the current preset is repainted
    // or recomputed; the category selection is left as it is.
    presetList.repaint();
    categoryList.repaint();
    updateDeleteButton();
}

void PresetBrowser::paint(juce::Graphics& g)
{
    const auto& palette = currentPalette();
    drawShadowedPanel(g, getLocalBounds().toFloat(), 10.0f, palette.panel);

    const auto prev = previousButton.getBounds();
    const auto next = nextButton.getBounds();
    // The name screen fills the gap between the arrow buttons less 6 pixels on each side and is 3
    // pixels shorter: prev ending at x 46 and next starting at 200 give x 52 and width 142.
    const juce::Rectangle<float> screen((float) prev.getRight() + 6.0f, (float) prev.getY(),
                                        (float) (next.getX() - prev.getRight() - 12), (float) (prev.getHeight() - 3));
    drawScreenBox(g, screen);

    const auto name = processor.getCurrentPreset().name;
    g.setColour(palette.screenText);
    const auto textArea = screen.reduced(8.0f, 2.0f);
    const juce::Rectangle<float> fitted(textArea.getX(), textArea.getY(), juce::jmax(textArea.getWidth(), 0.0f),
                                        juce::jmax(textArea.getHeight(), 0.0f));
    // When the pixel font does not fit, a bold sans font is used on one line, squeezed
    // horizontally to 0.7 at most.
    if (!drawPixelTextFitted(g, name, fitted, juce::Justification::centred, 2.0f))
    {
        g.setFont(getSansFont(13.0f, juce::Font::bold));
        const juce::Rectangle<int> whole(juce::roundToInt(screen.getX()), juce::roundToInt(screen.getY()),
                                         juce::roundToInt(screen.getWidth()), juce::roundToInt(screen.getHeight()));
        g.drawFittedText(name, whole.reduced(6, 0), juce::Justification::centred, 1, 0.7f);
    }

    if (useCategories)
    {
        g.setColour(palette.divider);
        // A one-pixel divider 4 pixels right of the category list, inside the 9-pixel gap left by
        // resized.
        g.fillRect(categoryList.getRight() + 4, categoryList.getY(), 1, categoryList.getHeight());
    }
}

void PresetBrowser::resized()
{
    auto area = getLocalBounds();
    area.removeFromRight(3);
    area.removeFromBottom(4);
    area = area.reduced(12, 10);

    auto top = area.removeFromTop(34);
    previousButton.setBounds(top.removeFromLeft(34));
    nextButton.setBounds(top.removeFromRight(34));
    area.removeFromTop(8);

    auto bottom = area.removeFromBottom(32);
    // For a content width of 273, Delete gets (273 - 6) / 2 = 133 pixels, then a 6-pixel gap, and
    // Save As the remaining 134.
    deleteButton.setBounds(bottom.removeFromRight((bottom.getWidth() - 6) / 2));
    bottom.removeFromRight(6);
    saveButton.setBounds(bottom);

    area.removeFromBottom(6);
    nameEditor.setBounds(area.removeFromBottom(30));
    area.removeFromBottom(8);

    if (useCategories)
    {
        // The category list takes 38% of the remaining width, e.g. 104 of 273.
        categoryList.setBounds(area.removeFromLeft(juce::roundToInt((float) area.getWidth() * 0.38f)));
        area.removeFromLeft(9);
    }
    presetList.setBounds(area);
}

void PresetBrowser::paintPresetRow(int row, juce::Graphics& g, int width, int height)
{
    if (row < 0 || row >= (int) visiblePresets.size())
        return;
    const auto& palette = currentPalette();
    const auto* preset = visiblePresets[(size_t) row];
    // Highlighted by id, not by list selection, so every row sharing the current id is
    // highlighted.
    const bool current = preset->id == processor.getCurrentPreset().id;
    if (current)
    {
        g.setColour(palette.accent);
        g.fillRoundedRectangle(2.0f, 2.0f, (float) juce::jmax(width - 4, 0), (float) juce::jmax(height - 4, 0), 4.0f);
        g.setColour(palette.outline);
        // Inset by 0.75 so the outer edge of the 1.5-pixel outline meets the fill's edge at 2.
        g.drawRoundedRectangle(2.75f, 2.75f, juce::jmax((float) width - 5.5f, 0.0f), juce::jmax((float) height - 5.5f, 0.0f),
                               4.0f, 1.5f);
        g.setColour(palette.textOnAccent);
    }
    else
    {
        g.setColour(palette.text);
    }
    g.setFont(getSansFont(14.0f, current ? juce::Font::bold : juce::Font::plain));
    g.drawFittedText(preset->name, 8, 0, juce::jmax(width - 16, 0), juce::jmax(height, 0),
                     juce::Justification::centredLeft, 1, 0.8f);
}

void PresetBrowser::paintCategoryRow(int row, juce::Graphics& g, int width, int height)
{
    if (row < 0 || row >= categories.size())
        return;
    const auto& palette = currentPalette();
    // Follows selectedCategory, not the list box's selection.
    const bool selected = row == selectedCategory;
    if (selected)
    {
        g.setColour(palette.teal);
        g.fillRoundedRectangle(2.0f, 2.0f, (float) juce::jmax(width - 4, 0), (float) juce::jmax(height - 4, 0), 4.0f);
        g.setColour(palette.outline);
        g.drawRoundedRectangle(2.75f, 2.75f, juce::jmax((float) width - 5.5f, 0.0f), juce::jmax((float) height - 5.5f, 0.0f),
                               4.0f, 1.5f);
        // Light text on the second accent in both schemes.
        g.setColour(juce::Colour(0xFFEEE0BF));
    }
    else
    {
        g.setColour(palette.textDim);
    }
    // A space is added after each slash in the category name before it is fitted.
    drawPixelTextFitted(g, categories[row].replace("/", "/ "),
                        { 10.0f, 3.0f, (float) juce::jmax(width - 20, 0), (float) juce::jmax(height - 6, 0) },
                        juce::Justification::centredLeft, 1.5f);
}
