#include "SampleBank.h"

#include <climits>
#include <cstring>

namespace
{
// Bounds-checked little-endian reader over the bank bytes. Every read first
// checks that the remaining bytes hold the field, so a truncated or corrupt
// bank fails cleanly instead of reading past the end.
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : pos(data), remaining(size) {}

    size_t bytesLeft() const { return remaining; }
    const uint8_t* position() const { return pos; }

    bool skip(size_t n)
    {
        if (n > remaining)
            return false;
        pos += n;
        remaining -= n;
        return true;
    }

    bool readU8(uint32_t& v)
    {
        if (remaining < 1)
            return false;
        v = pos[0];
        return skip(1);
    }

    bool readU16(uint32_t& v)
    {
        if (remaining < 2)
            return false;
        v = uint32_t(pos[0]) | (uint32_t(pos[1]) << 8);
        return skip(2);
    }

    bool readU32(uint32_t& v)
    {
        if (remaining < 4)
            return false;
        v = uint32_t(pos[0]) | (uint32_t(pos[1]) << 8) | (uint32_t(pos[2]) << 16) | (uint32_t(pos[3]) << 24);
        return skip(4);
    }

    bool readI32(int32_t& v)
    {
        uint32_t u = 0;
        if (!readU32(u))
            return false;
        v = static_cast<int32_t>(u);  // two's complement, well defined since C++20
        return true;
    }

private:
    const uint8_t* pos;
    size_t remaining;
};
}  // namespace

bool SampleBank::parse(const void* data, size_t size)
{
    samples.clear();
    if (data == nullptr)
        return false;

    ByteReader in(static_cast<const uint8_t*>(data), size);

    if (in.bytesLeft() < 4 || std::memcmp(in.position(), "NUVO", 4) != 0)
        return false;
    in.skip(4);

    uint32_t version = 0;
    if (!in.readU32(version) || version != 1)
        return false;

    uint32_t count = 0;
    if (!in.readU32(count))
        return false;

    // The declared count is not trusted for reserving memory: a corrupt header
    // could claim billions of records. The list grows only as records are read.
    for (uint32_t i = 0; i < count; ++i)
    {
        SampleInfo info;

        uint32_t nameLength = 0;
        if (!in.readU16(nameLength) || in.bytesLeft() < nameLength)
            return false;
        info.name.assign(reinterpret_cast<const char*>(in.position()), nameLength);
        in.skip(nameLength);

        uint32_t rate = 0, rootKey = 0, reserved = 0, blockCount = 0;
        int32_t fineTune = 0, loopStart = 0;
        if (!in.readU32(rate) || !in.readU8(rootKey) || !in.readU8(reserved) || !in.readI32(fineTune)
            || !in.readI32(loopStart) || !in.readU32(blockCount))
            return false;

        if (rate < 1000 || rate > 176400 || rootKey > 127 || blockCount < 1)
            return false;
        if (loopStart < -1 || int64_t(loopStart) >= int64_t(blockCount))
            return false;
        // Divide rather than multiply: 16 x a corrupt count of 2^28 or more
        // would wrap in 32 bits and let the entry point past the data. The
        // entry keeps its count as an int, so larger counts cannot be stored.
        if (blockCount > uint32_t(INT_MAX) || blockCount > in.bytesLeft() / sizeof(AdpcmBlock))
            return false;

        info.blocks = reinterpret_cast<const AdpcmBlock*>(in.position());
        in.skip(size_t(blockCount) * sizeof(AdpcmBlock));
        info.sampleRate = rate;
        info.rootKey = static_cast<int>(rootKey);
        info.fineTuneCents = static_cast<float>(fineTune) / 1000.0f;
        info.blockCount = static_cast<int>(blockCount);
        info.loopStartBlock = loopStart;
        samples.push_back(std::move(info));
    }
    return true;
}

const SampleInfo* SampleBank::getSample(int index) const
{
    if (index < 0 || index >= getNumSamples())
        return nullptr;
    return &samples[static_cast<size_t>(index)];
}

int SampleBank::findSample(std::string_view name) const
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].name == name)
            return static_cast<int>(i);
    return -1;
}
