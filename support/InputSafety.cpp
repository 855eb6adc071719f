/*
 * Reads outside files with a size cap and screens JSON text before JUCE parses it. readRegularFile
 * fills the caller's string or leaves it empty on any failure. textFromBytes and holdsNulCharacter
 * judge those bytes. parseJsonText first runs jsonNestsWithin, then rewrites escaped surrogate
 * pairs and hands the text to juce::JSON::parse. Both text scanners track the same quote state, so
 * brackets and escapes inside strings are ignored.
 */
#include "InputSafety.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

bool readRegularFile(const juce::File& file, std::size_t limit, std::string& out)
{
    out.clear();

    // An empty path names no file, so it fails before any open is tried.
    if (file.getFullPathName().isEmpty())
        return false;

#if JUCE_WINDOWS
    // This size check is only a first gate; the read loop checks again, because the file can grow
    // after it.
    if (!file.existsAsFile() || file.getSize() > (juce::int64) limit)
        return false;

    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return false;

    char buffer[4096];
    for (;;)
    {
        const int n = in.read(buffer, (int) sizeof(buffer));
        if (n <= 0)
            break;
        out.append(buffer, (std::size_t) n);
        if (out.size() > limit)
        {
            out.clear();
            return false;
        }
    }
    return true;
#else
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO;
    // the type is then checked on the opened descriptor, so a file swapped in
    // between cannot slip past.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    bool good = false;
    struct stat info {};

    // Type and size come from the opened descriptor. A file of exactly limit bytes passes; one
    // byte more fails.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (std::size_t) info.st_size <= limit)
    {
        char buffer[4096];
        good = true;

        for (;;)
        {
            const auto n = ::read(fd, buffer, sizeof(buffer));

            // A read cut short by a signal is retried rather than taken as an error.
            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                good = false;
                break;
            }

            if (n == 0)
                break;

            out.append(buffer, (std::size_t) n);

            if (out.size() > limit) // the file grew while we read it
            {
                good = false;
                break;
            }
        }
    }

    ::close(fd);

    // On any failure the caller sees an empty string, never a partial read.
    if (!good)
        out.clear();

    return good;
#endif
}

juce::String textFromBytes(const std::string& bytes)
{
    return juce::String::createStringFromData(bytes.data(), (int) bytes.size());
}

bool holdsNulCharacter(const std::string& bytes)
{
    const auto size = bytes.size();
    const auto byte = [&](std::size_t i) { return (unsigned char) bytes[i]; };
    // Only a leading FE FF or FF FE mark switches to checking two-byte units; otherwise any zero
    // byte counts.
    const bool utf16 = size >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE));

    if (!utf16)
        return bytes.find('\0') != std::string::npos;

    // Units are checked in pairs after the mark, and a trailing odd byte is not examined: FF FE 41
    // 00 00 gives false.
    for (std::size_t i = 2; i + 1 < size; i += 2)
        if (byte(i) == 0 && byte(i + 1) == 0)
            return true;
    return false;
}

bool jsonNestsWithin(const juce::String& text, int maxDepth)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            // An escape skips the next character, so \" inside a string neither closes it nor
            // counts as a quote.
            if (c == '\\' && !p.isEmpty())
                p.getAndAdvance();
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            // With maxDepth 2, the text "[[[" fails on the third bracket.
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            // A closing bracket at the top level ends the reader with an error,
            // so it can never make room for more nesting.
            --depth;
        }
    }
    return true;
}

namespace
{
// The value of the four hex digits after "\u" at p, or -1.
int escapedUnit(juce::String::CharPointerType p)
{
    // The four digits are read only after the backslash and u match; any non-hex character among
    // them, the terminator included, gives -1.
    if (*p != '\\' || p[1] != 'u')
        return -1;
    int value = 0;
    for (int i = 2; i < 6; ++i)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Inside strings, every "\uD8xx\uDCxx" pair becomes the character it encodes;
// everything else, lone halves included, stays as it was.
juce::String joinEscapedSurrogatePairs(const juce::String& text)
{
    if (!text.contains("\\u"))
        return text;

    juce::String result;
    result.preallocateBytes(text.getNumBytesAsUTF8());
    juce::juce_wchar quote = 0;
    auto p = text.getCharPointer();
    auto runStart = p;

    while (!p.isEmpty())
    {
        if (quote != 0 && *p == '\\')
        {
            const int high = escapedUnit(p);
            if (high >= 0xD800 && high <= 0xDBFF)
            {
                // The low half must come directly after the high one, as the next six characters.
                const int low = escapedUnit(p + 6);
                if (low >= 0xDC00 && low <= 0xDFFF)
                {
                    result.appendCharPointer(runStart, p);
                    result += juce::String::charToString(
                        (juce::juce_wchar) (0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)));
                    p += 12;
                    runStart = p;
                    continue;
                }
            }
            // Any other escape is stepped over whole, so an escaped quote does not end the string.
            ++p;
            if (!p.isEmpty())
                ++p;
            continue;
        }

        const auto c = *p;
        if (quote != 0 && c == quote)
            quote = 0;
        else if (quote == 0 && (c == '"' || c == '\''))
            quote = c;
        ++p;
    }

    // The unchanged run since the last joined pair is copied in one piece.
    result.appendCharPointer(runStart, p);
    return result;
}
} // namespace

juce::var parseJsonText(const juce::String& text, int maxDepth)
{
    // The depth check runs on the raw text, so deep input is rejected before the rewritten copy is
    // built.
    if (!jsonNestsWithin(text, maxDepth))
        return {};
    return juce::JSON::parse(joinEscapedSurrogatePairs(text));
}
