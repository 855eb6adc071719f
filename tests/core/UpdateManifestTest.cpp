// The strict version-manifest reader and version comparison.
#include "VersionManifest.h"

#include <gtest/gtest.h>

#include <string>

using UpdateCheck::Manifest;
using UpdateCheck::ManifestParser;
using UpdateCheck::Version;

namespace
{
// Builds a fresh ManifestParser on each call, so no parser state carries from one case into the
// next; the manifest is filled by the parser and the result is passed straight back.
bool parseManifest (const std::string& text, Manifest& manifest)
{
    ManifestParser parser;
    return parser.parse (text, manifest);
}

// Wraps inner in the given number of array brackets on each side; nested (3, "1") gives "[[[1]]]",
// and nested (2, "") gives "[[]]".
std::string nested (int levels, const std::string& inner)
{
    // The count is cast to std::size_t because that is what the std::string fill constructor
    // takes.
    return std::string ((std::size_t) levels, '[') + inner + std::string ((std::size_t) levels, ']');
}
} // namespace

//==============================================================================
struct AcceptedManifest
{
    // Shown by SCOPED_TRACE so a failing row can be told apart from the others.
    const char* label;
    std::string text;
    // Expected fields after parsing: version and downloadUrl are compared trimmed, while notes
    // keep their blanks and line breaks as read.
    std::string version;
    std::string notes;
    std::string downloadUrl;
};

// Each document must parse, and all three fields must match exactly, including empty strings for
// members that were absent, skipped or not strings.
TEST (UpdateManifest, AcceptsValidDocuments)
{
    // In the last row the outer object plus maxDepth - 1 arrays opens maxDepth containers in all;
    // the matching reject row adds one more to show where the limit lies.
    const AcceptedManifest cases[] = {
        { "minimal", R"({"version":"1.2.3"})", "1.2.3", "", "" },
        { "all three, trimmed where stored trimmed",
          "{ \"version\" : \"  2.0.0 \\t\", \"notes\": \"  Line one\\r\\nLine two  \", \"downloadUrl\": \" https://dl.example/x \" }",
          "2.0.0", "  Line one\r\nLine two  ", "https://dl.example/x" },
        { "byte-order mark, blanks and trailing line break",
          "\xEF\xBB\xBF  \n\t{\"version\":\"1.0.0\"}\r\n", "1.0.0", "", "" },
        { "last string value of a repeated name wins",
          R"({"version":"1.0.0","notes":"a","version":"  2.0.0 ","notes":"b"})", "2.0.0", "b", "" },
        { "a non-string value under a wanted name is skipped",
          R"({"version":"1.0.0","notes":5,"downloadUrl":null})", "1.0.0", "", "" },
        { "nested values under other names are skipped",
          R"({"meta":{"a":[1,-2.5e+3,0.0E1,true,false,null,{"b":[]}],"c":{}},"version":"3.1","list":[[], {}, "s"]})",
          "3.1", "", "" },
        { "leading zeros in a skipped number", R"({"n":007,"version":"1"})", "1", "", "" },
        { "simple escapes", R"({"version":"1.0.0","notes":"q\" s\/ b\\ \b\f\n\r\t"})", "1.0.0",
          "q\" s/ b\\ \b\f\n\r\t", "" },
        { "two-byte escape", R"({"version":"1.0.0","notes":"caf\u00e9"})", "1.0.0", "caf\xC3\xA9", "" },
        { "three-byte escape, upper-case hex", R"({"version":"1.0.0","notes":"\u20AC"})", "1.0.0", "\xE2\x82\xAC", "" },
        { "surrogate pair", R"({"version":"1.0.0","notes":"\ud83d\ude00"})", "1.0.0", "\xF0\x9F\x98\x80", "" },
        { "raw bytes above 0x7f pass unchanged", "{\"version\":\"1.0.0\",\"notes\":\"\xC3\xA9\xFF\"}", "1.0.0",
          "\xC3\xA9\xFF", "" },
        { "nesting just inside the limit", "{\"deep\":" + nested (ManifestParser::maxDepth - 1, "1") + ",\"version\":\"1\"}",
          "1", "", "" },
    };

    // Each row is checked against its own fresh Manifest, so one row's fields cannot leak into
    // another's.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Manifest manifest;
        // ASSERT ends the whole test at the first document that fails to parse, so the field
        // checks never run on a failed parse.
        ASSERT_TRUE (parseManifest (c.text, manifest));
        EXPECT_EQ (manifest.version, c.version);
        EXPECT_EQ (manifest.notes, c.notes);
        EXPECT_EQ (manifest.downloadUrl, c.downloadUrl);
    }
}

