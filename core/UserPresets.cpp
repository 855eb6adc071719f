// The user's own presets: where they live, how their files are named, read and
// written. Nothing here is cached; both plug-ins and every instance may touch
// the folder, so each listing reads it afresh and each save replaces one file whole.

#include "NuboLibrary.h"

#include "InputSafety.h"
#include "PresetDocument.h"

#include <algorithm>

namespace
{
// Earlier saves wrote a hidden temporary file beside their target
// (".<name>_temp<hex>.json") and moved it into place. A save that was cut short
// could leave one behind; it is not a preset of its own.
bool isLeftoverOfInterruptedSave(const juce::File& file)
{
    const auto name = file.getFileName();
    return name.startsWithChar('.') && name.contains("_temp");
}

// A save writes a hidden file of a short name of its own beside the target and
// moves it into place. Its name does not grow with the preset's, so any name
// that can be saved at all can be saved through it; it does not end in .json,
// so a leftover of an interrupted save is never listed.
juce::File temporaryFileBeside(const juce::File& target)
{
    return target.getParentDirectory().getNonexistentChildFile(
        ".save_" + juce::String::toHexString(juce::Random().nextInt()), ".tmp", false);
}

// Whether two paths in the user preset folder name one file: the same path, or
// (where file names match without regard to case, or through a hard link) the
// same file on disk under another spelling.
bool isSameFile(const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    return a.getParentDirectory() == b.getParentDirectory() && a.existsAsFile() && b.existsAsFile()
           && a.getFileIdentifier() != 0 && a.getFileIdentifier() == b.getFileIdentifier();
}

// The JSON reader descends once per nested array or object, so a damaged or
// hostile file of a few hundred thousand "[" would exhaust the message thread's
// stack while the browser lists presets. A preset document nests five deep;
// text that nests deeper than this is no preset and is not handed to the reader.
constexpr int maxDocumentNesting = 64;

// A preset document is a few kilobytes. The listing runs while a host restores a
// project, so a huge file (or a FIFO or a device named *.json) must not stall or
// exhaust it: such files are no presets.
constexpr std::size_t maxPresetFileBytes = 1024 * 1024;

// Every line feed becomes CR LF; those already preceded by CR stay as they are.
juce::String withCrLfLineEnds(const juce::String& text)
{
    juce::String result;
    result.preallocateBytes(text.getNumBytesAsUTF8() + 64);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\n' && previous != '\r')
            result << '\r';
        result << juce::String::charToString(c);
        previous = c;
    }
    return result;
}
} // namespace

juce::String presetFileName(const juce::String& presetName)
{
    juce::String kept;
    for (auto p = presetName.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '
                             || c == '-' || c == '_' || c == '(' || c == ')';
        if (allowed)
            kept << juce::String::charToString(c);
    }
    kept = kept.trim();
    return (kept.isEmpty() ? juce::String("Preset") : kept) + ".json";
}

juce::File NuboLibrary::userPresetFolder() const
{
    const auto appData = userAppDataDirectory();
    // An unknown application-data folder must not turn into a folder at the
    // root of the file system.
    if (appData == juce::File())
        return {};
    return appData.getChildFile("Chirpwell").getChildFile("Presets").getChildFile(isInstrument ? "Instrument" : "FX");
}

