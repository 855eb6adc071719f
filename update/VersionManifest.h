#pragma once
// The version manifest: a small JSON object naming the latest release, read by
// a strict reader of our own straight from the bytes that were fetched, and the
// comparison of dotted version numbers.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace UpdateCheck
{
// The three members the checker uses, as UTF-8 byte strings.
struct Manifest
{
    std::string version;     // trimmed, never empty in an accepted manifest
    std::string notes;       // unchanged; may hold line breaks
    std::string downloadUrl; // trimmed
};

// Reads exactly one JSON object (after an optional UTF-8 byte-order mark and
// white space) and picks "version", "notes" and "downloadUrl" out of it. Every
// other member is checked for well-formedness and skipped. Values nested deeper
// than maxDepth levels fail the document, so a hostile manifest cannot exhaust
// the worker's stack.
struct ManifestParser
{
    static constexpr int maxDepth = 64;

    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool ok = true;

    // True when the bytes are an acceptable manifest. The manifest is reset
    // first, so after a failure it may hold values read before the error.
    bool parse (const void* bytes, std::size_t numBytes, Manifest& manifest);
    bool parse (std::string_view bytes, Manifest& manifest) { return parse (bytes.data(), bytes.size(), manifest); }

private:
    bool readObject (Manifest& manifest);
    bool readString (std::string& out);
    bool skipValue (int depth);
    void skipWhitespace();
    bool expect (char c);

    bool atEnd() const { return pos >= size; }
    bool fail() { ok = false; return false; }
    bool readHexUnit (unsigned int& unit);
};

struct Version
{
    bool ok = false;
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool prerelease = false;
};

// "1.2.3", "v2", "1.2.3-rc.1+build": at most three numeric parts, a leading
// "v" or "V", a "-" suffix marks a pre-release, a "+" suffix is ignored.
Version parseVersion (std::string_view text);
Version parseVersion (const juce::String& text);
inline Version parseVersion (const std::string& text) { return parseVersion (std::string_view (text)); }
inline Version parseVersion (const char* text) { return parseVersion (std::string_view (text != nullptr ? text : "")); }

// True when remote is a later release than current; false when either did not parse.
bool isNewerVersion (const Version& current, const Version& remote);
} // namespace UpdateCheck