// Every row must make parse return false; the fields are not checked here, since a failed parse
// may leave partly read values.
TEST (UpdateManifest, RejectsBadDocuments)
{
    // The rows cover the top level, the members that are read, strings, escapes and surrogates,
    // and values that are only skipped; the "hostile nesting" row must come back false like the
    // rest rather than descend 200000 levels.
    const std::pair<const char*, std::string> cases[] = {
        { "empty text", "" },
        { "only white space", " \n " },
        { "empty object", "{}" },
        { "not an object", R"(["version","1.0.0"])" },
        { "no version member", R"({"notes":"x"})" },
        { "version of blanks only", R"({"version":"   "})" },
        { "last version blank", R"({"version":"1.0.0","version":" "})" },
        { "version as a number", R"({"version":1.5})" },
        { "blanks before the byte-order mark", " \xEF\xBB\xBF{\"version\":\"1\"}" },
        { "text after the object", R"({"version":"1"} x)" },
        { "second object after the first", R"({"version":"1"}{})" },
        { "comma before the closing brace", R"({"version":"1",})" },
        { "missing colon", R"({"version" "1"})" },
        { "missing comma", R"({"version":"1" "notes":"x"})" },
        { "unterminated object", R"({"version":"1")" },
        { "unterminated string", R"({"version":"1)" },
        { "unquoted name", R"({version:"1"})" },
        { "raw tab in a value", "{\"version\":\"1\",\"notes\":\"a\tb\"}" },
        { "raw line break in a name", "{\"ver\nsion\":\"1\"}" },
        { "unknown escape letter", R"({"version":"1","notes":"\x41"})" },
        { "backslash at the end", "{\"version\":\"1\",\"notes\":\"\\" },
        { "short unicode escape", R"({"version":"1","notes":"\u12"})" },
        { "non-hex unicode escape", R"({"version":"1","notes":"\u12G4"})" },
        { "lone high surrogate", R"({"version":"1","notes":"\ud83d"})" },
        { "high surrogate then a non-surrogate", R"({"version":"1","notes":"\ud83d\u0041"})" },
        { "lone low surrogate", R"({"version":"1","notes":"\ude00"})" },
        { "bad literal", R"({"x":tru,"version":"1"})" },
        { "literal with trailing letters", R"({"x":nullx,"version":"1"})" },
        { "number without digits", R"({"x":-,"version":"1"})" },
        { "number with an empty fraction", R"({"x":1.,"version":"1"})" },
        { "number with an empty exponent", R"({"x":1e+,"version":"1"})" },
        { "trailing comma in a skipped array", R"({"x":[1,],"version":"1"})" },
        { "trailing comma in a skipped object", R"({"x":{"a":1,},"version":"1"})" },
        { "unknown value", R"({"x":'a',"version":"1"})" },
        { "nesting beyond the limit", "{\"deep\":" + nested (ManifestParser::maxDepth, "1") + ",\"version\":\"1\"}" },
        { "hostile nesting", "{\"deep\":" + nested (200000, "") + ",\"version\":\"1\"}" },
        { "truncated inside skipped array", "{\"version\":\"1\",\"x\":[1," },
    };

    for (const auto& [label, text] : cases)
    {
        SCOPED_TRACE (label);
        Manifest manifest;
        EXPECT_FALSE (parseManifest (text, manifest));
    }
}

// A parse clears the manifest before it reads anything, and a failed parse is reported both
// through its return value and through parser.ok.
TEST (UpdateManifest, ResetsTheManifestAndToleratesNullInput)
{
    // The manifest starts out filled so the checks below can show that parse cleared it.
    Manifest manifest { "old", "old notes", "https://old" };
    ManifestParser parser;
    // A null pointer with a non-zero length is the pointer-and-length overload's edge case: it
    // must fail without reading and still clear all three fields.
    EXPECT_FALSE (parser.parse (nullptr, 10, manifest));
    EXPECT_FALSE (parser.ok);
    EXPECT_TRUE (manifest.version.empty() && manifest.notes.empty() && manifest.downloadUrl.empty());

    // Values read before the error may remain, but never those of an earlier parse.
    EXPECT_FALSE (parser.parse (std::string (R"({"notes":"fresh","version":)"), manifest));
    // The notes member came before the truncated version, so it was stored before the error was
    // found.
    EXPECT_EQ (manifest.notes, "fresh");
    EXPECT_TRUE (manifest.version.empty());
}

