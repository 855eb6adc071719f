#pragma once
// Checks PNG bytes before they reach the PNG decoder. The decoder's error
// handler cannot recover: any error it meets in its input (a bad checksum, a
// chunk out of place, image data that does not inflate or runs short, an
// unknown row filter) takes down the process. And it allocates for the whole
// image its header claims before reading any pixel. So bytes are decoded only
// when this check has found, in the order the decoder reads them, nothing it
// would stop at, and an image no larger than the caller allows.

#include <cstddef>
#include <cstdint>

// The largest texture the mascot decodes, in pixels along either side. The
// figure's atlas and its eyes-closed copy are 256 x 256.
constexpr std::uint32_t maxTextureSide = 4096;

enum class PngCheck
{
    wellFormed,
    malformed, // not a PNG, or one the decoder would stop at
    tooLarge,  // a well-formed PNG wider or taller than allowed
};

// The signature; every chunk complete with a checksum that fits, a type of
// four letters and a length the decoder accepts; IHDR first and valid, PLTE
// where the colour type needs or allows it, consecutive IDAT chunks, IEND
// after them and no unknown critical chunk; and image data that inflates to
// every row of every pass, each row with a filter the decoder knows. The
// data is inflated the way the decoder inflates it, a row at a time from
// pieces of at most 8192 bytes, so a stream it would refuse is refused here.
PngCheck checkPng(const std::uint8_t* bytes, std::size_t size, std::uint32_t maxSide);
