#pragma once
// Reading files and text that come from outside the module (the per-user
// folder, fetched manifests) so that damaged or hostile bytes can neither hang
// nor crash the host: bounded reads of regular files only, and JSON that is
// checked before JUCE's recursive reader sees it.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

// Reads a regular file of at most `limit` bytes into out. Anything else (a
// folder, a FIFO, a device such as /dev/zero, a longer file, a symbolic link
// to any of these) fails without blocking and leaves out empty. A link to a
// regular file is followed.
bool readRegularFile(const juce::File& file, std::size_t limit, std::string& out);

// The bytes of a file or download as text, the way JUCE reads text: a
// byte-order mark selects UTF-8 or UTF-16; bytes that are not valid UTF-8 are
// taken as Windows-1252.
juce::String textFromBytes(const std::string& bytes);

// True when the bytes, read as textFromBytes reads them, hold a NUL character
// (a zero byte, or a zero unit after a UTF-16 byte-order mark). Such text would
// end at the NUL and hide whatever follows it.
bool holdsNulCharacter(const std::string& bytes);

// True when no array or object in JSON text nests deeper than maxDepth.
// Strings in double and in single quotes are skipped, as JUCE's reader takes both.
bool jsonNestsWithin(const juce::String& text, int maxDepth);

// JUCE's JSON reader, guarded: text nesting deeper than maxDepth gives a void
// var without being parsed. Escaped surrogate pairs ("\ud83c\udfb9", which
// JUCE's writer produces for every character above U+FFFF) are joined into the
// character they encode first, because the reader decodes each half alone.
juce::var parseJsonText(const juce::String& text, int maxDepth);