//==============================================================================
TEST (UpdateVersion, ParsesVersionTexts)
{
    // A single row: the text, whether it parses, the three components expected and whether a
    // pre-release tag is expected.
    struct Case
    {
        const char* text;
        bool ok;
        int major, minor, patch;
        bool prerelease;
    };

    // The rows show that one leading v or V is allowed, outer white space is dropped, missing
    // minor and patch become 0, a '-' tag sets prerelease, a '+' build suffix alone does not, and
    // leading zeros are read as decimal; 10000009 is accepted while 10000010 is refused, so the
    // component limit lies between them; each refused row expects all zeros.
    const Case cases[] = {
        { "1.2.3", true, 1, 2, 3, false },
        { "v1.2.3", true, 1, 2, 3, false },
        { "V2", true, 2, 0, 0, false },
        { " \t2.1\n", true, 2, 1, 0, false },
        { "0.1.0", true, 0, 1, 0, false },
        { "1.2.3-beta", true, 1, 2, 3, true },
        { "1.2.0+build-7", true, 1, 2, 0, false },
        { "1.2.0-rc.1+build", true, 1, 2, 0, true },
        { "10000001", true, 10000001, 0, 0, false },
        { "10000009.0.1", true, 10000009, 0, 1, false },
        { "007.08", true, 7, 8, 0, false },
        { "12345678", false, 0, 0, 0, false },
        { "10000010", false, 0, 0, 0, false },
        { "1..2", false, 0, 0, 0, false },
        { "1.2.3.4", false, 0, 0, 0, false },
        { "1.2a", false, 0, 0, 0, false },
        { "1.2.", false, 0, 0, 0, false },
        { ".1", false, 0, 0, 0, false },
        { "", false, 0, 0, 0, false },
        { "   ", false, 0, 0, 0, false },
        { "v", false, 0, 0, 0, false },
        { "vv1", false, 0, 0, 0, false },
        { "-beta", false, 0, 0, 0, false },
        { "+1", false, 0, 0, 0, false },
        { "-1.0", false, 0, 0, 0, false },
        { "1.0 beta", false, 0, 0, 0, false },
        { "abc", false, 0, 0, 0, false },
        { "\xC2\xB9.0", false, 0, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("\"") + c.text + "\"");
        // The const char* overload is used here; the juce::String form is checked after the loop.
        const Version v = UpdateCheck::parseVersion (c.text);
        EXPECT_EQ (v.ok, c.ok);
        EXPECT_EQ (v.major, c.major);
        EXPECT_EQ (v.minor, c.minor);
        EXPECT_EQ (v.patch, c.patch);
        EXPECT_EQ (v.prerelease, c.prerelease);
    }

    // The JUCE string form reads the same bytes.
    EXPECT_EQ (UpdateCheck::parseVersion (juce::String ("v3.4.5-rc")).patch, 5);
}

TEST (UpdateVersion, ComparesCurrentWithRemote)
{
    struct Case
    {
        const char* current;
        const char* remote;
        bool newer;
    };

    // The rows show that components compare as numbers, so 0.10.0 is newer than 0.9.9, and a
    // missing patch counts as 0, so "v0.1" equals 0.1.0; a release is newer than a pre-release of
    // the same number, two pre-release tags are not ranked against each other, build suffixes are
    // ignored, and a failed parse on either side gives false.
    const Case cases[] = {
        { "0.1.0", "0.1.1", true },
        { "0.1.0", "0.2.0", true },
        { "0.1.0", "1.0.0", true },
        { "0.1.0", "0.1.0", false },
        { "0.1.0", "v0.1", false },
        { "0.1.0", "0.0.9", false },
        { "1.0.0", "0.9.9", false },
        { "0.9.9", "0.10.0", true },
        { "0.1.0-rc", "0.1.0", true },
        { "0.1.0", "0.1.0-rc", false },
        { "0.1.0-rc", "0.1.0-rc2", false },
        { "0.1.0-rc", "0.1.1-rc", true },
        { "0.1.0+b1", "0.1.0+b2", false },
        { "0.1.0", "letters", false },
        { "junk", "9.9.9", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.current) + " -> " + c.remote);
        // The current version comes first and the remote second; swapping them would turn each
        // true row false.
        EXPECT_EQ (UpdateCheck::isNewerVersion (UpdateCheck::parseVersion (c.current), UpdateCheck::parseVersion (c.remote)),
                   c.newer);
    }
}
