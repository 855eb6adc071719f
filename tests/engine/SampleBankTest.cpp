#include "SampleBank.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// One sample record, written field by field as the bank stores it.
struct Record
{
    std::string name = "pad";
    uint32_t rate = 22050;
    uint32_t rootKey = 60;  // written as one byte
    uint8_t reserved = 0;
    int32_t fineTune = 0;
    int32_t loopStart = -1;
    uint32_t blockCount = 2;
    int blocksStored = -1;  // blocks actually written; -1 = blockCount
};

void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

Bytes bank(const std::vector<Record>& records, int64_t declaredCount = -1, uint32_t version = 1, const char* magic = "NUVO")
{
    Bytes b(magic, magic + 4);
    put32(b, version);
    put32(b, declaredCount < 0 ? uint32_t(records.size()) : uint32_t(declaredCount));
    uint8_t fill = 1;
    for (const Record& r : records)
    {
        put16(b, uint32_t(r.name.size()));
        b.insert(b.end(), r.name.begin(), r.name.end());
        put32(b, r.rate);
        b.push_back(uint8_t(r.rootKey));
        b.push_back(r.reserved);
        put32(b, uint32_t(r.fineTune));
        put32(b, uint32_t(r.loopStart));
        put32(b, r.blockCount);
        const int stored = r.blocksStored < 0 ? int(r.blockCount) : r.blocksStored;
        for (int i = 0; i < stored * 16; ++i)
            b.push_back(fill++);
    }
    return b;
}

// Parses a copy held in a buffer of exactly the given size, so that any read
// past the end is caught by the address sanitizer rather than landing in
// spare vector capacity.
struct ExactCopy
{
    explicit ExactCopy(const Bytes& b, size_t n) : data(new uint8_t[n > 0 ? n : 1]), size(n)
    {
        if (n > 0)
            std::memcpy(data.get(), b.data(), n);
    }
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};
}  // namespace

TEST(SampleBank, ReadsEntriesInPlace)
{
    Record a;
    a.name = "bell";
    a.rate = 32000;
    a.rootKey = 72;
    a.reserved = 0xA5;  // never read: any value is fine
    a.fineTune = -7732;
    a.loopStart = 2;
    a.blockCount = 3;
    Record b;
    b.name = "";
    b.rate = 1000;
    b.rootKey = 0;
    b.fineTune = 2147483647;
    b.loopStart = -1;
    b.blockCount = 1;
    Bytes bytes = bank({ a, b });
    const size_t recordEnd = bytes.size();
    bytes.insert(bytes.end(), { 'j', 'u', 'n', 'k' });  // trailing bytes are ignored

    SampleBank sb;
    ASSERT_TRUE(sb.parse(bytes.data(), bytes.size()));
    ASSERT_EQ(sb.getNumSamples(), 2);

    const SampleInfo* s0 = sb.getSample(0);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->name, "bell");
    EXPECT_EQ(s0->sampleRate, 32000u);
    EXPECT_EQ(s0->rootKey, 72);
    EXPECT_FLOAT_EQ(s0->fineTuneCents, -7.732f);
    EXPECT_EQ(s0->blockCount, 3);
    EXPECT_EQ(s0->loopStartBlock, 2);
    // The blocks are the bank's own bytes, not a copy: header at 12, then
    // 2 + 4 name bytes and 18 bytes of fixed fields.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s0->blocks), bytes.data() + 12 + 2 + 4 + 18);

    const SampleInfo* s1 = sb.getSample(1);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->name, "");
    EXPECT_EQ(s1->sampleRate, 1000u);
    EXPECT_EQ(s1->rootKey, 0);
    EXPECT_FLOAT_EQ(s1->fineTuneCents, 2147483.647f);
    EXPECT_EQ(s1->blockCount, 1);
    EXPECT_EQ(s1->loopStartBlock, -1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s1->blocks + 1), bytes.data() + recordEnd);

    EXPECT_EQ(sb.getSample(-1), nullptr);
    EXPECT_EQ(sb.getSample(2), nullptr);
}

