#include "StateBlob.h"

#include <cstring>

namespace
{
// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF)
// without a zero byte. JUCE's decoder trusts its input: an invalid lead byte
// makes it step over the terminator.
bool isCleanUtf8(const unsigned char* s, size_t n)
{
    size_t i = 0;
    while (i < n)
    {
        const unsigned c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        unsigned value = 0, minimum = 0;
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, value = c & 0x1F, minimum = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, value = c & 0x0F, minimum = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, value = c & 0x07, minimum = 0x10000;
        else
            return false;

        if (n - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned t = s[i + (size_t) k];
            if ((t & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (t & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

// Walks the text the way JUCE's reader would and refuses whatever could make
// that reader recurse without bound, loop or read past the text. It never
// recurses itself.
class StateTextCheck
{
public:
    StateTextCheck(const unsigned char* text, size_t length) : s(text), n(length) {}

    bool accepts()
    {
        skipSpace();
        if (startsWith("<?xml") && !skipPast("?>"))
            return false;
        if (!skipSpaceAndComments())
            return false;
        if (at(0) != '<')
            return false;
        // Whatever follows the root element is never read.
        return element();
    }

private:
    int at(size_t ahead) const { return i + ahead < n ? s[i + ahead] : -1; }

    bool startsWith(const char* t) const
    {
        const auto len = std::strlen(t);
        return n - i >= len && std::memcmp(s + i, t, len) == 0;
    }

    bool skipPast(const char* t)
    {
        const auto len = std::strlen(t);
        for (; n - i >= len; ++i)
            if (std::memcmp(s + i, t, len) == 0)
            {
                i += len;
                return true;
            }
        i = n;
        return false;
    }

    static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar(int c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    bool skipSpace()
    {
        const auto start = i;
        while (isSpace(at(0)))
            ++i;
        return i > start;
    }

    bool skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();
            if (!startsWith("<!--"))
                return true;
            i += 4;
            if (!skipPast("-->"))
                return false;
        }
    }

    bool name()
    {
        const auto start = i;
        while (isNameChar(at(0)))
            ++i;
        return i > start;
    }

    // "&amp;" and its four siblings, or a numeric reference to a character
    // other than NUL and the surrogate halves.
    bool reference()
    {
        for (const char* named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (startsWith(named))
            {
                i += std::strlen(named);
                return true;
            }

        if (!startsWith("&#"))
            return false;
        i += 2;
        const bool hex = at(0) == 'x';
        if (hex)
            ++i;
        long value = 0;
        int digits = 0;
        for (;; ++i)
        {
            const int c = at(0);
            const int digit = juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) (c < 0 ? 0 : c));
            if (c == ';')
                break;
            if (digit < 0 || (!hex && digit > 9) || ++digits > 7)
                return false;
            value = value * (hex ? 16 : 10) + digit;
        }
        ++i;
        return digits > 0 && value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    }

    bool attributeValue()
    {
        const int quote = at(0);
        if (quote != '"' && quote != '\'')
            return false;
        ++i;
        for (;;)
        {
            const int c = at(0);
            if (c < 0 || c == '<')
                return false;
            if (c == quote)
            {
                ++i;
                return true;
            }
            if (c == '&')
            {
                if (!reference())
                    return false;
            }
            else
            {
                ++i;
            }
        }
    }

    // The start tag at i (on its "<"): true with opened set when it ends in ">".
    bool startTag(bool& opened)
    {
        ++i;
        if (!name())
            return false;
        for (;;)
        {
            const bool spaced = skipSpace();
            if (startsWith("/>"))
            {
                i += 2;
                opened = false;
                return true;
            }
            if (at(0) == '>')
            {
                ++i;
                opened = true;
                return true;
            }
            if (!spaced || !name())
                return false;
            skipSpace();
            if (at(0) != '=')
                return false;
            ++i;
            skipSpace();
            if (!attributeValue())
                return false;
        }
    }

    // The root element and everything inside it, with a depth count in place
    // of recursion.
    bool element()
    {
        int depth = 0;
        for (;;)
        {
            // At the "<" of a start tag.
            bool opened = false;
            if (!startTag(opened))
                return false;
            if (opened && ++depth > maxStateNesting)
                return false;
            if (depth == 0)
                return true;

            // Content until the next start tag, or the end of the root.
            for (;;)
            {
                const int c = at(0);
                if (c < 0)
                    return false;
                if (c == '&')
                {
                    if (!reference())
                        return false;
                    continue;
                }
                if (c != '<')
                {
                    ++i;
                    continue;
                }
                if (startsWith("<!--"))
                {
                    i += 4;
                    if (!skipPast("-->"))
                        return false;
                    continue;
                }
                if (startsWith("<![CDATA["))
                {
                    i += 9;
                    if (!skipPast("]]>"))
                        return false;
                    continue;
                }
                if (at(1) == '!' || at(1) == '?')
                    return false;
                if (at(1) == '/')
                {
                    // The reader takes everything up to the next ">" as the end tag.
                    if (!skipPast(">"))
                        return false;
                    if (--depth == 0)
                        return true;
                    continue;
                }
                break; // a child element
            }
        }
    }

    const unsigned char* s;
    size_t n;
    size_t i = 0;
};
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != 0x21324356)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (length <= 0)
        return {};

    const auto* text = bytes + 8;
    size_t n = (size_t) std::min(sizeInBytes - 8, length);

    // A length that runs to the end of the data takes in the terminator: only
    // zero bytes may follow the text.
    if (const void* zero = std::memchr(text, 0, n))
    {
        const auto end = (size_t) (static_cast<const unsigned char*>(zero) - text);
        for (size_t k = end; k < n; ++k)
            if (text[k] != 0)
                return {};
        n = end;
    }

    if (n == 0 || n > (size_t) maxStateTextBytes || !isCleanUtf8(text, n))
        return {};
    if (!StateTextCheck(text, n).accepts())
        return {};

    return juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(text), (int) n));
}
