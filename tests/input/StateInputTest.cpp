// Saved states as a host hands them back: damaged or hostile blobs, values that
// are not numbers, repeated attributes, and the host's other calls with values
// no real host should send. Every case ends (no hang), leaves the plug-in
// working and, under the sanitizer build, reads no memory it should not.
#include "InputFixtures.h"
#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "StateBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Appends `piece` `times` times. The reserve keeps the 30,000-level nesting strings from
// regrowing, and a count of zero returns an empty string.
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    out.reserve(piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Each int becomes one char, so zeros in the list stay as real bytes. A string literal passed to
// std::string would stop at its first zero.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += (char) v;
    return out;
}

// Copies exactly b.size() bytes, so zero bytes inside the string and at its end reach the restore
// unchanged.
juce::MemoryBlock rawBlob(const std::string& b) { return juce::MemoryBlock(b.data(), b.size()); }

// Stops at the first NaN or infinity in any channel. A buffer with no channels or no samples
// counts as finite.
bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}

// One block of a steady tone through a processor; true when every sample is finite.
bool processesFinitely(NuboProcessorBase& p, int numSamples = 512)
{
    juce::AudioBuffer<float> buffer(2, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, i, 0.5f * std::sin(0.05f * (float) i));
    juce::MidiBuffer midi;
    // An instrument gets a note-on at sample 0 so a voice actually sounds in this block. The
    // effect is fed only the steady tone written above.
    if (p.isInstrument)
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    p.processBlock(buffer, midi);
    return allFinite(buffer);
}

// Every value in a written state is a finite number.
void expectReadableFiniteState(NuboProcessorBase& p)
{
    // The state is written and then parsed with the same reader a restore uses. A state the
    // plug-in cannot read back therefore fails here, before any of its values are looked at.
    const auto blob = stateOf(p);
    const auto xml = readStateXml(blob.getData(), (int) blob.getSize());
    ASSERT_NE(xml, nullptr) << stateText(blob);
    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE(std::isfinite(child->getStringAttribute("value").getDoubleValue()))
            << child->getStringAttribute("id") << " = " << child->getStringAttribute("value");
}
} // namespace

// ---------------------------------------------------------------------------
// The blob's form

