#pragma once
// The mascot's own hard-edged rasteriser: orthographic projection along the
// fixed camera, nearest-texel texturing with texels forced opaque, optional
// snapping of vertices to whole pixels, a box-filtered supersample of 1 to 3 and
// optional quantisation of opaque pixels. A silhouette mode draws plain white
// shapes. Message thread only.

#include <juce_graphics/juce_graphics.h>

#include "MascotAssets.h"
#include "MascotModel.h"
#include "MascotSkinning.h"

#include <array>
#include <cstdint>
#include <vector>

struct RasterOptions
{
    int supersample = 1;      // samples per output pixel along each axis, 1..3
    bool pixelSnap = false;   // round projected vertices to whole supersampled pixels
    int bitsPerChannel = 8;   // colour depth of fully opaque output pixels, 1..8
    bool silhouette = false;  // covered pixels opaque white, no texture, no depth test
    bool cullBackFaces = true; // skip back faces unless they lie on an open surface
};

// Scratch owned by the caller and reused between calls, so steady rendering does
// not allocate. The contents are valid only during a call: the supersampled
// image row by row from the top, in the first W x H entries (the vectors keep
// the largest size any call needed).
struct RasterBuffers
{
    // When set, `colour` and `depth` still hold every sample of the last call
    // afterwards. When clear, textured passes keep only a band of rows at a
    // time there, small enough to stay in the processor's cache, and leave
    // them clear, and silhouettes at one sample per pixel go from their
    // coverage bits straight into the image without touching them: the same
    // image, faster, with less memory.
    bool keepAllSamples = true;

    std::vector<std::uint32_t> colour;         // 0xAARRGGBB
    std::vector<float> depth;                  // smaller is nearer
    std::vector<std::array<float, 3>> projected; // pixel x, pixel y (downwards), depth
    std::vector<float> columnTerms;            // per triangle: each edge's column part, by column
    std::vector<std::uint64_t> coverage;       // silhouettes: one bit per sample, gathered before `colour`

    // A triangle the call draws, set up once: each edge's first corner and
    // its differences to the second, the reciprocal of the area, depth and
    // texel coordinates at corner a with their differences toward b and c,
    // and the box in samples.
    struct Triangle
    {
        float edges[3][4];
        float inverseArea;
        float z[3], u[3], v[3];
        int left, right, top, bottom;
        int firstBand, lastBand;
    };
    std::vector<Triangle> triangles;         // in drawing order
    std::vector<std::uint32_t> bandTriangles; // by first band, in drawing order; then two lists of a band's
    std::vector<std::uint32_t> bandStarts;    // where the triangles starting in each band start in bandTriangles

    // Where the last call drew, in samples of rows rowLength long; everything
    // else in `colour` and `depth` was left clear (all of `depth` when the
    // call wrote none), as long as their size is still clearedSize.
    struct Area
    {
        int left = 0, right = -1, top = 0, bottom = -1, rowLength = 0;
        bool depthWritten = false;
    };
    Area drawn;
    size_t clearedSize = 0;

    // The smallest box of the target's pixels with any alpha after the last
    // call, found while resolving or while writing a silhouette straight from
    // its coverage; empty when that call left the image clear or did nothing.
    juce::Rectangle<int> covered;
};

// Renders the skinned model into an ARGB image (cleared first). Does nothing at
// all when the image is null or not ARGB, the view box or the size is empty, the
// positions do not match the vertices, or the texture is empty.
void rasterizeModel(RasterBuffers& buffers,
                    const MascotModel& model,
                    const MascotTexture& texture,
                    const SkinnedPositions& positions,
                    const MascotCamera& camera,
                    const ViewBox& viewBox,
                    juce::Image& target,
                    const RasterOptions& options);

// Allows (the default) or forbids passing over silhouette triangles whose box
// is already white; both ways give the same samples. For tests.
void allowCoveredTriangleSkip(bool allowed);

// Textured passes are drawn in bands of rows small enough to stay in the
// processor's cache. A positive value draws bands of at most that many sample
// rows instead (whole output rows, at least one), 0 restores the usual
// height; every height gives the same samples. For tests.
void limitBandRows(int rows);