TEST(SampleBank, HeaderRules)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool ok;
        int entries;
    };
    const Bytes good = bank({ Record {} });
    auto withByte = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    const Case cases[] = {
        { "valid", good, true, 1 },
        { "empty bank", bank({}), true, 0 },
        { "magic byte 0", withByte(0, 'n'), false, 0 },
        { "magic byte 1", withByte(1, 'V'), false, 0 },
        { "magic byte 2", withByte(2, 'W'), false, 0 },
        { "magic byte 3", withByte(3, 0), false, 0 },
        { "version 0", bank({ Record {} }, -1, 0), false, 0 },
        { "version 2", bank({ Record {} }, -1, 2), false, 0 },
        { "version 2^24 + 1", bank({ Record {} }, -1, 0x01000001), false, 0 },
        { "no bytes", {}, false, 0 },
        { "magic only", Bytes { 'N', 'U', 'V', 'O' }, false, 0 },
        // The count is not trusted: a huge count over one record fails at the
        // first missing record and reserves nothing for the rest.
        { "count beyond records", bank({ Record {}, Record {} }, 0x7FFFFFFF), false, 2 },
        { "count 2^32 - 1", bank({ Record {} }, 0xFFFFFFFF), false, 1 },
        { "count below records", bank({ Record {}, Record {} }, 1), true, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ExactCopy copy(c.bytes, c.bytes.size());
        SampleBank sb;
        EXPECT_EQ(sb.parse(copy.data.get(), copy.size), c.ok);
        EXPECT_EQ(sb.getNumSamples(), c.entries);
    }

    SampleBank sb;
    EXPECT_FALSE(sb.parse(nullptr, 100));
}