TEST(StateBlobs, FormRulesAndHostileBlobs)
{
    PrivateHome home;
    NuboFxProcessor source;
    // The source holds crushTone at 33 and every target starts at 5. After a restore, 33 means the
    // blob was taken and 5 means it was refused as a whole, with nothing partly applied.
    setPlain(source, "crushTone", 33);
    const auto good = stateOf(source);
    // More than nine bytes means the header (a four-byte tag, then a four-byte length at offset 4)
    // plus at least one byte of text. withLength overwrites that length.
    ASSERT_GT(good.getSize(), 9u);
    const auto xmlText = stateText(good);
    const auto goodText = xmlText.toStdString();

    // Copies the good blob and replaces only the length field. swapIfBigEndian stores it
    // little-endian on any machine, which is how the blobs below are laid out.
    auto withLength = [&](juce::uint32 length)
    {
        juce::MemoryBlock b(good);
        const auto le = juce::ByteOrder::swapIfBigEndian(length);
        std::memcpy((char*) b.getData() + 4, &le, 4);
        return b;
    };
    // Parses the good text, renames its root element and writes it again through JUCE's
    // copyXmlToBinary. Header and length are then whatever JUCE itself writes for the new tag.
    auto retagged = [&](const juce::String& tag)
    {
        auto xml = juce::parseXML(xmlText);
        xml->setTagName(tag);
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary(*xml, b);
        return b;
    };
    // The good text with `insert` placed before its first "<PARAM".
    auto withBeforeFirstParam = [&](const std::string& insert)
    {
        auto text = goodText;
        // Placing the insert before the first parameter element keeps it inside the root, so the
        // blob differs from the good one only by that piece.
        text.insert(text.find("<PARAM"), insert);
        return blobAround(text);
    };
    // The text from the root element onward, which drops whatever precedes it, such as the XML
    // declaration.
    const auto root = goodText.substr(goodText.find("<Pixwick"));
    // `levels` opening and `levels` closing elements in a row. For example, nested(2) inserts
    // "<a><a></a></a>" before the first parameter.
    const auto nested = [&](int levels) { return withBeforeFirstParam(repeated("<a>", levels) + repeated("</a>", levels)); };

    // One blob with its expected outcome. `restores` true expects crushTone 33 afterwards; false
    // expects the target's own 5 to remain.
    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        bool restores;
    };
    // The first five cases must restore and every later one must be refused. In "no magic" the 19
    // bytes include the literal's terminating zero after a length field of 16. "length beyond the
    // data" says 1000 bytes more than exist, and the reader must use what is there. "length with
    // its top bit set" is a value that would be negative as a signed 32-bit number.
    const Case cases[] = {
        { "as written", good, true },
        { "root tag in other letter case", retagged("PIXWICK"), true },
        { "length beyond the data: read to its end", withLength((juce::uint32) good.getSize() + 1000), true },
        { "no declaration, single quotes, comments, line breaks",
          blobAround("<!-- saved -->\r\n" + juce::String(root).replace("\"", "'").replace("/><", "/>\r\n<").toStdString()),
          true },
        { "character references and nesting a few deep", withBeforeFirstParam("<a b=\"&#x1F3B9;&amp;&#10;\"><b><c>&lt;&#65;</c></b></a>"), true },
        { "another root tag", retagged("Pixwicks"), false },
        { "length 0", withLength(0), false },
        { "length with its top bit set", withLength(0x80000010u), false },
        { "eight bytes only", juce::MemoryBlock(good.getData(), 8), false },
        { "no magic", juce::MemoryBlock("XXXX\x10\0\0\0<Pixwick/>", 19), false },
        { "not XML", juce::MemoryBlock("VC2!\x08\0\0\0garbage!", 16), false },
        // A processing instruction followed by text sent JUCE's reader into an endless loop.
        { "processing instruction and text (17-byte reproducer)",
          rawBlob(bytes({ 0x56, 0x43, 0x32, 0x21, 0x09, 0, 0, 0, 0x3C, 0x6B, 0x3E, 0x3C, 0x3F, 0x3F, 0x3E, 0x65, 0 })), false },
        { "well-formed processing instruction inside the root", withBeforeFirstParam("<?a?>b"), false },
        { "processing instruction before the root", blobAround("<?a?>" + root), false },
        // An invalid UTF-8 lead byte before the terminator made JUCE's decoder read past the buffer.
        { "invalid UTF-8 lead byte (13-byte reproducer)",
          rawBlob(bytes({ 0x56, 0x43, 0x32, 0x21, 0x05, 0, 0, 0, 0x3C, 0x6B, 0x3E, 0xFF, 0 })), false },
        { "truncated UTF-8 sequence", withBeforeFirstParam("<a b=\"\xE2\x82\"/>"), false },
        { "overlong UTF-8 form", withBeforeFirstParam("<a b=\"\xC0\xAF\"/>"), false },
        { "UTF-8 surrogate half", withBeforeFirstParam("<a b=\"\xED\xA0\x80\"/>"), false },
        { "zero byte inside the text", blobAround(goodText.substr(0, 20) + std::string(1, '\0') + goodText.substr(20)), false },
        // Some 30,000 nested elements overflowed the reader's stack.
        { "30,000 nested elements", blobAround("<Pixwick>" + repeated("<a>", 30000) + repeated("</a>", 30000) + "</Pixwick>"), false },
        { "5,000 nested elements within the size limit", nested(5000), false },
        { "deeper than the nesting limit", nested(maxStateNesting), false },
        { "text over 64 KiB", withBeforeFirstParam("<a b=\"" + std::string(70000, 'x') + "\"/>"), false },
        { "document type with an entity",
          blobAround("<!DOCTYPE Pixwick [<!ENTITY p \"<PARAM id='crushTone' value='33'/>\">]><Pixwick>&p;</Pixwick>"), false },
        { "unknown entity", withBeforeFirstParam("<a>&p;</a>"), false },
        { "reference to NUL", withBeforeFirstParam("<a b=\"&#0;\"/>"), false },
        { "raw < in an attribute", withBeforeFirstParam("<a b=\"<\"/>"), false },
        { "unquoted attribute", withBeforeFirstParam("<a b=c/>"), false },
        { "unterminated comment", withBeforeFirstParam("<!-- "), false },
        { "root never closed", blobAround(goodText.substr(0, goodText.rfind("</Pixwick>"))), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh target for each case, so one case's restore or refusal cannot affect the next.
        NuboFxProcessor target;
        setPlain(target, "crushTone", 5);
        restore(target, c.blob);
        EXPECT_FLOAT_EQ(plain(target, "crushTone"), c.restores ? 33.0f : 5.0f);
        // Whether the blob was taken or refused, the target must still process a block without
        // producing NaN or infinity.
        EXPECT_TRUE(processesFinitely(target));
        // What the target writes after the attempt must itself be readable and fully finite.
        expectReadableFiniteState(target);
    }
}

