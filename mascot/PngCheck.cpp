#include "PngCheck.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr std::uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

// The decoder refuses longer chunks (its limit for all but image data, which
// it allows at least as much).
constexpr std::uint32_t maxChunkBytes = 8000000;

// The decoder reads image data into its inflater in pieces of this size.
constexpr std::uint32_t dataPieceBytes = 8192;

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
         | (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

bool isLetter(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isType(const std::uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

struct Header
{
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
};

int channelsOf(int colourType)
{
    switch (colourType)
    {
        case 0: return 1; // grey
        case 2: return 3; // RGB
        case 3: return 1; // palette index
        case 4: return 2; // grey and alpha
        case 6: return 4; // RGBA
        default: return 0;
    }
}

bool readHeader(const std::uint8_t* data, std::uint32_t length, Header& h)
{
    if (length != 13)
        return false;
    h.width = bigEndian32(data);
    h.height = bigEndian32(data + 4);
    h.bitDepth = data[8];
    h.colourType = data[9];
    h.interlace = data[12];
    const int depth = h.bitDepth;
    const bool depthFits = h.colourType == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                         : h.colourType == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                         : channelsOf(h.colourType) > 0 && (depth == 8 || depth == 16);
    return h.width >= 1 && h.width <= 0x7FFFFFFFu && h.height >= 1 && h.height <= 0x7FFFFFFFu && depthFits
           && data[10] == 0 && data[11] == 0 && h.interlace <= 1;
}

struct DataChunk
{
    const std::uint8_t* data;
    std::uint32_t length;
};

// Inflates the image data row by row as the decoder does: it asks for one
// whole row (its filter byte first) at a time, and whenever the inflater has
// used up its input feeds it the next piece of at most 8192 bytes of the
// current chunk, skipping empty chunks. Running out of chunks, an inflater
// error, or a stream that ends before the last row, stops it; so does a
// filter byte past 4.
bool imageDataInflates(const Header& h, const std::vector<DataChunk>& chunks)
{
    static constexpr int startX[7] = { 0, 4, 0, 2, 0, 1, 0 }, stepX[7] = { 8, 8, 4, 4, 2, 2, 1 };
    static constexpr int startY[7] = { 0, 0, 4, 0, 2, 0, 1 }, stepY[7] = { 8, 8, 8, 4, 4, 2, 2 };
    const std::uint64_t pixelBits = static_cast<std::uint64_t>(channelsOf(h.colourType)) * static_cast<std::uint64_t>(h.bitDepth);
    std::vector<std::uint8_t> row((static_cast<std::size_t>(h.width) * pixelBits + 7) / 8 + 1);

    z_stream z {};
    // Window size from the stream's own header, as the decoder sets it.
    if (inflateInit2(&z, 0) != Z_OK)
        return false;

    std::size_t chunk = 0;
    std::uint32_t usedOfChunk = 0;
    bool good = true;
    const int passes = h.interlace != 0 ? 7 : 1;

    for (int pass = 0; pass < passes && good; ++pass)
    {
        const std::uint64_t x0 = h.interlace != 0 ? (std::uint64_t) startX[pass] : 0;
        const std::uint64_t dx = h.interlace != 0 ? (std::uint64_t) stepX[pass] : 1;
        const std::uint64_t y0 = h.interlace != 0 ? (std::uint64_t) startY[pass] : 0;
        const std::uint64_t dy = h.interlace != 0 ? (std::uint64_t) stepY[pass] : 1;
        const std::uint64_t width = h.width > x0 ? (h.width - x0 + dx - 1) / dx : 0;
        const std::uint64_t rows = h.height > y0 ? (h.height - y0 + dy - 1) / dy : 0;
        if (width == 0)
            continue;
        const std::size_t rowBytes = static_cast<std::size_t>((width * pixelBits + 7) / 8 + 1);

        for (std::uint64_t r = 0; r < rows && good; ++r)
        {
            z.next_out = row.data();
            std::size_t wanted = rowBytes;
            do
            {
                if (z.avail_in == 0)
                {
                    while (chunk < chunks.size() && usedOfChunk == chunks[chunk].length)
                    {
                        ++chunk;
                        usedOfChunk = 0;
                    }
                    if (chunk == chunks.size())
                    {
                        good = false; // not enough image data
                        break;
                    }
                    const std::uint32_t piece = std::min(dataPieceBytes, chunks[chunk].length - usedOfChunk);
                    z.next_in = const_cast<Bytef*>(chunks[chunk].data + usedOfChunk);
                    z.avail_in = piece;
                    usedOfChunk += piece;
                }
                z.avail_out = static_cast<uInt>(wanted);
                const int result = inflate(&z, Z_NO_FLUSH);
                wanted = z.avail_out;
                z.avail_out = 0;
                if (result == Z_STREAM_END)
                    break;
                if (result != Z_OK && result != Z_BUF_ERROR)
                {
                    good = false;
                    break;
                }
            } while (wanted > 0);

            if (wanted > 0 || row[0] > 4)
                good = false;
        }
    }

    inflateEnd(&z);
    return good;
}
} // namespace

PngCheck checkPng(const std::uint8_t* bytes, std::size_t size, std::uint32_t maxSide)
{
    if (bytes == nullptr || size < sizeof signature || std::memcmp(bytes, signature, sizeof signature) != 0)
        return PngCheck::malformed;

    Header header;
    bool haveHeader = false, havePalette = false, dataEnded = false;
    std::vector<DataChunk> dataChunks;

    for (std::size_t at = sizeof signature;;)
    {
        // Length, type, data, checksum; bytes after IEND are never read.
        if (size - at < 12)
            return PngCheck::malformed;
        const std::uint32_t length = bigEndian32(bytes + at);
        if (length > maxChunkBytes || size - at - 12 < length)
            return PngCheck::malformed;
        const std::uint8_t* type = bytes + at + 4;
        const std::uint8_t* data = type + 4;
        if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]))
            return PngCheck::malformed;
        if (crc32(0, type, length + 4) != bigEndian32(data + length))
            return PngCheck::malformed;
        at += 12 + static_cast<std::size_t>(length);

        const bool critical = (type[0] & 0x20) == 0;
        if (!haveHeader)
        {
            if (!isType(type, "IHDR") || !readHeader(data, length, header))
                return PngCheck::malformed;
            haveHeader = true;
        }
        else if (isType(type, "IDAT"))
        {
            if (dataEnded || (header.colourType == 3 && !havePalette))
                return PngCheck::malformed;
            dataChunks.push_back({ data, length });
        }
        else
        {
            dataEnded = !dataChunks.empty();
            if (isType(type, "IEND"))
            {
                if (dataChunks.empty())
                    return PngCheck::malformed;
                break;
            }
            if (isType(type, "PLTE"))
            {
                // One palette, before the image data, of whole entries; none
                // in grey images, and no more entries than a palette index reaches.
                const std::uint32_t entries = length / 3;
                const std::uint32_t reachable = header.colourType == 3 ? (1u << header.bitDepth) : 256u;
                if (havePalette || dataEnded || length % 3 != 0 || entries < 1 || entries > reachable
                    || header.colourType == 0 || header.colourType == 4)
                    return PngCheck::malformed;
                havePalette = true;
            }
            else if (critical)
            {
                return PngCheck::malformed; // IHDR again, or a critical chunk the decoder does not know
            }
        }
    }

    if (header.width > maxSide || header.height > maxSide)
        return PngCheck::tooLarge;
    return imageDataInflates(header, dataChunks) ? PngCheck::wellFormed : PngCheck::malformed;
}