std::vector<Preset> NuboLibrary::loadUserPresets() const
{
    std::vector<Preset> presets;
    const auto folder = userPresetFolder();
    if (folder == juce::File() || !folder.isDirectory())
        return presets;

    const SampleBank* bank = bankLoaded ? &sampleBank : nullptr;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.json"))
    {
        if (isLeftoverOfInterruptedSave(file))
            continue;

        std::string bytes;
        if (!readRegularFile(file, maxPresetFileBytes, bytes))
            continue;

        Preset preset;
        juce::String error;
        if (!parsePreset(parseJsonText(textFromBytes(bytes), maxDocumentNesting), isInstrument, bank, preset, error))
            continue;
        // The instrument plays a user preset through its factory base, so one
        // whose base is gone has nothing to play.
        if (isInstrument && findPreset(preset.base) == nullptr)
            continue;

        // A name is drawn in the browser's screen box and list on every paint;
        // one longer than the name field takes is cut to that length.
        if (preset.name.length() > maxPresetNameLength)
            preset.name = preset.name.substring(0, maxPresetNameLength);
        preset.isUser = true;
        preset.sourceFile = file;
        presets.push_back(std::move(preset));
    }

    std::stable_sort(presets.begin(), presets.end(),
                     [](const Preset& a, const Preset& b) { return a.name.compareNatural(b.name) < 0; });
    return presets;
}

juce::File NuboLibrary::userPresetFileFor(const juce::String& presetName) const
{
    const auto folder = userPresetFolder();
    if (folder == juce::File())
        return {};
    return folder.getChildFile(presetFileName(presetName));
}

bool NuboLibrary::saveWouldReplaceOtherPreset(const juce::String& presetName, const juce::File& ownFile,
                                              juce::String& otherName) const
{
    otherName = {};
    const auto file = userPresetFileFor(presetName);
    if (file == juce::File() || !file.existsAsFile())
        return false;

    // Only the name is wanted here, but the file is read with the same guards
    // as the listing: a file that is no readable preset holds no name.
    std::string bytes;
    const auto document = readRegularFile(file, maxPresetFileBytes, bytes)
                              ? parseJsonText(textFromBytes(bytes), maxDocumentNesting)
                              : juce::var();
    const auto stored = document.getProperty("name", juce::var());
    if (stored.isString())
        otherName = stored.toString();
    // Saving the loaded preset again under its own name updates it; every
    // other file, whatever preset it holds, is only replaced after asking.
    const bool ownPresetAgain = ownFile != juce::File() && isSameFile(file, ownFile) && stored.isString()
                                && otherName == presetName;
    return !ownPresetAgain;
}

bool NuboLibrary::writeUserPresetFile(const Preset& preset, juce::String& error, bool overwrite,
                                      juce::File* writtenTo) const
{
    const auto folder = userPresetFolder();
    if (folder.getFullPathName().isEmpty() || !folder.exists())
    {
        if (folder.getFullPathName().isEmpty() || folder.createDirectory().failed())
        {
            error = "Couldn't create " + folder.getFullPathName();
            return false;
        }
    }

    const auto file = folder.getChildFile(presetFileName(preset.name));
    juce::String otherName;
    if (!overwrite && saveWouldReplaceOtherPreset(preset.name, preset.sourceFile, otherName))
    {
        error = otherName.isNotEmpty()
                    ? file.getFileName() + " already holds the preset \"" + otherName + "\"."
                    : file.getFileName() + " already exists and holds no preset of this name.";
        return false;
    }

    const auto text = withCrLfLineEnds(juce::JSON::toString(presetToJson(preset), false, 15));
    const auto utf8 = text.toUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();

    // Write beside the target, then move into place: the previous file is never
    // half overwritten. The temporary file is removed whenever the move does not happen.
    juce::TemporaryFile temporary(file, temporaryFileBeside(file));
    bool written = false;
    {
        juce::FileOutputStream stream(temporary.getFile(), 16384);
        if (stream.openedOk())
        {
            const bool accepted = stream.write(utf8.getAddress(), numBytes);
            stream.flush();
            // The stream reports a failed system write, but not a short one (a
            // full disk can take part of the buffer), so the size on disk must
            // match too.
            written = accepted && stream.getStatus().wasOk()
                      && temporary.getFile().getSize() == static_cast<juce::int64>(numBytes);
        }
    }

    if (!written || !temporary.overwriteTargetFileWithTemporary())
    {
        error = "Couldn't write " + file.getFullPathName();
        return false;
    }
    if (writtenTo != nullptr)
        *writtenTo = file;
    return true;
}