TEST(StateBlobs, StatesOfBothPluginsReadBackWhateverThePresetIsCalled)
{
    PrivateHome home;
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        // The same round trip runs once for each plug-in type, through the shared base class.
        std::unique_ptr<NuboProcessorBase> saved;
        if (instrument)
            saved = std::make_unique<NuboInstrumentProcessor>();
        else
            saved = std::make_unique<NuboFxProcessor>();

        // Quotes, markup characters, a tab and a character above U+FFFF in the
        // preset's name all go into the state's "preset" attribute.
        const auto name = juce::String::fromUTF8("Piano \xF0\x9F\x8E\xB9 \"A&B\" <x>\tend");
        juce::String error;
        // saveUserPreset makes the named user preset current, so the state written next carries
        // that name.
        ASSERT_TRUE(saved->saveUserPreset(name, error)) << error;
        const auto blob = stateOf(*saved);
        // The quotes, ampersand and angle brackets in the name must be escaped in the written
        // state, or it would not parse here.
        ASSERT_NE(readStateXml(blob.getData(), (int) blob.getSize()), nullptr) << stateText(blob);

        std::unique_ptr<NuboProcessorBase> restored;
        if (instrument)
            restored = std::make_unique<NuboInstrumentProcessor>();
        else
            restored = std::make_unique<NuboFxProcessor>();
        restore(*restored, blob);
        // The restored preset id is "user:" followed by the name, character for character,
        // including the tab and the character above U+FFFF.
        EXPECT_EQ(restored->getCurrentPreset().id, "user:" + name);
        EXPECT_TRUE(restored->getCurrentPreset().isUser);
    }
}

// ---------------------------------------------------------------------------
// What a restore keeps

TEST(StateParameters, ValuesThatAreNoFiniteNumberAreDropped)
{
    PrivateHome home;
    for (const char* value : { "nan", "NaN", "inf", "-inf", "1e999", "-1e999" })
    {
        SCOPED_TRACE(value);
        NuboFxProcessor fx;
        // Prepared before the restore, so the restored values are applied to a running processor.
        fx.prepareToPlay(48000.0, 512);
        setPlain(fx, "outputGain", -3.0f);
        setPlain(fx, "crushTone", 5.0f);
        // Only outputGain gets the bad value. crushTone's 40 in the same blob shows whether the
        // rest of the state is still taken. "1e999" and "-1e999" overflow to infinities when
        // parsed.
        const auto text = "<Pixwick preset=\"fx.console-room\"><PARAM id=\"outputGain\" value=\"" + std::string(value)
                          + "\"/><PARAM id=\"crushTone\" value=\"40\"/></Pixwick>";
        restore(fx, blobAround(text));
        // The default here is 0, not the -3 set before the restore, so the bad value clears the
        // parameter rather than leaving the old one.
        EXPECT_FLOAT_EQ(plain(fx, "outputGain"), 0.0f) << "the parameter takes its default";
        EXPECT_FLOAT_EQ(plain(fx, "crushTone"), 40.0f) << "the rest of the state is restored";
        EXPECT_TRUE(processesFinitely(fx));
        expectReadableFiniteState(fx);
    }
}

