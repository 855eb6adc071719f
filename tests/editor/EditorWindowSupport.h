#pragma once
// Shared by the editor window tests: a private HOME made with mkdtemp, a dump
// of the editor's component tree, and the questions the editor opens over its content.

#include "EditorAlerts.h"
#include "EditorTestSupport.h"
#include "NuboEditor.h"
#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "ParameterWidgets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace editortest
{
// A fresh folder from mkdtemp as HOME for one test; removed afterwards.
class PrivateHome
{
public:
    PrivateHome() : folder(temporary.folder)
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateHome() { ::setenv("HOME", previous.c_str(), 1); }

private:
    TempFolder temporary;

public:
    const juce::File folder;

private:
    std::string previous;
};

// One component of the editor as a user (and a layout table) sees it.
struct LayoutRow
{
    std::string type;
    std::string text;
    std::string parameter;
    juce::Rectangle<int> bounds; // relative to the editor's content
    bool visible = false;
    bool toggled = false;
    bool enabled = false;
};

inline std::string parameterIdOf(const juce::RangedAudioParameter* p)
{
    return p != nullptr ? p->paramID.toStdString() : std::string();
}

inline void dumpInto(juce::Component& c, juce::Component& content, std::vector<LayoutRow>& rows)
{
    LayoutRow row;
    row.bounds = content.getLocalArea(&c, c.getLocalBounds());
    row.visible = c.isVisible();
    row.enabled = c.isEnabled();
    bool descend = true;
    if (auto* knob = dynamic_cast<NuboKnob*>(&c))
        row = { "NuboKnob", knob->label.toStdString(), parameterIdOf(knob->parameter), row.bounds, row.visible, false, row.enabled }, descend = false;
    else if (auto* bar = dynamic_cast<NuboBar*>(&c))
        row = { "NuboBar", bar->label.toStdString(), parameterIdOf(bar->parameter), row.bounds, row.visible, false, row.enabled }, descend = false;
    else if (auto* choice = dynamic_cast<ChoiceButtons*>(&c))
        row = { "ChoiceButtons", choice->buttons.isEmpty() ? "" : choice->buttons[0]->getButtonText().toStdString(),
                parameterIdOf(choice->parameter), row.bounds, row.visible, false, row.enabled };
    else if (auto* chip = dynamic_cast<ToggleChip*>(&c))
        row = { "ToggleChip", chip->button.getButtonText().toStdString(), "", row.bounds, row.visible,
                chip->button.getToggleState(), row.enabled }, descend = false;
    else if (auto* button = dynamic_cast<juce::TextButton*>(&c))
        row = { "TextButton", button->getButtonText().toStdString(), "", row.bounds, row.visible, button->getToggleState(), row.enabled }, descend = false;
    else if (auto* box = dynamic_cast<juce::ComboBox*>(&c))
        row = { "ComboBox", box->getText().toStdString(), "", row.bounds, row.visible, false, row.enabled }, descend = false;
    else if (auto* editor = dynamic_cast<juce::TextEditor*>(&c))
        row = { "TextEditor", editor->getText().toStdString(), "", row.bounds, row.visible, false, row.enabled }, descend = false;
    else if (dynamic_cast<juce::ListBox*>(&c) != nullptr)
        row = { "ListBox", c.getName().toStdString(), "", row.bounds, row.visible, false, row.enabled }, descend = false;
    else if (dynamic_cast<juce::MidiKeyboardComponent*>(&c) != nullptr)
        row = { "Keyboard", "", "", row.bounds, row.visible, false, row.enabled }, descend = false;
    else if (dynamic_cast<PresetBrowser*>(&c) != nullptr)
        row.type = "PresetBrowser";
    else if (dynamic_cast<CrushPanel*>(&c) != nullptr)
        row.type = "CrushPanel";
    else if (dynamic_cast<PlayPage*>(&c) != nullptr)
        row.type = "PlayPage";
    else if (dynamic_cast<FxPage*>(&c) != nullptr)
        row.type = "FxPage";
    else if (dynamic_cast<SettingsPage*>(&c) != nullptr)
        row.type = "SettingsPage";
    else
        row.type = "Component";
    rows.push_back(row);
    if (descend)
        for (auto* child : c.getChildren())
            dumpInto(*child, content, rows);
}

// Every component below root, depth first, with bounds relative to the
// editor's content (root itself is not listed).
inline std::vector<LayoutRow> dumpLayout(NuboEditor& editor, juce::Component& root)
{
    std::vector<LayoutRow> rows;
    for (auto* child : root.getChildren())
        dumpInto(*child, editor.content, rows);
    return rows;
}

inline std::vector<LayoutRow> dumpLayout(NuboEditor& editor)
{
    return dumpLayout(editor, editor.content);
}

// The rows of one type and text (the first item's text for choice buttons),
// and parameter when one is given.
inline std::vector<LayoutRow> findRows(const std::vector<LayoutRow>& rows, const std::string& type,
                                       const std::string& text, const std::string& parameter = {})
{
    std::vector<LayoutRow> found;
    for (const auto& r : rows)
        if (r.type == type && r.text == text && (parameter.empty() || r.parameter == parameter))
            found.push_back(r);
    return found;
}

// The questions open over the layer that root's questions open in (root: a
// browser, or the editor's content), bottom to top.
inline std::vector<EditorQuestion*> openAlerts(juce::Component& root)
{
    return openQuestionsIn(questionLayerFor(root));
}

// The message of a question as it shows it (its title is its name).
inline juce::String alertMessage(EditorQuestion& question)
{
    return question.getShownMessage();
}

// Waits for a question over root's layer and answers the newest one with a
// click on the named button; true once that question has closed.
inline bool answerAlert(juce::Component& root, const juce::String& buttonName)
{
    if (!pumpUntil([&] { return !openAlerts(root).empty(); }, 2000))
        return false;
    juce::Component::SafePointer<EditorQuestion> question(openAlerts(root).back());
    juce::TextButton* button = nullptr;
    for (auto* child : question->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == buttonName)
            button = b;
    if (button == nullptr)
        return false;
    button->triggerClick();
    return pumpUntil([&] { return question == nullptr; }, 2000);
}

// The number of windows on the desktop, and whether one of them is a framework alert.
inline int desktopWindows()
{
    return juce::Desktop::getInstance().getNumComponents();
}

inline bool anAlertWindowIsOnTheDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)) != nullptr)
            return true;
    return false;
}

// A fresh processor of the instrument or of the effect.
inline std::unique_ptr<NuboProcessorBase> makeProcessor(bool instrument)
{
    if (instrument)
        return std::make_unique<NuboInstrumentProcessor>();
    return std::make_unique<NuboFxProcessor>();
}
} // namespace editortest