TEST(SampleBank, RecordFieldBoundaries)
{
    struct Case
    {
        const char* what;
        Record record;
        bool ok;
    };
    auto rec = [](auto change) {
        Record r;
        r.blockCount = 4;
        change(r);
        return r;
    };
    const Case cases[] = {
        { "rate 999", rec([](Record& r) { r.rate = 999; }), false },
        { "rate 1000", rec([](Record& r) { r.rate = 1000; }), true },
        { "rate 176400", rec([](Record& r) { r.rate = 176400; }), true },
        { "rate 176401", rec([](Record& r) { r.rate = 176401; }), false },
        { "rate 2^32 - 1", rec([](Record& r) { r.rate = 0xFFFFFFFFu; }), false },
        { "root key 127", rec([](Record& r) { r.rootKey = 127; }), true },
        { "root key 128", rec([](Record& r) { r.rootKey = 128; }), false },
        { "root key 255", rec([](Record& r) { r.rootKey = 255; }), false },
        { "reserved 255", rec([](Record& r) { r.reserved = 255; }), true },
        { "fine tune min", rec([](Record& r) { r.fineTune = INT32_MIN; }), true },
        { "block count 0", rec([](Record& r) { r.blockCount = 0; r.loopStart = -1; }), false },
        { "loop start -1", rec([](Record& r) { r.loopStart = -1; }), true },
        { "loop start -2", rec([](Record& r) { r.loopStart = -2; }), false },
        { "loop start min", rec([](Record& r) { r.loopStart = INT32_MIN; }), false },
        { "loop start 0", rec([](Record& r) { r.loopStart = 0; }), true },
        { "loop start count - 1", rec([](Record& r) { r.loopStart = 3; }), true },
        { "loop start count", rec([](Record& r) { r.loopStart = 4; }), false },
        { "loop start max", rec([](Record& r) { r.loopStart = INT32_MAX; }), false },
        { "8-bit name", rec([](Record& r) { r.name = std::string("caf\xE9 \x01\x00x", 8); }), true },
        { "name of 65535", rec([](Record& r) { r.name.assign(65535, 'n'); }), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The record under test sits between two good ones: a failure must stop
        // the parse there, keeping only the entry read before it.
        const Bytes bytes = bank({ Record {}, c.record, Record {} });
        const ExactCopy copy(bytes, bytes.size());
        SampleBank sb;
        EXPECT_EQ(sb.parse(copy.data.get(), copy.size), c.ok);
        EXPECT_EQ(sb.getNumSamples(), c.ok ? 3 : 1);
        if (c.ok)
        {
            EXPECT_EQ(sb.findSample(c.record.name), c.record.name == "pad" ? 0 : 1);
        }
    }

    // Blocks that run one byte past the end of the data.
    Bytes oneShort = bank({ Record {}, rec([](Record&) {}) });
    oneShort.pop_back();
    const ExactCopy copy(oneShort, oneShort.size());
    SampleBank sb;
    EXPECT_FALSE(sb.parse(copy.data.get(), copy.size));
    EXPECT_EQ(sb.getNumSamples(), 1);
}

TEST(SampleBank, TruncationAtEveryOffsetFailsCleanly)
{
    Record a;
    a.name = "kick";
    a.blockCount = 2;
    Record b;
    b.name = "snare";
    b.loopStart = 0;
    b.blockCount = 3;
    const Bytes full = bank({ a, b });
    for (size_t n = 0; n < full.size(); ++n)
    {
        const ExactCopy copy(full, n);
        SampleBank sb;
        EXPECT_FALSE(sb.parse(copy.data.get(), copy.size)) << "first " << n << " bytes";
    }
    const ExactCopy copy(full, full.size());
    SampleBank sb;
    EXPECT_TRUE(sb.parse(copy.data.get(), copy.size));
    EXPECT_EQ(sb.getNumSamples(), 2);
}

TEST(SampleBank, HugeBlockCountsCannotPointPastTheData)
{
    // 16 x these counts wraps in 32-bit arithmetic (to 0, 16 and so on), which
    // would let a corrupt record claim blocks far beyond the bank.
    for (uint32_t count : { 0x10000000u, 0x10000001u, 0x10000002u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu })
    {
        SCOPED_TRACE(count);
        Record r;
        r.blockCount = count;
        r.blocksStored = 2;  // 32 bytes actually present
        const Bytes bytes = bank({ r });
        const ExactCopy copy(bytes, bytes.size());
        SampleBank sb;
        EXPECT_FALSE(sb.parse(copy.data.get(), copy.size));
        EXPECT_EQ(sb.getNumSamples(), 0);
    }
}

TEST(SampleBank, FindSampleAndReparse)
{
    auto named = [](const char* n) {
        Record r;
        r.name = n;
        r.blockCount = 1;
        return r;
    };
    const Bytes bytes = bank({ named("Piano"), named("piano"), named("Piano"), named(""), named("Pian") });
    SampleBank sb;
    EXPECT_EQ(sb.findSample("Piano"), -1);  // empty bank
    EXPECT_EQ(sb.findSample(""), -1);
    ASSERT_TRUE(sb.parse(bytes.data(), bytes.size()));

    struct Case
    {
        std::string name;
        int index;
    };
    const Case cases[] = {
        { "Piano", 0 },   // the first of two equal names
        { "piano", 1 },   // case-sensitive
        { "PIANO", -1 },
        { "", 3 },        // an empty name is a name
        { "Pian", 4 },    // same prefix, different length
        { "Piano ", -1 },
        { "Organ", -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sb.findSample(c.name), c.index) << '"' << c.name << '"';

    // A new parse starts from an empty list, whether it succeeds or not.
    const Bytes other = bank({ named("Organ") });
    ASSERT_TRUE(sb.parse(other.data(), other.size()));
    EXPECT_EQ(sb.getNumSamples(), 1);
    EXPECT_EQ(sb.findSample("Organ"), 0);
    EXPECT_EQ(sb.findSample("Piano"), -1);
    const Bytes bad = bank({ named("Organ") }, -1, 2);
    EXPECT_FALSE(sb.parse(bad.data(), bad.size()));
    EXPECT_EQ(sb.getNumSamples(), 0);
    EXPECT_EQ(sb.getSample(0), nullptr);
}