// A host that sets NaN: nothing it hears or saves afterwards is NaN, and once
// the value is repaired the very next block is clean (no gain ramp from NaN).
TEST(StateParameters, HostValuesThatAreNotNumbersNeverReachTheSound)
{
    PrivateHome home;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        std::unique_ptr<NuboProcessorBase> p;
        if (instrument)
            p = std::make_unique<NuboInstrumentProcessor>();
        else
            p = std::make_unique<NuboFxProcessor>();
        p->prepareToPlay(44100.0, 512);
        ASSERT_TRUE(processesFinitely(*p));

        // What JUCE's VST3 wrapper does with a host's value.
        for (auto* parameter : p->getParameters())
            parameter->setValueNotifyingHost(nan);
        // Four blocks in a row, so NaN would have to survive past the first block to show up in
        // the output.
        for (int block = 0; block < 4; ++block)
            EXPECT_TRUE(processesFinitely(*p)) << "block " << block;
        expectReadableFiniteState(*p);

        for (auto* parameter : p->getParameters())
            parameter->setValueNotifyingHost(parameter->getDefaultValue());
        // A 64-sample block is short, so a smoothed move starting from NaN would still be under
        // way and would show up as a non-finite sample.
        EXPECT_TRUE(processesFinitely(*p, 64)) << "the first block after the repair";

        // In both rounds the state goes into a new effect instance, and whatever that instance
        // then writes must be finite.
        NuboFxProcessor fresh;
        restore(fresh, stateOf(*p));
        expectReadableFiniteState(fresh);
    }
}

TEST(StateParameters, OnlyWhatThePluginWritesSurvivesARestore)
{
    PrivateHome home;
    // Holds an extra root attribute, a parameter nested in a foreign element, an unknown id, an
    // extra attribute, a parameter with no value, loose text, a comment and a CDATA section.
    const std::string text = "<Pixwick preset=\"fx.console-room\" extra=\"1\">"
                             "<Junk.1 a=\"b\"><PARAM id=\"crushTone\" value=\"7\"/></Junk.1>"
                             "<PARAM id=\"noSuchParameter\" value=\"1\"/>"
                             "<PARAM id=\"crushTone\" value=\"12\" note=\"x\"/>"
                             "<PARAM id=\"reverbMix\"/>"
                             "loose text<!-- a comment --><![CDATA[ data ]]>"
                             "</Pixwick>";
    NuboFxProcessor fx;
    // reverbMix starts at 80 so that falling back to its default of 25 can be seen.
    setPlain(fx, "reverbMix", 80.0f);
    restore(fx, blobAround(text));
    // 12 comes from the direct child. The 7 nested inside the foreign element is not taken.
    EXPECT_FLOAT_EQ(plain(fx, "crushTone"), 12.0f);
    EXPECT_FLOAT_EQ(plain(fx, "reverbMix"), 25.0f) << "a parameter without a value takes its default";

    const auto written = juce::parseXML(stateText(stateOf(fx)));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->getTagName(), "Pixwick");
    // Only the preset attribute is written back; the extra one from the input is not carried over.
    ASSERT_EQ(written->getNumAttributes(), 1);
    EXPECT_EQ(written->getAttributeName(0), "preset");
    // Fifteen parameter elements, each checked below to name an existing parameter, so the unknown
    // id from the input does not reappear.
    EXPECT_EQ(written->getNumChildElements(), 15);
    for (auto* child : written->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        ASSERT_EQ(child->getNumAttributes(), 2) << child->toString();
        EXPECT_EQ(child->getAttributeName(0), "id");
        EXPECT_EQ(child->getAttributeName(1), "value");
        EXPECT_NE(fx.valueTreeState.getParameter(child->getStringAttribute("id")), nullptr);
    }

    // The same holds when the root's tag came in other letter case.
    NuboFxProcessor other;
    restore(other, blobAround("<PIXWICK preset=\"fx.console-room\"/>"));
    // The root tag is written back in its canonical letter case, whatever case it arrived in.
    EXPECT_TRUE(stateText(stateOf(other)).contains("<Pixwick "));
}

