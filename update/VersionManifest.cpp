/*
 * Reads the version manifest with a strict, bounded JSON reader and compares versions.
 * ManifestParser moves a cursor over a byte buffer and demands one top-level object holding a
 * non-empty version string. It keeps only the string values of version, notes and downloadUrl, and
 * steps over every other value under a depth limit; any syntax error rejects the whole manifest.
 * parseVersion turns text like v1.2.3-rc into numbers and a prerelease flag, and isNewerVersion
 * orders two such results.
 */
#include "VersionManifest.h"

namespace UpdateCheck
{
namespace
{
// The C locale's white space: blank, tab, line feed, vertical tab, form feed, carriage return.
bool isBlank (unsigned char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0d);
}

bool isDigit (unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Strips C-locale blanks from both ends without copying; an all-blank view becomes empty.
std::string_view trimmed (std::string_view s)
{
    while (! s.empty() && isBlank ((unsigned char) s.front()))
        s.remove_prefix (1);
    while (! s.empty() && isBlank ((unsigned char) s.back()))
        s.remove_suffix (1);
    return s;
}

// Encodes one code point in one to four bytes; for example 0xE9 is below 0x800, so it becomes 0xC3
// 0xA9.
void appendUtf8 (std::string& out, unsigned int codePoint)
{
    if (codePoint < 0x80)
    {
        out += (char) codePoint;
    }
    else if (codePoint < 0x800)
    {
        out += (char) (0xc0 | (codePoint >> 6));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint <= 0xffff)
    {
        out += (char) (0xe0 | (codePoint >> 12));
        out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (codePoint >> 18));
        out += (char) (0x80 | ((codePoint >> 12) & 0x3f));
        out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
}
} // namespace

//==============================================================================
bool ManifestParser::parse (const void* bytes, std::size_t numBytes, Manifest& manifest)
{
    // Each call resets the manifest and cursor, so no field from an earlier call survives into
    // this one.
    manifest = Manifest {};
    data = static_cast<const unsigned char*> (bytes);
    // A null buffer is read as empty, so the parse fails at the opening brace.
    size = data != nullptr ? numBytes : 0;
    pos = 0;
    ok = true;

    if (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        pos = 3;

    return readObject (manifest);
}

bool ManifestParser::readObject (Manifest& manifest)
{
    skipWhitespace();

    if (atEnd() || data[pos] != '{')
        return fail();

    ++pos;
    skipWhitespace();

    if (! atEnd() && data[pos] == '}')
        return fail(); // an empty object names no version

    bool versionSeen = false;

    for (;;)
    {
        std::string name;
        // Member names go through the same string reader, so an escaped name is decoded before it
        // is compared.
        if (! readString (name))
            return false;

        if (! expect (':'))
            return false;

        ++pos;
        skipWhitespace();

        // A wanted key whose value is not a string, such as "version": 1, is skipped like an
        // unknown key and leaves that field unset.
        const bool wanted = name == "version" || name == "notes" || name == "downloadUrl";

        if (wanted && ! atEnd() && data[pos] == '"')
        {
            std::string value;
            if (! readString (value))
                return false;

            if (name == "version")
            {
                manifest.version = std::string (trimmed (value));
                // A later duplicate key overwrites the earlier value and its flag, so a final
                // blank version rejects the manifest.
                versionSeen = ! manifest.version.empty();
            }
            else if (name == "notes")
            {
                manifest.notes = std::move (value);
            }
            else
            {
                manifest.downloadUrl = std::string (trimmed (value));
            }
        }
        else if (! skipValue (2))
        {
            return false;
        }

        skipWhitespace();

        if (atEnd() || (data[pos] != ',' && data[pos] != '}'))
            return fail();

        if (data[pos] == '}')
        {
            ++pos;
            skipWhitespace();
            // Only blanks may follow the closing brace; {"version":"1"} x is rejected because the
            // cursor stops before the x.
            return ok && versionSeen && pos == size;
        }

        // After a comma another member must follow, so a trailing comma before the brace fails in
        // readString.
        ++pos; // ','
    }
}

bool ManifestParser::readHexUnit (unsigned int& unit)
{
    if (size - pos < 4)
        return fail();

    unit = 0;

    for (int i = 0; i < 4; ++i)
    {
        const auto c = data[pos++];
        unsigned int digit;

        if (c >= '0' && c <= '9')
            digit = (unsigned int) (c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = (unsigned int) (c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = (unsigned int) (c - 'A' + 10);
        else
            return fail();

        // Digits fold in most significant first: 00e9 gives 0xE9.
        unit = (unit << 4) | digit;
    }

    return true;
}

bool ManifestParser::readString (std::string& out)
{
    skipWhitespace();

    if (atEnd() || data[pos] != '"')
        return fail();

    ++pos;
    out.clear();

    for (;;)
    {
        if (atEnd())
            return fail();

        const auto c = data[pos++];

        if (c == '"')
            return true;

        if (c < 0x20)
            return fail(); // raw control characters must be escaped

        if (c != '\\')
        {
            // Bytes from 0x80 up are copied as they are, so the result is valid UTF-8 only when
            // the input was.
            out += (char) c;
            continue;
        }

        if (atEnd())
            return fail();

        switch (data[pos++])
        {
            case '"':  out += '"'; break;
            case '/':  out += '/'; break;
            case '\\': out += '\\'; break;
            case 'b':  out += '\b'; break;
            case 'f':  out += '\f'; break;
            case 'n':  out += '\n'; break;
            case 'r':  out += '\r'; break;
            case 't':  out += '\t'; break;

            case 'u':
            {
                unsigned int unit = 0;
                if (! readHexUnit (unit))
                    return false;

                if (unit >= 0xdc00 && unit <= 0xdfff)
                    return fail(); // a low surrogate on its own

                if (unit >= 0xd800 && unit <= 0xdbff)
                {
                    if (size - pos < 2 || data[pos] != '\\' || data[pos + 1] != 'u')
                        return fail();

                    pos += 2;
                    unsigned int low = 0;
                    if (! readHexUnit (low))
                        return false;

                    if (low < 0xdc00 || low > 0xdfff)
                        return fail();

                    unit = 0x10000 + (((unit - 0xd800) << 10) | (low - 0xdc00));
                }

                appendUtf8 (out, unit);
                break;
            }

            // Any other escape letter, such as \x, is rejected.
            default:
                return fail();
        }
    }
}

// Checks and steps over one JSON value without keeping it, recursing with depth + 1 so that
// nesting beyond maxDepth fails.
bool ManifestParser::skipValue (int depth)
{
    skipWhitespace();

    if (atEnd())
        return fail();

    const auto c = data[pos];

    if (c == '"')
    {
        std::string dropped;
        return readString (dropped);
    }

    if (c == '{' || c == '[')
    {
        if (depth > maxDepth)
            return fail();

        const char close = c == '{' ? '}' : ']';
        ++pos;
        skipWhitespace();

        // An empty container closes at once; otherwise a trailing comma fails, because the next
        // element or name is missing.
        if (! atEnd() && data[pos] == close)
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            if (c == '{')
            {
                std::string name;
                // Objects inside skipped values also need a string name and a colon for each
                // member.
                if (! readString (name) || ! expect (':'))
                    return false;
                ++pos;
            }

            if (! skipValue (depth + 1))
                return false;

            skipWhitespace();

            if (atEnd())
                return fail();

            if (data[pos] == close)
            {
                ++pos;
                return true;
            }

            if (data[pos] != ',')
                return fail();

            ++pos;
        }
    }

    if (c == 't' || c == 'f' || c == 'n')
    {
        const std::string_view word = c == 't' ? "true" : (c == 'f' ? "false" : "null");

        // The literal must be present in full; a buffer ending in tru fails the length check.
        if (size - pos < word.size() || std::string_view ((const char*) data + pos, word.size()) != word)
            return fail();

        pos += word.size();
        return true;
    }

    // Leading zeros such as 007 pass, but a fraction or exponent needs a digit: 1. and 1e both
    // fail.
    if (c == '-' || isDigit (c))
    {
        if (c == '-')
            ++pos;

        auto digits = [this]
        {
            std::size_t n = 0;
            while (! atEnd() && isDigit (data[pos]))
            {
                ++pos;
                ++n;
            }
            return n;
        };

        if (digits() == 0)
            return fail();

        if (! atEnd() && data[pos] == '.')
        {
            ++pos;
            if (digits() == 0)
                return fail();
        }

        if (! atEnd() && (data[pos] == 'e' || data[pos] == 'E'))
        {
            ++pos;
            if (! atEnd() && (data[pos] == '+' || data[pos] == '-'))
                ++pos;
            if (digits() == 0)
                return fail();
        }

        return true;
    }

    return fail();
}

void ManifestParser::skipWhitespace()
{
    while (! atEnd() && isBlank (data[pos]))
        ++pos;
}

bool ManifestParser::expect (char c)
{
    skipWhitespace();

    // The character is left in place; callers step past it themselves.
    if (atEnd() || data[pos] != (unsigned char) c)
        return fail();

    return true;
}

//==============================================================================
Version parseVersion (std::string_view text)
{
    // For " v1.2.3-beta " the blanks and the v go, the suffix marks a prerelease and the core is
    // 1.2.3.
    text = trimmed (text);

    if (! text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix (1);

    Version version;
    std::string_view core = text;

    // Everything from the first - or + is ignored apart from the flag: 1.2+build is a release,
    // 1.2-rc.1 a prerelease.
    if (const auto suffix = text.find_first_of ("-+"); suffix != std::string_view::npos)
    {
        core = text.substr (0, suffix);
        version.prerelease = text[suffix] == '-';
    }

    // A suffix with no numbers before it, like -beta, gives a version that is not ok.
    if (core.empty())
        return {};

    // Missing parts stay 0, so 2 and 2.0.0 parse alike.
    int parts[3] = { 0, 0, 0 };
    int numParts = 0;

    for (;;)
    {
        const auto dot = core.find ('.');
        const auto part = core.substr (0, dot);

        // An empty part (1..2 or 1.) or a fourth part fails.
        if (part.empty() || numParts == 3)
            return {};

        int value = 0;

        for (const char ch : part)
        {
            // Checking before each multiply caps a part at 10000009, so the int never overflows.
            if (! isDigit ((unsigned char) ch) || value > 1000000)
                return {};

            value = value * 10 + (ch - '0');
        }

        parts[numParts++] = value;

        if (dot == std::string_view::npos)
            break;

        core.remove_prefix (dot + 1);
    }

    version.ok = true;
    version.major = parts[0];
    version.minor = parts[1];
    version.patch = parts[2];
    return version;
}

Version parseVersion (const juce::String& text)
{
    // The string view ends at the first NUL in the UTF-8 text.
    return parseVersion (std::string_view (text.toRawUTF8()));
}

// If either side is not a valid version, no update is reported.
bool isNewerVersion (const Version& current, const Version& remote)
{
    if (! current.ok || ! remote.ok)
        return false;

    if (current.major != remote.major)
        return current.major < remote.major;

    if (current.minor != remote.minor)
        return current.minor < remote.minor;

    if (current.patch != remote.patch)
        return current.patch < remote.patch;

    // With equal numbers only a release beats a prerelease: current 1.2.0-rc and remote 1.2.0 is
    // newer, and the reverse is not.
    return current.prerelease && ! remote.prerelease;
}
} // namespace UpdateCheck
