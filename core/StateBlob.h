#pragma once
// The saved state's outer form: the XML document inside the binary wrapper that
// getStateInformation writes (magic "VC2!", the text's length, the UTF-8 text,
// a zero byte).

#include <juce_core/juce_core.h>

#include <memory>

// Reads the XML document from a state blob, like JUCE's getXmlFromBinary, but
// checks the text before JUCE's reader sees it, so that a damaged or hostile
// blob can neither hang nor crash the host. Null, as for any unreadable state,
// when the blob is 8 bytes or less, lacks the magic, has a length of 0 or with
// its top bit set, or when its text (the length's bytes, or up to the end of the
// data when that comes first):
// - is longer than maxStateTextBytes,
// - is not valid UTF-8, or holds a zero byte that is not part of the trailing terminator,
// - has a processing instruction other than the declaration at its start, or a
//   document type declaration,
// - nests elements deeper than maxStateNesting,
// - or is otherwise no well-formed element in the plain form the plug-in writes
//   (ASCII names, quoted attributes, the five named and the numeric character references).
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes);

// A state is about 1.5 KB of text and nests two deep.
constexpr int maxStateTextBytes = 64 * 1024;
constexpr int maxStateNesting = 16;