TEST(StateParameters, RepeatedAttributesAndParametersTakeTheFirst)
{
    PrivateHome home;
    // A repeated value attribute, a repeated parameter element, and a repeated id attribute.
    const std::string cases[] = {
        "<Pixwick><PARAM id=\"crushTone\" value=\"10\" value=\"20\"/></Pixwick>",
        "<Pixwick><PARAM id=\"crushTone\" value=\"10\"/><PARAM id=\"crushTone\" value=\"20\"/></Pixwick>",
        "<Pixwick><PARAM id=\"crushTone\" id=\"crushDrive\" value=\"10\"/></Pixwick>",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE(text);
        NuboFxProcessor first;
        restore(first, blobAround(text));
        EXPECT_FLOAT_EQ(plain(first, "crushTone"), 10.0f);
        // In the third case the second id is ignored, so crushDrive keeps its default of 0.
        EXPECT_FLOAT_EQ(plain(first, "crushDrive"), 0.0f);

        // A second restore into an instance that already holds other values,
        // and a round trip through the plug-in's own state, pick the same copy.
        NuboFxProcessor second;
        // Starting from 30 shows that the restore overwrites the value rather than keeping what
        // was there.
        setPlain(second, "crushTone", 30.0f);
        restore(second, blobAround(text));
        EXPECT_FLOAT_EQ(plain(second, "crushTone"), 10.0f);
        NuboFxProcessor third;
        restore(third, stateOf(second));
        EXPECT_FLOAT_EQ(plain(third, "crushTone"), 10.0f);
    }
}

// ---------------------------------------------------------------------------
// Host rates no host should send

TEST(HostRates, RatesThatAreNotFiniteAndPositiveCountAsTheLowest)
{
    PrivateHome home;
    const double rates[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 0.0, -44100.0 };
    // Reference instances prepared at 8000 Hz. A bad rate passes if it yields the same latency as
    // these, meaning it was treated as that rate.
    NuboInstrumentProcessor lowestSynth;
    lowestSynth.prepareToPlay(8000.0, 512);
    NuboFxProcessor lowestFx;
    lowestFx.prepareToPlay(8000.0, 512);

    for (const double rate : rates)
    {
        SCOPED_TRACE(rate);
        NuboInstrumentProcessor synth;
        synth.prepareToPlay(rate, 512);
        EXPECT_EQ(synth.getLatencySamples(), lowestSynth.getLatencySamples());
        EXPECT_TRUE(processesFinitely(synth));
        NuboFxProcessor fx;
        fx.prepareToPlay(rate, 512);
        EXPECT_EQ(fx.getLatencySamples(), lowestFx.getLatencySamples());
        EXPECT_TRUE(processesFinitely(fx));
    }
}

// Samples no host should send: the effect keeps working and sends out only
// finite samples, and once the input is clean again it sounds again.
TEST(HostSamples, NonFiniteInputNeverLeavesTheEffect)
{
    PrivateHome home;
    // 3.0e38 is finite but close to the largest float, so any gain above about 1.13 would overflow
    // it to infinity.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f };
    for (const float value : bad)
    {
        SCOPED_TRACE(value);
        NuboFxProcessor fx;
        setPlain(fx, "crushMacro", 100.0f);
        setPlain(fx, "reverbMix", 50.0f);
        fx.prepareToPlay(48000.0, 512);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        // One bad sample per channel, at different positions, in otherwise silent input.
        buffer.setSample(0, 100, value);
        buffer.setSample(1, 300, value);
        fx.processBlock(buffer, midi);
        EXPECT_TRUE(allFinite(buffer));

        float peak = 0.0f;
        // 200 clean blocks of 512 samples at 48 kHz are about 2.1 s. Only blocks 150 to 199, from
        // about 1.6 s on, count towards the peak.
        for (int block = 0; block < 200; ++block)
        {
            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, 0.5f * std::sin(0.05f * (float) (block * 512 + i)));
            fx.processBlock(buffer, midi);
            ASSERT_TRUE(allFinite(buffer)) << "block " << block;
            if (block >= 150)
                peak = std::max(peak, buffer.getMagnitude(0, 512));
        }
        // The input tone peaks at 0.5, so an output staying at or below 0.05 would mean the effect
        // had gone silent after the bad sample.
        EXPECT_GT(peak, 0.05f) << "the effect sounds again";
    }
}
