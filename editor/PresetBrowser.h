#pragma once
// Picking, stepping through, saving and deleting presets. The instrument's
// browser lists presets by category beside a category list; the effect's
// lists every preset in one list. The current preset is always the processor's.

#include <juce_gui_basics/juce_gui_basics.h>

#include "NuboProcessorBase.h"
#include "Preset.h"

#include <functional>
#include <vector>

class PresetBrowser : public juce::Component, public juce::ChangeListener
{
public:
    PresetBrowser(NuboProcessorBase& processor, bool useCategories);
    ~PresetBrowser() override;

    void refreshPresetBrowser();
    void selectCategory(int index);
    std::vector<const Preset*> presetsForCategory(const juce::String& category) const;
    void stepPreset(int delta);
    void saveUserPresetFromBrowser();

    void paintPresetRow(int row, juce::Graphics& g, int width, int height);
    void paintCategoryRow(int row, juce::Graphics& g, int width, int height);

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // A list box model whose answers the browser fills in.
    class Model : public juce::ListBoxModel
    {
    public:
        ~Model() override;
        int getNumRows() override;
        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked(int row, const juce::MouseEvent&) override;
        void returnKeyPressed(int lastRowSelected) override;

        std::function<int()> numRows;
        std::function<void(int, juce::Graphics&, int, int, bool)> paintRow;
        std::function<void(int)> rowClicked;
    };

    NuboProcessorBase& processor;
    const bool useCategories;
    juce::StringArray categories;
    std::vector<Preset> userPresets;
    std::vector<const Preset*> visiblePresets;
    int selectedCategory = 0;
    Model categoryModel;
    Model presetModel;
    juce::ListBox categoryList;
    juce::ListBox presetList;
    juce::TextButton previousButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::TextEditor nameEditor;
    juce::TextButton saveButton { "Save As" };
    juce::TextButton deleteButton { "Delete" };

private:
    int countCategoryRows() const;
    int countPresetRows() const;
    void onPaintCategoryRow(int row, juce::Graphics& g, int width, int height, bool selected);
    void onPaintPresetRow(int row, juce::Graphics& g, int width, int height, bool selected);
    void onCategoryRowClicked(int row);
    void onPresetRowClicked(int row);
    void onPreviousClicked();
    void onNextClicked();
    void onSaveAsClicked();
    void onNameReturnKey();
    void onDeleteClicked();
    void deleteUserPresetFile(const juce::File& file);
    void save(const juce::String& name, bool overwrite);
    void updateDeleteButton();
    // Selects the current preset's row and scrolls the list to show it.
    void showCurrentPresetRow();
    // Asks before something that cannot be undone; onConfirm runs only after
    // the first button, and only while this browser still exists.
    void confirm(const juce::String& title, const juce::String& message, const juce::String& confirmText,
                 std::function<void()> onConfirm);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBrowser)
};
