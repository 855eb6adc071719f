#include "SoftwareRasterizer.h"

#include "CpuFeatures.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>

#include <limits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr float largestDepth = std::numeric_limits<float>::max();

typedef float Floats8 __attribute__((vector_size(32)));
typedef int Ints8 __attribute__((vector_size(32)));
typedef int Ints4 __attribute__((vector_size(16)));

inline bool none(const Ints8& mask) noexcept
{
    Ints4 low, high;
    std::memcpy(&low, &mask, sizeof(low));
    std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof(low), sizeof(high));
    const Ints4 either = low | high;
#if defined(__SSE2__)
    return _mm_movemask_ps(_mm_castsi128_ps((__m128i) either)) == 0;
#else
    return (either[0] | either[1] | either[2] | either[3]) == 0;
#endif
}

// Eight copies of v (its sign kept, zeros included).
inline void splat(float v, Floats8& into) noexcept
{
    const Floats8 first { v };
    into = __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

// texelIndex for eight coordinates already multiplied by n.
inline void texelIndices(const Floats8& scaled, int n, Ints8& index) noexcept
{
    const Ints8 k = __builtin_convertvector(scaled, Ints8);
    if ((n & (n - 1)) == 0)
    {
        index = k & (n - 1);
        return;
    }
    const Ints8 low = k < 0;
    const Ints8 high = k > n - 1;
    index = (k & ~low & ~high) | ((n - 1) & high);
}

struct Corner
{
    float x, y, z;
    std::uint32_t vertex;
};

// A value interpolated over a triangle from its corners: corner a's value plus
// the weights of b and c (their edge values times the reciprocal of the area)
// times the differences from it. The rule's weighted sum up to rounding, and
// exactly corner a's value at corner a, or wherever the corners agree.
struct Interpolated
{
    // Kept in every lane, ready for the steps.
    Floats8 atA {}, towardB {}, towardC {};

    Interpolated() = default;
    Interpolated(float qa, float qb, float qc) noexcept
    {
        splat(qa, atA);
        splat(qb - qa, towardB);
        splat(qc - qa, towardC);
    }

    // From corner a's value and the differences toward b and c (see terms).
    explicit Interpolated(const float (&terms)[3]) noexcept
    {
        splat(terms[0], atA);
        splat(terms[1], towardB);
        splat(terms[2], towardC);
    }

    static void terms(float qa, float qb, float qc, float (&into)[3]) noexcept
    {
        into[0] = qa;
        into[1] = qb - qa;
        into[2] = qc - qa;
    }

    void at(const Floats8& weightB, const Floats8& weightC, Floats8& value) const noexcept
    {
        value = atA + (weightB * towardB + weightC * towardC);
    }
};

// One edge of a triangle: its value at pixel centre (X, Y) is
// (Y - y0)(x1 - x0) - (y1 - y0)(X - x0), and the pixel is inside the edge when
// the value is not negative.
struct Edge
{
    Edge(float x0_, float y0_, float x1, float y1) noexcept : x0(x0_), y0(y0_), dx(x1 - x0_), dy(y1 - y0_) {}
    // From the first corner and the differences, as kept per triangle.
    explicit Edge(const float (&kept)[4]) noexcept : x0(kept[0]), y0(kept[1]), dx(kept[2]), dy(kept[3]) {}

    // Prepares narrow: where the edge crosses a row, and how far off that
    // estimate may be from where the rounded edge values change sign: a few
    // float roundings of values as large as these coordinates can make them
    // (taken twice over), and a twentieth of a pixel besides.
    void prepareCrossings(int W, int H) noexcept
    {
        const float step = dy != 0.0f ? dx / dy : 0.0f;
        crossingStep = step;
        const float reach = std::abs(step) * ((float) H + std::abs(y0)) + (float) W + std::abs(x0);
        margin = 0.05f + 2.0e-6f * reach;
        rising = dy < 0.0f;
        falling = dy > 0.0f;
    }

    float x0, y0, dx, dy;
    float crossingStep = 0.0f, margin = 0.0f;
    bool rising = false, falling = false;

    float rowTerm(float Y) const noexcept { return (Y - y0) * dx; }

    // Narrows the columns [lo, hi] of eight rows at centres Y (a lane each)
    // around the edge's crossings, keeping a margin on the inside, and gives
    // each row's term; the exact test decides each pixel. A level edge with a
    // row outside it marks the row empty.
    void narrow(const Floats8& Y, Floats8& lo, Floats8& hi, Ints8& empty, Floats8& row) const noexcept
    {
        const Floats8 fromEdge = Y - y0;
        row = fromEdge * dx;
        const Floats8 crossing = x0 + fromEdge * crossingStep - 0.5f;
        // As std::max and std::min: a NaN leaves the bound as it was.
        if (rising)
        {
            const Floats8 low = crossing - margin;
            lo = lo < low ? low : lo;
        }
        if (falling)
        {
            const Floats8 high = crossing + margin;
            hi = high < hi ? high : hi;
        }
        if (!rising && !falling)
            empty |= row < 0.0f;
    }
};

struct DirtyRect
{
    int left, right, top, bottom;
};

std::atomic<bool> coveredTrianglesSkipped { true };

// The samples a silhouette covers, one bit each, rows of wordsPerRow words
// (one more than the row needs, for marks that reach past a word's end).
struct CoverageBits
{
    std::uint64_t* words;
    size_t wordsPerRow;

    static size_t wordsFor(int W) noexcept { return (size_t) W / 64 + 2; }

    std::uint64_t* row(int y) const noexcept { return words + (size_t) y * wordsPerRow; }

    // Marks the samples of eight lanes from column x (bit k of lanes for x + k).
    static void mark(std::uint64_t* row, int x, unsigned lanes) noexcept
    {
        const int word = x >> 6, shift = x & 63;
        row[word] |= (std::uint64_t) lanes << shift;
        if (shift > 56)
            row[word + 1] |= (std::uint64_t) lanes >> (64 - shift);
    }

    // The eight samples from column x as lane bits (without a branch: the
    // second word adds nothing unless the eight pass the first word's end).
    static unsigned lanesAt(const std::uint64_t* row, int x) noexcept
    {
        const int word = x >> 6, shift = x & 63;
        const std::uint64_t bits = (row[word] >> shift) | ((row[word + 1] << 1) << (63 - shift));
        return (unsigned) bits & 0xFFu;
    }

    // True when every sample of columns left..right of rows top..bottom is covered.
    bool covers(int left, int right, int top, int bottom) const noexcept
    {
        const int first = left >> 6, last = right >> 6;
        const std::uint64_t firstMask = ~std::uint64_t { 0 } << (left & 63);
        const std::uint64_t lastMask = ~std::uint64_t { 0 } >> (63 - (right & 63));
        for (int y = top; y <= bottom; ++y)
        {
            const std::uint64_t* r = row(y);
            if (first == last)
            {
                const std::uint64_t mask = firstMask & lastMask;
                if ((r[first] & mask) != mask)
                    return false;
                continue;
            }
            if ((r[first] & firstMask) != firstMask || (r[last] & lastMask) != lastMask)
                return false;
            for (int w = first + 1; w < last; ++w)
                if (r[w] != ~std::uint64_t { 0 })
                    return false;
        }
        return true;
    }
};

// The lanes of a mask as the bits of a byte, lane 0 lowest.
inline unsigned maskBits(const Ints8& mask) noexcept
{
    Ints4 low, high;
    std::memcpy(&low, &mask, sizeof(low));
    std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof(low), sizeof(high));
#if defined(__SSE2__)
    return (unsigned) _mm_movemask_ps(_mm_castsi128_ps((__m128i) low))
         | ((unsigned) _mm_movemask_ps(_mm_castsi128_ps((__m128i) high)) << 4);
#else
    unsigned bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= (low[k] != 0 ? 1u << k : 0u) | (high[k] != 0 ? 16u << k : 0u);
    return bits;
#endif
}

// What steps over two rows of a textured triangle at once need: the buffers
// (whose first row is sample row firstRow), the box's left column and each
// edge's column parts from there, and what is interpolated and fetched.
struct TexturedRows
{
    std::uint32_t* colour;
    float* depth;
    int W, firstRow, left;
    const float *termA, *termB, *termC;
    float inverseArea;
    const Interpolated *z, *u, *v;
    const std::uint32_t* texels;
    int texelsWide, texelsHigh;
};

// The triangles that may draw, set up in index order into buffers.triangles
// (culled, degenerate and off-image ones left out; b and c swapped so the
// area is positive); the dirty rectangle is widened by each one's box.
// Returns how many there are.
// The samples of a W x H image a triangle's box reaches: the box of its
// corners, clamped to the image and widened to whole samples; empty (left
// past right or top past bottom) when it misses the image.
struct SampleBox
{
    int left, right, top, bottom;
};

// Twice the signed area of a projected triangle (positive for one winding).
inline float signedArea(const std::array<float, 3>& pa, const std::array<float, 3>& pb,
                        const std::array<float, 3>& pc) noexcept
{
    return (pc[1] - pa[1]) * (pb[0] - pa[0]) - (pb[1] - pa[1]) * (pc[0] - pa[0]);
}

// Whether a triangle of this area is drawn at all: not when it is degenerate,
// nor when a corner is not finite (a pose gone wrong), which would turn NaN or
// infinity into sample indices. Projected x and y are dot products with the
// whole position, so any coordinate that is not finite makes them so, and then
// the area: no product or difference with such a value is finite.
inline bool drawnArea(float area) noexcept
{
    return std::abs(area) >= 1.0e-6f && std::isfinite(area);
}

inline SampleBox sampleBox(float ax, float ay, float bx, float by, float cx, float cy, int W, int H) noexcept
{
    const float minX = std::min({ ax, bx, cx }), maxX = std::max({ ax, bx, cx });
    const float minY = std::min({ ay, by, cy }), maxY = std::max({ ay, by, cy });
    return { std::max(0, (int) std::floor(std::clamp(minX, -1.0f, (float) W))),
             std::min((int) std::ceil(std::clamp(maxX, -1.0f, (float) W)), W - 1),
             std::max(0, (int) std::floor(std::clamp(minY, -1.0f, (float) H))),
             std::min((int) std::ceil(std::clamp(maxY, -1.0f, (float) H)), H - 1) };
}

__attribute__((target_clones("avx2", "default")))
size_t setUpTriangles(RasterBuffers& buffers, const MascotModel& model, const MascotTexture& texture,
                      const RasterOptions& options, int W, int H, DirtyRect& dirty)
{
    const auto& indices = model.indices;
    const auto& vertices = model.vertices;
    const size_t triangleCount = indices.size() / 3;
    if (buffers.triangles.size() < triangleCount)
        buffers.triangles.resize(triangleCount);
    RasterBuffers::Triangle* setUp = buffers.triangles.data();
    const float n = (float) texture.width, m = (float) texture.height;
    size_t count = 0;
    int drawnLeft = dirty.left, drawnRight = dirty.right, drawnTop = dirty.top, drawnBottom = dirty.bottom;

    for (size_t t = 0; t < triangleCount; ++t)
    {
        const auto ia = indices[3 * t], ib = indices[3 * t + 1], ic = indices[3 * t + 2];
        const auto& pa = buffers.projected[ia];
        const auto& pb = buffers.projected[ib];
        const auto& pc = buffers.projected[ic];
        float area = signedArea(pa, pb, pc);
        if (!drawnArea(area))
            continue;

        if (area > 0.0f && options.cullBackFaces
            && !(t < model.openTriangles.size() && model.openTriangles[t]))
            continue;

        Corner a { pa[0], pa[1], pa[2], ia };
        Corner b { pb[0], pb[1], pb[2], ib };
        Corner c { pc[0], pc[1], pc[2], ic };
        if (area < 0.0f)
        {
            std::swap(b, c);
            area = -area;
        }

        const auto [left, right, top, bottom] = sampleBox(a.x, a.y, b.x, b.y, c.x, c.y, W, H);
        if (left > right || top > bottom)
            continue;
        drawnLeft = std::min(drawnLeft, left);
        drawnRight = std::max(drawnRight, right);
        drawnTop = std::min(drawnTop, top);
        drawnBottom = std::max(drawnBottom, bottom);

        auto& tri = setUp[count++];
        const Edge edges[3] { { b.x, b.y, c.x, c.y }, { c.x, c.y, a.x, a.y }, { a.x, a.y, b.x, b.y } };
        for (int e = 0; e < 3; ++e)
        {
            tri.edges[e][0] = edges[e].x0;
            tri.edges[e][1] = edges[e].y0;
            tri.edges[e][2] = edges[e].dx;
            tri.edges[e][3] = edges[e].dy;
        }
        tri.inverseArea = 1.0f / area;
        tri.left = left;
        tri.right = right;
        tri.top = top;
        tri.bottom = bottom;
        if (!options.silhouette)
        {
            const auto& ta = vertices[a.vertex].uv;
            const auto& tb = vertices[b.vertex].uv;
            const auto& tc = vertices[c.vertex].uv;
            Interpolated::terms(a.z, b.z, c.z, tri.z);
            Interpolated::terms(n * ta[0], n * tb[0], n * tc[0], tri.u);
            Interpolated::terms(m * ta[1], m * tb[1], m * tc[1], tri.v);
        }
    }
    dirty = { drawnLeft, drawnRight, drawnTop, drawnBottom };
    return count;
}

// Sample rows top to bottom and the set-up triangles whose boxes reach them,
// in drawing order: triangles[0 .. count), or the first count set up when
// there is no list (a single band). `colour` and `depth` begin at sample row
// firstRow (0 when they hold the whole image, top when only the band).
struct Band
{
    int top, bottom;
    const std::uint32_t* triangles;
    size_t count;
    int firstRow;

    size_t operator[](size_t n) const noexcept { return triangles != nullptr ? triangles[n] : n; }
};

// The drawing of a band's triangles (see drawBand below), each over its box's
// rows within the band, with Fetch reading the texels of eight lanes, storing
// the lanes that are drawn and turning a mask's lanes into bits; a Fetch with
// rowPairs draws textured triangles two rows a step instead (see
// FetchInRowPairs).
//
// Coverage is the edge test exactly as stated, pixel by pixel. Depth and the
// texel coordinates (already scaled to texels) are interpolated with the
// area's reciprocal, so a pixel costs no division; texels are fetched only for
// pixels that pass the depth test. Every sample's values are worked out the
// same way whatever rows of the triangle the band holds.
//
// A silhouette is the union of the triangles' coverage, whatever the order,
// and is gathered as bits first (see CoverageBits). A triangle whose whole box
// is already covered cannot change anything, so it is passed over (its box
// lies inside the dirty rectangle already, since each covered sample lies in
// the box of the triangle that covered it).
// A box at most twelve columns wide, stepped eight lanes at a time from its
// first column: one step per row up to eight columns, two beyond. `step`
// gets a step's first column, the box's last, the row and the three edges'
// values at the step's samples. False, and nothing stepped, for wider boxes.
template <typename Step>
__attribute__((always_inline)) inline bool stepNarrowBox(const Edge& edgeA, const Edge& edgeB, const Edge& edgeC,
                                                         int left, int right, int top, int bottom, Step&& step)
{
    if (right - left >= 12)
        return false;
    const Floats8 lanes { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    const Floats8 X = lanes + ((float) left + 0.5f);
    const Floats8 ta = edgeA.dy * (X - edgeA.x0);
    const Floats8 tb = edgeB.dy * (X - edgeB.x0);
    const Floats8 tc = edgeC.dy * (X - edgeC.x0);
    if (right - left < 8)
    {
        for (int y = top; y <= bottom; ++y)
        {
            const float Y = (float) y + 0.5f;
            step(left, right, y, edgeA.rowTerm(Y) - ta, edgeB.rowTerm(Y) - tb, edgeC.rowTerm(Y) - tc);
        }
        return true;
    }
    const Floats8 X2 = lanes + ((float) (left + 8) + 0.5f);
    const Floats8 ta2 = edgeA.dy * (X2 - edgeA.x0), tb2 = edgeB.dy * (X2 - edgeB.x0), tc2 = edgeC.dy * (X2 - edgeC.x0);
    for (int y = top; y <= bottom; ++y)
    {
        const float Y = (float) y + 0.5f;
        const float rowA = edgeA.rowTerm(Y), rowB = edgeB.rowTerm(Y), rowC = edgeC.rowTerm(Y);
        step(left, right, y, rowA - ta, rowB - tb, rowC - tc);
        step(left + 8, right, y, rowA - ta2, rowB - tb2, rowC - tc2);
    }
    return true;
}

// Each edge's column part, dy (X - x0), by column from the box's left column
// to seven past its right (as far as an eight-lane step from its last column
// reaches), with the same operations the per-sample test would use.
__attribute__((always_inline)) inline void keepColumnTerms(const Edge& edgeA, const Edge& edgeB, const Edge& edgeC,
                                                           int left, int right, float* termA, float* termB, float* termC)
{
    const Floats8 lanes { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    for (int x = left; x <= right + 7; x += 8)
    {
        const Floats8 X = lanes + ((float) x + 0.5f);
        const Floats8 ta = edgeA.dy * (X - edgeA.x0);
        const Floats8 tb = edgeB.dy * (X - edgeB.x0);
        const Floats8 tc = edgeC.dy * (X - edgeC.x0);
        std::memcpy(termA + (x - left), &ta, sizeof(ta));
        std::memcpy(termB + (x - left), &tb, sizeof(tb));
        std::memcpy(termC + (x - left), &tc, sizeof(tc));
    }
}

// Eight rows of a box from row y, a lane each, narrowed around the three
// edges: each row's first and last whole column (within the box unless the
// row is empty: the first at or after the narrowed left's floor, the last at
// or before the narrowed right; last -1 when empty), and each edge's row term.
struct NarrowedRows
{
    Ints8 firsts, lasts, empty;
    Floats8 rowsA, rowsB, rowsC;
};

__attribute__((always_inline)) inline NarrowedRows narrowEightRows(const Edge& edgeA, const Edge& edgeB, const Edge& edgeC,
                                                                   const Floats8& boxLeft, const Floats8& boxRight, int y,
                                                                   int bottom)
{
    NarrowedRows n;
    const Ints8 rows = Ints8 { 0, 1, 2, 3, 4, 5, 6, 7 } + y;
    const Floats8 Y = __builtin_convertvector(rows, Floats8) + 0.5f;
    Floats8 lo = boxLeft, hi = boxRight;
    n.empty = rows > bottom;
    edgeA.narrow(Y, lo, hi, n.empty, n.rowsA);
    edgeB.narrow(Y, lo, hi, n.empty, n.rowsB);
    edgeC.narrow(Y, lo, hi, n.empty, n.rowsC);
    n.empty |= lo > hi;
    const Floats8 clampedLo = lo < boxRight ? lo : boxRight, clampedHi = boxLeft < hi ? hi : boxLeft;
    n.firsts = __builtin_convertvector(clampedLo, Ints8);
    n.lasts = __builtin_convertvector(clampedHi, Ints8) | n.empty;
    return n;
}

// Each of the eight narrowed rows over its own columns, eight lanes a step,
// with the edges' column terms kept by column from the box's left column.
// `step` is called as by stepNarrowBox.
template <typename Step>
__attribute__((always_inline)) inline void stepNarrowedRows(const NarrowedRows& n, int y, int left, const float* termA,
                                                            const float* termB, const float* termC, Step&& step)
{
    for (int k = 0; k < 8; ++k)
    {
        const int first = n.firsts[k], last = n.lasts[k];
        for (int x = first; x <= last; x += 8)
        {
            Floats8 ta, tb, tc;
            std::memcpy(&ta, termA + (x - left), sizeof(ta));
            std::memcpy(&tb, termB + (x - left), sizeof(tb));
            std::memcpy(&tc, termC + (x - left), sizeof(tc));
            step(x, last, y + k, n.rowsA[k] - ta, n.rowsB[k] - tb, n.rowsC[k] - tc);
        }
    }
}

template <typename Fetch, bool silhouette>
__attribute__((always_inline)) inline void drawTrianglesWith(RasterBuffers& buffers, const MascotTexture& texture,
                                                             int W, int H, const Band& band)
{
    const RasterBuffers::Triangle* setUp = buffers.triangles.data();
    const std::uint32_t* texels = texture.pixels.data();
    std::uint32_t* colour = buffers.colour.data();
    float* depth = buffers.depth.data();
    float* columnTerms = buffers.columnTerms.data();
    const int texelsWide = texture.width, texelsHigh = texture.height;
    const bool skipCovered = silhouette && coveredTrianglesSkipped.load(std::memory_order_relaxed);
    const CoverageBits coverage { buffers.coverage.data(), CoverageBits::wordsFor(W) };
    const Ints8 laneNumbers { 0, 1, 2, 3, 4, 5, 6, 7 };

    for (size_t n = 0; n < band.count; ++n)
    {
        const auto& tri = setUp[band[n]];
        const int left = tri.left, right = tri.right;
        const int top = std::max(tri.top, band.top), bottom = std::min(tri.bottom, band.bottom);
        if (skipCovered && coverage.covers(left, right, top, bottom))
            continue;

        Edge edgeA(tri.edges[0]);
        Edge edgeB(tri.edges[1]);
        Edge edgeC(tri.edges[2]);

        Interpolated z, u, v;
        const float inverseArea = tri.inverseArea;
        if constexpr (!silhouette)
        {
            z = Interpolated(tri.z);
            u = Interpolated(tri.u);
            v = Interpolated(tri.v);
        }

        // Eight columns from x on a row: the edge values ea, eb and ec there
        // decide each lane (up to the row's last column); depth, texel
        // coordinates and the texel follow for lanes that are covered. Lanes
        // that are not drawn keep what they hold (the buffers have room past
        // the last row).
        auto drawBlock = [&](int x, int last, int y, const Floats8& ea, const Floats8& eb,
                             const Floats8& ec) __attribute__((always_inline))
        {
            // Lanes past the row's last column are left out.
            const Ints8 covered = (laneNumbers <= last - x) & (ea >= 0.0f) & (eb >= 0.0f) & (ec >= 0.0f);
            if constexpr (silhouette)
            {
                // Only marked here; `colour` is filled from the marks at the end.
                CoverageBits::mark(coverage.row(y), x, Fetch::laneBits(covered));
            }
            else
            {
                const size_t i = (size_t) (y - band.firstRow) * (size_t) W + (size_t) x;
                const Floats8 wb = eb * inverseArea, wc = ec * inverseArea;
                Floats8 zs, us, vs;
                z.at(wb, wc, zs);
                Floats8 storedDepth;
                std::memcpy(&storedDepth, depth + i, sizeof(storedDepth));
                const Ints8 drawn = covered & (zs < storedDepth);
                if (Fetch::none(drawn))
                    return;

                Ints8 column, row;
                u.at(wb, wc, us);
                v.at(wb, wc, vs);
                texelIndices(us, texelsWide, column);
                texelIndices(vs, texelsHigh, row);
                const Ints8 index = (row * texelsWide + column) & drawn;
                Ints8 texel;
                Fetch::texels(texels, index, drawn, texel);
                texel |= (int) 0xFF000000u;

                Ints8 depthBits;
                std::memcpy(&depthBits, &zs, sizeof(depthBits));
                Fetch::store(reinterpret_cast<std::uint32_t*>(depth + i), drawn, depthBits);
                Fetch::store(colour + i, drawn, texel);
            }
        };

        // The column part of each edge value, dy (X - x0), is the same on every
        // row, and is worked out once per triangle with the same operations the
        // per-pixel test would use. Boxes drawn from memory keep it by column
        // (for the box and the seven columns past it that an eight-wide step
        // from its last column reaches).
        const int span = right - left + 16;
        float* termA = columnTerms;
        float* termB = termA + span;
        float* termC = termB + span;
        [[maybe_unused]] const TexturedRows rowPairs { colour, depth, W, band.firstRow, left, termA, termB, termC, inverseArea,
                                                       &z, &u, &v, texels, texelsWide, texelsHigh };

        if constexpr (!silhouette && Fetch::rowPairs)
        {
            if (right - left < 16)
            {
                // At most sixteen columns: one or two steps per pair of rows,
                // over the whole box.
                Fetch::drawNarrowBox(rowPairs, typename Fetch::Constants(rowPairs), top, bottom, right, edgeA, edgeB,
                                     edgeC);
                continue;
            }
        }

        if (stepNarrowBox(edgeA, edgeB, edgeC, left, right, top, bottom, drawBlock))
            continue;

        // Wider boxes keep the terms by column, and each row first narrows
        // its columns around the edges.
        edgeA.prepareCrossings(W, H);
        edgeB.prepareCrossings(W, H);
        edgeC.prepareCrossings(W, H);
        keepColumnTerms(edgeA, edgeB, edgeC, left, right, termA, termB, termC);

        // Rows are narrowed eight at a time, a lane each; then each row
        // steps over its own columns.
        Floats8 boxLeft, boxRight;
        splat((float) left, boxLeft);
        splat((float) right, boxRight);
        for (int y = top; y <= bottom; y += 8)
        {
            const NarrowedRows narrowed = narrowEightRows(edgeA, edgeB, edgeC, boxLeft, boxRight, y, bottom);
            const Ints8 &firsts = narrowed.firsts, &lasts = narrowed.lasts, &empty = narrowed.empty;
            const Floats8 &rowsA = narrowed.rowsA, &rowsB = narrowed.rowsB, &rowsC = narrowed.rowsC;
            if constexpr (!silhouette && Fetch::rowPairs)
            {
                // Two rows a step, over the columns of either (an empty
                // row's first column put past any other).
                const Ints8 starts = firsts | (empty & std::numeric_limits<int>::max());
                const typename Fetch::Constants constants(rowPairs);
                for (int k = 0; k < 8; k += 2)
                {
                    const int first = std::min(starts[k], starts[k + 1]), last = std::max(lasts[k], lasts[k + 1]);
                    if (first <= last)
                        Fetch::drawRowPair(rowPairs, constants, y + k, y + k < bottom, first, last, rowsA[k],
                                           rowsA[k + 1], rowsB[k], rowsB[k + 1], rowsC[k], rowsC[k + 1]);
                }
                continue;
            }
            stepNarrowedRows(narrowed, y, left, termA, termB, termC, drawBlock);
        }
    }
}

// Texels one at a time, for every lane (those not drawn read texel 0).
struct FetchEach
{
    static constexpr bool rowPairs = false;

    static void texels(const std::uint32_t* texels, const Ints8& index, const Ints8&, Ints8& texel) noexcept
    {
        for (int j = 0; j < 8; ++j)
            texel[j] = (int) texels[(unsigned) index[j]];
    }

    static unsigned laneBits(const Ints8& mask) noexcept { return maskBits(mask); }

    static bool none(const Ints8& mask) noexcept { return ::none(mask); }

    // Writes the lanes of value where mask is set, keeping the others.
    static void store(std::uint32_t* to, const Ints8& mask, const Ints8& value) noexcept
    {
        Ints8 stored;
        std::memcpy(&stored, to, sizeof(stored));
        const Ints8 merged = (value & mask) | (stored & ~mask);
        std::memcpy(to, &merged, sizeof(merged));
    }
};

void drawBandPlain(RasterBuffers& buffers, const MascotTexture& texture, bool silhouette, int W, int H,
                   const Band& band)
{
    if (silhouette)
        drawTrianglesWith<FetchEach, true>(buffers, texture, W, H, band);
    else
        drawTrianglesWith<FetchEach, false>(buffers, texture, W, H, band);
}

#if defined(__x86_64__)
// The drawn lanes' texels in one gather, and stores of only the drawn lanes.
struct FetchGathered
{
    static constexpr bool rowPairs = false;

    __attribute__((target("avx2"))) static inline void texels(const std::uint32_t* texels, const Ints8& index,
                                                             const Ints8& drawn, Ints8& texel) noexcept
    {
        texel = (Ints8) _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*) texels, (__m256i) index,
                                                    (__m256i) drawn, 4);
    }

    __attribute__((target("avx2"))) static inline bool none(const Ints8& mask) noexcept
    {
        return _mm256_testz_si256((__m256i) mask, (__m256i) mask) != 0;
    }

    __attribute__((target("avx2"))) static inline unsigned laneBits(const Ints8& mask) noexcept
    {
        return (unsigned) _mm256_movemask_ps((__m256) mask);
    }

    __attribute__((target("avx2"))) static inline void store(std::uint32_t* to, const Ints8& mask,
                                                            const Ints8& value) noexcept
    {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(to), (__m256i) mask, (__m256i) value);
    }
};

#define CHIRP_SIXTEEN_LANES __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw")))

// Sixteen lanes where the processor has them: a wide textured box is stepped
// over two rows at once, eight columns of each, with the same operations per
// sample as the eight-lane steps (so the same samples, bit for bit).
struct FetchInRowPairs : FetchGathered
{
    static constexpr bool rowPairs = true;

    CHIRP_SIXTEEN_LANES static inline __m512 bothRows(float upper, float lower) noexcept
    {
        return _mm512_insertf32x8(_mm512_set1_ps(upper), _mm256_set1_ps(lower), 1);
    }

    // texelIndex on sixteen truncated coordinates.
    CHIRP_SIXTEEN_LANES static inline __m512i texelIndices(__m512 scaled, int n) noexcept
    {
        const __m512i k = _mm512_cvttps_epi32(scaled);
        if ((n & (n - 1)) == 0)
            return _mm512_and_si512(k, _mm512_set1_epi32(n - 1));
        return _mm512_min_epi32(_mm512_max_epi32(k, _mm512_setzero_si512()), _mm512_set1_epi32(n - 1));
    }

    // A triangle's values in every lane, made once per triangle.
    struct Constants
    {
        __m512 inverseArea, zA, zB, zC, uA, uB, uC, vA, vB, vC;

        CHIRP_SIXTEEN_LANES explicit Constants(const TexturedRows& t) noexcept
            : inverseArea(_mm512_set1_ps(t.inverseArea)),
              zA(_mm512_set1_ps(t.z->atA[0])), zB(_mm512_set1_ps(t.z->towardB[0])), zC(_mm512_set1_ps(t.z->towardC[0])),
              uA(_mm512_set1_ps(t.u->atA[0])), uB(_mm512_set1_ps(t.u->towardB[0])), uC(_mm512_set1_ps(t.u->towardC[0])),
              vA(_mm512_set1_ps(t.v->atA[0])), vB(_mm512_set1_ps(t.v->towardB[0])), vC(_mm512_set1_ps(t.v->towardC[0]))
        {
        }
    };

    // Eight columns from x of rows y and, when withLower, y + 1 (rows
    // selects the lanes of the rows drawn), from the edge values there; lanes
    // past the last column are left out.
    CHIRP_SIXTEEN_LANES static inline void drawStep(const TexturedRows& t, const Constants& k, int y, int below,
                                                    __mmask16 rows, int x, int last, __m512 ea, __m512 eb,
                                                    __m512 ec) noexcept
    {
        const __m512i laneColumns = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
        const __m512 zero = _mm512_setzero_ps();
        __mmask16 covered = _mm512_mask_cmple_epi32_mask(rows, laneColumns, _mm512_set1_epi32(last - x));
        covered = _mm512_mask_cmp_ps_mask(covered, ea, zero, _CMP_GE_OQ);
        covered = _mm512_mask_cmp_ps_mask(covered, eb, zero, _CMP_GE_OQ);
        covered = _mm512_mask_cmp_ps_mask(covered, ec, zero, _CMP_GE_OQ);

        const size_t i = (size_t) (y - t.firstRow) * (size_t) t.W + (size_t) x;
        float* depthAt = t.depth + i;
        const __m512 wb = _mm512_mul_ps(eb, k.inverseArea), wc = _mm512_mul_ps(ec, k.inverseArea);
        const __m512 zs = _mm512_add_ps(k.zA, _mm512_add_ps(_mm512_mul_ps(wb, k.zB), _mm512_mul_ps(wc, k.zC)));
        const __m512 stored = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(depthAt)),
                                                 _mm256_loadu_ps(depthAt + below), 1);
        const __mmask16 drawn = _mm512_mask_cmp_ps_mask(covered, zs, stored, _CMP_LT_OQ);
        if (drawn == 0)
            return;

        const __m512 us = _mm512_add_ps(k.uA, _mm512_add_ps(_mm512_mul_ps(wb, k.uB), _mm512_mul_ps(wc, k.uC)));
        const __m512 vs = _mm512_add_ps(k.vA, _mm512_add_ps(_mm512_mul_ps(wb, k.vB), _mm512_mul_ps(wc, k.vC)));
        const __m512i index = _mm512_add_epi32(
            _mm512_mullo_epi32(texelIndices(vs, t.texelsHigh), _mm512_set1_epi32(t.texelsWide)),
            texelIndices(us, t.texelsWide));
        const __m512i texel = _mm512_or_si512(
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), drawn, index, t.texels, 4),
            _mm512_set1_epi32((int) 0xFF000000u));

        const __m512i depthBits = _mm512_castps_si512(zs);
        const __mmask8 upper = (__mmask8) drawn, lower = (__mmask8) (drawn >> 8);
        _mm256_mask_storeu_epi32(depthAt, upper, _mm512_castsi512_si256(depthBits));
        _mm256_mask_storeu_epi32(depthAt + below, lower, _mm512_extracti64x4_epi64(depthBits, 1));
        std::uint32_t* colourAt = t.colour + i;
        _mm256_mask_storeu_epi32(colourAt, upper, _mm512_castsi512_si256(texel));
        _mm256_mask_storeu_epi32(colourAt + below, lower, _mm512_extracti64x4_epi64(texel, 1));
    }

    // Columns first to last of rows y and, when withLower, y + 1; the row
    // terms of each edge on both rows, the column terms kept by column.
    CHIRP_SIXTEEN_LANES static inline void drawRowPair(const TexturedRows& t, const Constants& k, int y,
                                                       bool withLower, int first, int last, float rowA, float rowA1,
                                                       float rowB, float rowB1, float rowC, float rowC1) noexcept
    {
        const __m512 ra = bothRows(rowA, rowA1), rb = bothRows(rowB, rowB1), rc = bothRows(rowC, rowC1);
        const int below = withLower ? t.W : 0;
        const __mmask16 rows = withLower ? 0xFFFF : 0x00FF;
        for (int x = first; x <= last; x += 8)
        {
            const size_t column = (size_t) (x - t.left);
            const __m512 ea = _mm512_sub_ps(ra, _mm512_broadcast_f32x8(_mm256_loadu_ps(t.termA + column)));
            const __m512 eb = _mm512_sub_ps(rb, _mm512_broadcast_f32x8(_mm256_loadu_ps(t.termB + column)));
            const __m512 ec = _mm512_sub_ps(rc, _mm512_broadcast_f32x8(_mm256_loadu_ps(t.termC + column)));
            drawStep(t, k, y, below, rows, x, last, ea, eb, ec);
        }
    }

    // An edge's column terms, dy (X - x0), for the eight columns from x, in
    // both rows' lanes.
    CHIRP_SIXTEEN_LANES static inline __m512 termsFrom(int x, const Edge& e) noexcept
    {
        const __m512 lanes = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
        const __m512 X = _mm512_add_ps(lanes, _mm512_set1_ps((float) x + 0.5f));
        return _mm512_mul_ps(_mm512_set1_ps(e.dy), _mm512_sub_ps(X, _mm512_set1_ps(e.x0)));
    }

    // A box at most sixteen columns wide, rows top to bottom two at a time:
    // the column terms of its one or two steps per row pair worked out as
    // keepColumnTerms does, kept in registers.
    CHIRP_SIXTEEN_LANES static inline void drawNarrowBox(const TexturedRows& t, const Constants& k, int top,
                                                         int bottom, int right, const Edge& a, const Edge& b,
                                                         const Edge& c) noexcept
    {
        const int left = t.left, second = left + 8;
        const __m512 ta = termsFrom(left, a), tb = termsFrom(left, b), tc = termsFrom(left, c);
        const __m512 ta2 = termsFrom(second, a), tb2 = termsFrom(second, b), tc2 = termsFrom(second, c);
        const bool twoSteps = second <= right;
        for (int y = top; y <= bottom; y += 2)
        {
            const float Y = (float) y + 0.5f, Y1 = (float) (y + 1) + 0.5f;
            const __m512 ra = bothRows(a.rowTerm(Y), a.rowTerm(Y1)), rb = bothRows(b.rowTerm(Y), b.rowTerm(Y1)),
                         rc = bothRows(c.rowTerm(Y), c.rowTerm(Y1));
            const bool withLower = y < bottom;
            const int below = withLower ? t.W : 0;
            const __mmask16 rows = withLower ? 0xFFFF : 0x00FF;
            drawStep(t, k, y, below, rows, left, right, _mm512_sub_ps(ra, ta), _mm512_sub_ps(rb, tb),
                     _mm512_sub_ps(rc, tc));
            if (twoSteps)
                drawStep(t, k, y, below, rows, second, right, _mm512_sub_ps(ra, ta2), _mm512_sub_ps(rb, tb2),
                         _mm512_sub_ps(rc, tc2));
        }
    }
};

CHIRP_SIXTEEN_LANES void drawTexturedBandInRowPairs(RasterBuffers& buffers, const MascotTexture& texture, int W,
                                                    int H, const Band& band)
{
    drawTrianglesWith<FetchInRowPairs, false>(buffers, texture, W, H, band);
}

__attribute__((target("avx2"))) void drawBandWide(RasterBuffers& buffers, const MascotTexture& texture,
                                                   bool silhouette, int W, int H, const Band& band)
{
    if (silhouette)
        drawTrianglesWith<FetchGathered, true>(buffers, texture, W, H, band);
    else
        drawTrianglesWith<FetchGathered, false>(buffers, texture, W, H, band);
}

#undef CHIRP_SIXTEEN_LANES
#endif

// Draws a band's triangles into the supersampled buffers, with the
// processor's wider vector registers where it has them; every way gives the
// same results bit for bit.
void drawBand(RasterBuffers& buffers, const MascotTexture& texture, bool silhouette, int W, int H, const Band& band)
{
#if defined(__x86_64__)
    if (cpu::useAvx2())
    {
        if (!silhouette && cpu::useAvx512())
            drawTexturedBandInRowPairs(buffers, texture, W, H, band);
        else
            drawBandWide(buffers, texture, silhouette, W, H, band);
        return;
    }
#endif
    drawBandPlain(buffers, texture, silhouette, W, H, band);
}

// Silhouettes drawn straight into their image (see keepAllSamples): each
// triangle is set up with only what its coverage needs, its edges and box,
// and marked in the coverage bits at once, so nothing is kept per triangle (a
// silhouette is the union of its triangles' coverage, whatever the order).
// The area, culling, box, edges and per-sample test are those of
// setUpTriangles and drawTrianglesWith, operation for operation, so the same
// samples are covered. Returns the rectangle holding every marked sample.
template <typename Fetch>
__attribute__((always_inline)) inline DirtyRect markSilhouetteWith(RasterBuffers& buffers, const MascotModel& model,
                                                                   bool cullBackFaces, int W, int H)
{
    const auto& indices = model.indices;
    const size_t triangleCount = indices.size() / 3;
    const std::array<float, 3>* projected = buffers.projected.data();
    const bool skipCovered = coveredTrianglesSkipped.load(std::memory_order_relaxed);
    const CoverageBits coverage { buffers.coverage.data(), CoverageBits::wordsFor(W) };
    float* termA = buffers.columnTerms.data();
    const Ints8 laneNumbers { 0, 1, 2, 3, 4, 5, 6, 7 };
    DirtyRect dirty { W, -1, H, -1 };

    for (size_t t = 0; t < triangleCount; ++t)
    {
        const auto& pa = projected[indices[3 * t]];
        const auto& pb = projected[indices[3 * t + 1]];
        const auto& pc = projected[indices[3 * t + 2]];
        const float area = signedArea(pa, pb, pc);
        if (!drawnArea(area))
            continue;
        if (area > 0.0f && cullBackFaces && !(t < model.openTriangles.size() && model.openTriangles[t]))
            continue;

        const float ax = pa[0], ay = pa[1];
        float bx = pb[0], by = pb[1], cx = pc[0], cy = pc[1];
        if (area < 0.0f)
        {
            std::swap(bx, cx);
            std::swap(by, cy);
        }
        const auto [left, right, top, bottom] = sampleBox(ax, ay, bx, by, cx, cy, W, H);
        if (left > right || top > bottom)
            continue;
        dirty.left = std::min(dirty.left, left);
        dirty.right = std::max(dirty.right, right);
        dirty.top = std::min(dirty.top, top);
        dirty.bottom = std::max(dirty.bottom, bottom);
        if (skipCovered && coverage.covers(left, right, top, bottom))
            continue;

        Edge edgeA(bx, by, cx, cy);
        Edge edgeB(cx, cy, ax, ay);
        Edge edgeC(ax, ay, bx, by);
        auto mark = [&](int x, int last, int y, const Floats8& ea, const Floats8& eb,
                        const Floats8& ec) __attribute__((always_inline))
        {
            const Ints8 covered = (laneNumbers <= last - x) & (ea >= 0.0f) & (eb >= 0.0f) & (ec >= 0.0f);
            CoverageBits::mark(coverage.row(y), x, Fetch::laneBits(covered));
        };

        if (stepNarrowBox(edgeA, edgeB, edgeC, left, right, top, bottom, mark))
            continue;

        // Wider boxes: each edge's column terms kept by column, and each row
        // narrowed around the edges first, eight rows at a time.
        edgeA.prepareCrossings(W, H);
        edgeB.prepareCrossings(W, H);
        edgeC.prepareCrossings(W, H);
        const int span = right - left + 16;
        float* termB = termA + span;
        float* termC = termB + span;
        keepColumnTerms(edgeA, edgeB, edgeC, left, right, termA, termB, termC);
        Floats8 boxLeft, boxRight;
        splat((float) left, boxLeft);
        splat((float) right, boxRight);
        for (int y = top; y <= bottom; y += 8)
            stepNarrowedRows(narrowEightRows(edgeA, edgeB, edgeC, boxLeft, boxRight, y, bottom), y, left, termA, termB,
                             termC, mark);
    }
    return dirty;
}

DirtyRect markSilhouettePlain(RasterBuffers& buffers, const MascotModel& model, bool cullBackFaces, int W, int H)
{
    return markSilhouetteWith<FetchEach>(buffers, model, cullBackFaces, W, H);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) DirtyRect markSilhouetteWide(RasterBuffers& buffers, const MascotModel& model,
                                                             bool cullBackFaces, int W, int H)
{
    return markSilhouetteWith<FetchGathered>(buffers, model, cullBackFaces, W, H);
}
#endif

// Marks a silhouette's samples in the coverage bits (cleared before), with
// the processor's wider vector registers where it has them.
DirtyRect markSilhouette(RasterBuffers& buffers, const MascotModel& model, bool cullBackFaces, int W, int H)
{
#if defined(__x86_64__)
    if (cpu::useAvx2())
        return markSilhouetteWide(buffers, model, cullBackFaces, W, H);
#endif
    return markSilhouettePlain(buffers, model, cullBackFaces, W, H);
}

// Writes a silhouette marked at one sample per pixel into its image: white
// where covered, transparent black elsewhere, every pixel once (what
// whitening `colour` and resolving it give). Only the rows of the marked
// rectangle are read. Returns the smallest rectangle holding every covered
// pixel.
__attribute__((target_clones("avx2", "default")))
juce::Rectangle<int> writeSilhouette(RasterBuffers& buffers, int W, int H, const DirtyRect& marked,
                                     juce::Image::BitmapData& bitmap)
{
    jassert(bitmap.pixelStride == 4);
    const CoverageBits coverage { buffers.coverage.data(), CoverageBits::wordsFor(W) };
    const Ints8 laneBit { 1, 2, 4, 8, 16, 32, 64, 128 };
    const size_t rowBytes = (size_t) W * sizeof(std::uint32_t);
    int left = W, right = -1, top = H, bottom = -1;
    for (int y = 0; y < H; ++y)
    {
        auto* line = bitmap.getLinePointer(y);
        // The row's first and last covered samples.
        int first = -1, last = -1;
        if (y >= marked.top && y <= marked.bottom)
        {
            const std::uint64_t* bits = coverage.row(y);
            const int firstWord = marked.left >> 6, lastWord = marked.right >> 6;
            for (int w = firstWord; w <= lastWord; ++w)
                if (bits[w] != 0)
                {
                    first = w * 64 + __builtin_ctzll(bits[w]);
                    break;
                }
            if (first >= 0)
                for (int w = lastWord;; --w)
                    if (bits[w] != 0)
                    {
                        last = w * 64 + 63 - __builtin_clzll(bits[w]);
                        break;
                    }
        }
        if (first < 0)
        {
            std::memset(line, 0, rowBytes);
            continue;
        }
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);

        auto* row = reinterpret_cast<std::uint32_t*>(line);
        std::memset(row, 0, (size_t) first * sizeof(std::uint32_t));
        std::memset(row + last + 1, 0, (size_t) (W - 1 - last) * sizeof(std::uint32_t));
        if (last - first < 7)
        {
            for (int x = first; x <= last; ++x)
                row[x] = (CoverageBits::lanesAt(coverage.row(y), x) & 1u) != 0 ? 0xFFFFFFFFu : 0u;
            continue;
        }
        auto whitenEight = [&](int x)
        {
            const Ints8 white = ((int) CoverageBits::lanesAt(coverage.row(y), x) & laneBit) == laneBit;
            std::memcpy(row + x, &white, sizeof(white));
        };
        for (int x = first; x + 7 <= last; x += 8)
            whitenEight(x);
        whitenEight(last - 7); // the last eight again, so nothing past the row's last covered pixel is written
    }
    if (bottom < 0)
        return {};
    return { left, top, right - left + 1, bottom - top + 1 };
}

struct DownsampleArea
{
    int left, right, top, bottom;
};

typedef unsigned Uints8 __attribute__((vector_size(32)));

// The samples of eight neighbouring output pixels on one sample row: w[k] holds
// sample k of each pixel's S.
template <int S>
inline void samplesOfEight(const std::uint32_t* row, Uints8 (&w)[S]) noexcept
{
    if constexpr (S == 1)
    {
        std::memcpy(&w[0], row, sizeof(Uints8));
    }
    else if constexpr (S == 2)
    {
        Uints8 low, high;
        std::memcpy(&low, row, sizeof(low));
        std::memcpy(&high, row + 8, sizeof(high));
        w[0] = __builtin_shuffle(low, high, Uints8 { 0, 2, 4, 6, 8, 10, 12, 14 });
        w[1] = __builtin_shuffle(low, high, Uints8 { 1, 3, 5, 7, 9, 11, 13, 15 });
    }
    else
    {
        for (int k = 0; k < S; ++k)
            for (int i = 0; i < 8; ++i)
                w[k][i] = row[i * S + k];
    }
}

// Averages each S x S block of samples in the area into one output pixel:
// components summed and scaled to 0..255 with a fixed-point reciprocal, and the
// colour of fully opaque pixels quantised to the given bits. Pixels without any
// coverage come out transparent black (every sample there is 0).
template <int S>
__attribute__((target_clones("avx2", "default")))
void downsample(const std::uint32_t* colour, int W, int firstRow, juce::Image::BitmapData& bitmap,
                const DownsampleArea& area, int bits)
{
    const std::uint32_t levels = (1u << bits) - 1u;
    constexpr std::uint32_t samples = (std::uint32_t) (S * S);
    constexpr std::uint32_t m = (samples + 65535u) / samples;

    // At full colour depth eight pixels are resolved at a time, each stored as
    // one 0xAARRGGBB word (the ARGB pixel's layout on little-endian machines).
    // Their sums and scaled values are the same integers as below.
#if JUCE_LITTLE_ENDIAN
    const bool eightWide = bits == 8 && bitmap.pixelStride == 4;
#else
    const bool eightWide = false;
#endif

    for (int y = area.top; y <= area.bottom; ++y)
    {
        const std::uint32_t* rows[S];
        for (int j = 0; j < S; ++j)
            rows[j] = colour + (size_t) (y * S + j - firstRow) * (size_t) W;
        auto* line = bitmap.getLinePointer(y);
        int x = area.left;
        if (eightWide)
        {
            for (; x + 7 <= area.right; x += 8)
            {
                Uints8 sa {}, sr {}, sg {}, sb {};
                for (int j = 0; j < S; ++j)
                {
                    Uints8 w[S];
                    samplesOfEight<S>(rows[j] + (size_t) x * S, w);
                    for (int k = 0; k < S; ++k)
                    {
                        sa += w[k] >> 24;
                        sr += (w[k] >> 16) & 0xFFu;
                        sg += (w[k] >> 8) & 0xFFu;
                        sb += w[k] & 0xFFu;
                    }
                }
                const Uints8 pixels = (((sa * m) >> 16) << 24) | (((sr * m) >> 16) << 16)
                                    | (((sg * m) >> 16) << 8) | ((sb * m) >> 16);
                std::memcpy(line + (size_t) x * 4, &pixels, sizeof(pixels));
            }
        }
        for (; x <= area.right; ++x)
        {
            std::uint32_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (int j = 0; j < S; ++j)
                for (int k = 0; k < S; ++k)
                {
                    const std::uint32_t w = rows[j][x * S + k];
                    sa += w >> 24;
                    sr += (w >> 16) & 0xFFu;
                    sg += (w >> 8) & 0xFFu;
                    sb += w & 0xFFu;
                }
            const std::uint32_t outA = (sa * m) >> 16;
            std::uint32_t outR = (sr * m) >> 16;
            std::uint32_t outG = (sg * m) >> 16;
            std::uint32_t outB = (sb * m) >> 16;
            if (bits < 8 && outA == 255u)
            {
                outR = ((outR * levels + 127u) / 255u) * 255u / levels;
                outG = ((outG * levels + 127u) / 255u) * 255u / levels;
                outB = ((outB * levels + 127u) / 255u) * 255u / levels;
            }
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(line + (size_t) x * (size_t) bitmap.pixelStride);
            pixel->setARGB((juce::uint8) outA, (juce::uint8) outR, (juce::uint8) outG, (juce::uint8) outB);
        }
    }
}
// Widens a box of output pixels by the pixels of a resolved area with any
// alpha, reading each of its rows while they are still in the cache: from
// the left up to the first such pixel, and from the right down to the box's
// right edge.
void widenByCoverage(const juce::Image::BitmapData& bitmap, const DownsampleArea& area, DownsampleArea& box)
{
    const auto alphaAt = [&bitmap](int x, int y) {
        return reinterpret_cast<const juce::PixelARGB*>(bitmap.getPixelPointer(x, y))->getAlpha();
    };
    for (int y = area.top; y <= area.bottom; ++y)
    {
        int x = area.left;
        while (x <= area.right && alphaAt(x, y) == 0)
            ++x;
        if (x > area.right)
            continue;
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        for (int r = area.right; r > box.right; --r)
            if (alphaAt(r, y) != 0)
            {
                box.right = r;
                break;
            }
    }
}

// A silhouette's covered samples become white in `colour` (the dirty
// rectangle holds every covered sample; the rest of it stays clear).
__attribute__((target_clones("avx2", "default")))
void whitenCovered(RasterBuffers& buffers, int W, const DirtyRect& dirty)
{
    const CoverageBits coverage { buffers.coverage.data(), CoverageBits::wordsFor(W) };
    const Ints8 laneBit { 1, 2, 4, 8, 16, 32, 64, 128 };
    for (int y = dirty.top; y <= dirty.bottom; ++y)
    {
        const std::uint64_t* bits = coverage.row(y);
        std::uint32_t* row = buffers.colour.data() + (size_t) y * (size_t) W;
        auto whitenEight = [&](int x)
        {
            const Ints8 white = ((int) CoverageBits::lanesAt(bits, x) & laneBit) == laneBit;
            std::memcpy(row + x, &white, sizeof(white));
        };
        if (dirty.right - dirty.left < 7)
        {
            for (int x = dirty.left; x <= dirty.right; ++x)
                row[x] = (CoverageBits::lanesAt(bits, x) & 1u) != 0 ? 0xFFFFFFFFu : 0u;
            continue;
        }
        for (int x = dirty.left; x + 7 <= dirty.right; x += 8)
            whitenEight(x);
        whitenEight(dirty.right - 7); // the last eight again, so nothing past the rectangle is written
    }
}

// Sets count depths to the farthest, through the C library's fill of 32-bit
// words where its wide characters are such words: for large spans it writes
// whole cache lines without reading them first, several times faster than
// plain stores of lines that are no longer cached.
void fillFarthest(float* to, size_t count)
{
    if constexpr (sizeof(wchar_t) == sizeof(float))
    {
        std::uint32_t bits;
        std::memcpy(&bits, &largestDepth, sizeof(bits));
        std::wmemset(reinterpret_cast<wchar_t*>(to), (wchar_t) bits, count);
    }
    else
        std::fill_n(to, count, largestDepth);
}

// Clears rows top to bottom of an area the last call drew (see clearSamples).
void clearDrawnRows(RasterBuffers& buffers, const RasterBuffers::Area& drawn, int top, int bottom)
{
    const size_t width = (size_t) (drawn.right - drawn.left + 1);
    for (int y = std::max(top, drawn.top); y <= std::min(bottom, drawn.bottom); ++y)
    {
        const size_t start = (size_t) y * (size_t) drawn.rowLength + (size_t) drawn.left;
        std::fill_n(buffers.colour.begin() + (std::ptrdiff_t) start, width, 0u);
        if (drawn.depthWritten)
            fillFarthest(buffers.depth.data() + start, width);
    }
}

// Leaves at least sampleCount samples in `colour` and `depth`, all clear
// (transparent and farthest) but for the area returned, which is what the
// last call drew in rows of rowLength samples: when deferring, and the
// buffers hold the whole image as then, it is left for each band to clear
// just before it draws (every row of it lies in one of this call's bands). Between calls the buffers are clear except where the last call
// drew, so only that is cleared again; clear samples stay clear whatever the
// new layout. The buffers only grow, and samples added are filled clear.
// Buffers whose size is not the one the last call left are cleared whole.
RasterBuffers::Area clearSamples(RasterBuffers& buffers, size_t sampleCount, int rowLength, int rows, bool deferring)
{
    auto& colour = buffers.colour;
    auto& depth = buffers.depth;
    RasterBuffers::Area left {};
    const auto& drawn = buffers.drawn;
    if (colour.size() != buffers.clearedSize || depth.size() != buffers.clearedSize)
    {
        std::fill(colour.begin(), colour.end(), 0u);
        fillFarthest(depth.data(), depth.size());
    }
    else if (drawn.left <= drawn.right && drawn.top <= drawn.bottom)
    {
        if (deferring && drawn.rowLength == rowLength && drawn.bottom < rows)
            left = drawn;
        else
            clearDrawnRows(buffers, drawn, drawn.top, drawn.bottom);
    }
    const size_t size = std::max({ sampleCount, colour.size(), depth.size() });
    colour.resize(size, 0u);
    depth.resize(size, largestDepth);
    buffers.clearedSize = size;
    buffers.drawn = {};
    return left;
}

std::atomic<int> bandRowLimit { 0 };

// Sample rows per band: whole output rows, as many as keep a band's `colour`
// and `depth` (eight bytes a sample) within about 512 KB, so that a band is
// cleared, drawn and resolved while it stays in the processor's cache (a
// quarter of a core's 2 MB; the Play page's figure draws fastest from about
// that size down to half of it).
// Silhouettes are drawn as one band: their coverage bits are small already.
int bandRowsFor(int W, int H, int s, bool silhouette)
{
    if (silhouette)
        return H;
    const int limit = bandRowLimit.load(std::memory_order_relaxed);
    const int rows = limit > 0 ? limit : 65536 / W;
    return std::min(std::max(s, rows / s * s), H);
}

// Sorts the set-up triangles by the first band their boxes reach, keeping
// their order within each (band b's first: bandTriangles[bandStarts[b] ..
// bandStarts[b + 1])); with one band there is nothing to sort. The lists
// each band draws are made from these as the bands are drawn (see
// BandLists), so every list fits in room for the model's triangles, whatever
// the pose.
void binTriangles(RasterBuffers& buffers, size_t count, size_t modelTriangles, int bandRows, int bandCount)
{
    if (bandCount == 1)
        return;
    auto& starts = buffers.bandStarts;
    if (starts.size() < (size_t) bandCount + 2)
        starts.resize((size_t) bandCount + 2);
    std::fill_n(starts.begin(), bandCount + 2, 0u);
    if (buffers.bandTriangles.size() < 3 * modelTriangles)
        buffers.bandTriangles.resize(3 * modelTriangles);
    RasterBuffers::Triangle* setUp = buffers.triangles.data();
    // Rows over bandRows as a multiplication by a rounded-up reciprocal:
    // exact while row x bandRows stays below 2^42 (rows are below
    // bandCount x bandRows).
    const bool exact = (std::uint64_t) bandCount * (std::uint64_t) bandRows * (std::uint64_t) bandRows
                     < ((std::uint64_t) 1 << 42);
    const std::uint64_t reciprocal = ((std::uint64_t) 1 << 42) / (std::uint64_t) bandRows + 1;
    auto bandOf = [&](int row) {
        return exact ? (int) (((std::uint64_t) row * reciprocal) >> 42) : row / bandRows;
    };
    // Each band's count goes two places on, so that after the sums below
    // starts[b + 1] is where band b's triangles start, and after the filling
    // where they end.
    for (size_t i = 0; i < count; ++i)
    {
        auto& tri = setUp[i];
        tri.firstBand = bandOf(tri.top);
        tri.lastBand = bandOf(tri.bottom);
        ++starts[(size_t) tri.firstBand + 2];
    }
    for (size_t b = 2; b < (size_t) bandCount + 2; ++b)
        starts[b] += starts[b - 1];
    std::uint32_t* sorted = buffers.bandTriangles.data();
    for (size_t i = 0; i < count; ++i)
        sorted[starts[(size_t) setUp[i].firstBand + 1]++] = (std::uint32_t) i;
}

// Each band's triangles in drawing order: those carried over from the bands
// above (boxes reaching further down) merged by index with those whose boxes
// start in it. After the sorted triangles, bandTriangles holds the carried
// ones, then the band's list.
struct BandLists
{
    RasterBuffers& buffers;
    size_t room;
    size_t carried = 0;

    // Band b's list (valid until the next call); only what reaches past band
    // b is carried on.
    std::pair<const std::uint32_t*, size_t> next(int b)
    {
        std::uint32_t* sorted = buffers.bandTriangles.data();
        std::uint32_t* carriedList = sorted + room;
        std::uint32_t* list = sorted + 2 * room;
        const size_t count = (size_t) (std::merge(carriedList, carriedList + carried,
                                                  sorted + buffers.bandStarts[(size_t) b],
                                                  sorted + buffers.bandStarts[(size_t) b + 1], list)
                                       - list);
        const RasterBuffers::Triangle* setUp = buffers.triangles.data();
        carried = 0;
        for (size_t n = 0; n < count; ++n)
            if (setUp[list[n]].lastBand > b)
                carriedList[carried++] = list[n];
        return { list, count };
    }
};

typedef float Floats4 __attribute__((vector_size(16)));

// std::round in every lane (halves away from zero, signs of zeros kept): the
// whole part of the magnitude, one more when the rest is at least a half,
// with the sign put back. Magnitudes from 2^23 up are whole already and stay,
// as do NaNs.
inline Floats4 roundHalvesAway(Floats4 v) noexcept
{
    const Ints4 signBit = Ints4 {} + (int) 0x80000000u;
    const Floats4 magnitude = (Floats4) ((Ints4) v & ~signBit);
    const Ints4 wholeBelow2To23 = __builtin_convertvector(magnitude < 8388608.0f ? magnitude : Floats4 {}, Ints4);
    const Floats4 whole = __builtin_convertvector(wholeBelow2To23, Floats4);
    const Floats4 rounded = whole + (magnitude - whole >= 0.5f ? Floats4 {} + 1.0f : Floats4 {});
    const Floats4 signed_ = (Floats4) ((Ints4) rounded | ((Ints4) v & signBit));
    return magnitude < 8388608.0f ? signed_ : v;
}

// Projects every position onto the camera's axes in pixel units: x and y of
// the image at the supersampled size and the depth (0 for silhouettes, which
// need none). One vertex at a time with its three results in lanes, each
// lane computing exactly what the scalar formula does: the dot products sum
// in axis order, then x = (right - minX) scaleX, y = (maxY - up) scaleY.
struct Projection
{
    // Lane by lane the first factor of each axis product: right, up, view.
    Floats4 alongX, alongY, alongZ;
    // Lane 0 subtracts minX from its product, lane 1 its product from maxY,
    // lane 2 keeps the depth (minus 0, times 1: unchanged, -0 included).
    Floats4 firstTerms, secondTerms, scales;
    Ints4 keep;

    template <bool snap>
    void run(const float* from, size_t count, char* to) const noexcept
    {
        const Floats4 ax = alongX, ay = alongY, az = alongZ, first = firstTerms, second = secondTerms, scale = scales;
        const Ints4 kept = keep;
        for (size_t i = 0; i < count; ++i, from += 3, to += 3 * sizeof(float))
        {
            const Floats4 x { from[0], from[0], from[0], from[0] }, y { from[1], from[1], from[1], from[1] },
                z { from[2], from[2], from[2], from[2] };
            const Floats4 dots = (ax * x + ay * y) + az * z;
            const Floats4 minuends = __builtin_shufflevector(dots, first, 0, 5, 2, 3);
            const Floats4 subtrahends = __builtin_shufflevector(second, dots, 0, 5, 2, 3);
            Floats4 pixel = (minuends - subtrahends) * scale;
            if (snap)
                pixel = __builtin_shufflevector(roundHalvesAway(pixel), pixel, 0, 1, 6, 7);
            pixel = (Floats4) ((Ints4) pixel & kept);
            // All but the last are written with a fourth lane that the next
            // one overwrites.
            if (i + 1 < count)
                std::memcpy(to, &pixel, sizeof(pixel));
            else
                std::memcpy(to, &pixel, 3 * sizeof(float));
        }
    }
};

void projectVertices(const SkinnedPositions& positions,
                     const MascotCamera& camera,
                     const ViewBox& viewBox,
                     float scaleX,
                     float scaleY,
                     const RasterOptions& options,
                     std::vector<std::array<float, 3>>& projected)
{
    static_assert(sizeof(SkinnedPositions::value_type) == 3 * sizeof(float)
                  && sizeof(std::array<float, 3>) == 3 * sizeof(float));
    const Projection projection {
        { camera.right[0], camera.up[0], camera.view[0], 0.0f },
        { camera.right[1], camera.up[1], camera.view[1], 0.0f },
        { camera.right[2], camera.up[2], camera.view[2], 0.0f },
        { 0.0f, viewBox.maxY, 0.0f, 0.0f },
        { viewBox.minX, 0.0f, 0.0f, 0.0f },
        { scaleX, scaleY, 1.0f, 1.0f },
        { -1, -1, options.silhouette ? 0 : -1, 0 },
    };
    const size_t count = positions.size();
    projected.resize(count);
    const float* from = reinterpret_cast<const float*>(positions.data());
    char* to = reinterpret_cast<char*>(projected.data());
    if (options.pixelSnap)
        projection.run<true>(from, count, to);
    else
        projection.run<false>(from, count, to);
}
} // namespace

void rasterizeModel(RasterBuffers& buffers,
                    const MascotModel& model,
                    const MascotTexture& texture,
                    const SkinnedPositions& positions,
                    const MascotCamera& camera,
                    const ViewBox& viewBox,
                    juce::Image& target,
                    const RasterOptions& options)
{
    const int s = std::clamp(options.supersample, 1, 3);
    buffers.covered = {};
    if (!target.isValid())
        return;
    const int imageW = target.getWidth();
    const int imageH = target.getHeight();
    const int W = s * imageW;
    const int H = s * imageH;
    const float boxW = viewBox.maxX - viewBox.minX;
    const float boxH = viewBox.maxY - viewBox.minY;
    if (W < 1 || H < 1 || !(boxW > 0.0f) || !(boxH > 0.0f)
        || positions.size() != model.vertices.size()
        || texture.width < 1 || texture.height < 1
        || target.getFormat() != juce::Image::ARGB)
        return;

    // The buffers hold the whole image, or one band at a time (see
    // keepAllSamples), with room past the end for the last row's eight-wide
    // steps.
    const int bandRows = bandRowsFor(W, H, s, options.silhouette);
    const int bandCount = (H + bandRows - 1) / bandRows;
    const bool bandsOnly = !buffers.keepAllSamples && !options.silhouette;
    // A silhouette at one sample per pixel goes from its coverage bits
    // straight into the image then, and leaves `colour` and `depth` as they are.
    const bool straight = !buffers.keepAllSamples && options.silhouette && s == 1;
    const size_t sampleCount = (size_t) W * (size_t) (bandsOnly ? bandRows : H) + 7;
    const RasterBuffers::Area lastDrawn = straight ? RasterBuffers::Area {}
                                                   : clearSamples(buffers, sampleCount, W, H, !bandsOnly);
    // Three edges' column terms for a box as wide as the image, plus a step.
    buffers.columnTerms.resize(3 * ((size_t) W + 16));

    projectVertices(positions, camera, viewBox, (float) W / boxW, (float) H / boxH, options, buffers.projected);

    const size_t coverageWords = options.silhouette ? (size_t) H * CoverageBits::wordsFor(W) : 0;
    if (buffers.coverage.size() < coverageWords)
        buffers.coverage.resize(coverageWords);
    std::fill_n(buffers.coverage.begin(), coverageWords, std::uint64_t { 0 });
    if (straight)
    {
        const DirtyRect marked = markSilhouette(buffers, model, options.cullBackFaces, W, H);
        juce::Image::BitmapData bitmap(target, juce::Image::BitmapData::writeOnly);
        buffers.covered = writeSilhouette(buffers, W, H, marked, bitmap);
        return;
    }

    DirtyRect dirty { W, -1, H, -1 };
    const size_t triangleCount = setUpTriangles(buffers, model, texture, options, W, H, dirty);
    binTriangles(buffers, triangleCount, model.indices.size() / 3, bandRows, bandCount);
    BandLists lists { buffers, model.indices.size() / 3 };
    if (!bandsOnly)
        buffers.drawn = { dirty.left, dirty.right, dirty.top, dirty.bottom, W, !options.silhouette };

    // The whole image becomes transparent black (the same result as
    // Image::clear, without making a graphics context each frame): the resolve
    // writes every pixel of its area, and the rest is cleared line by line.
    juce::Image::BitmapData bitmap(target, juce::Image::BitmapData::readWrite);
    const size_t stride = (size_t) bitmap.pixelStride;
    auto clearPixels = [&](int y, int from, int to) // [from, to)
    {
        if (from < to)
            std::memset(bitmap.getLinePointer(y) + (size_t) from * stride, 0, (size_t) (to - from) * stride);
    };
    const bool drawn = dirty.left <= dirty.right && dirty.top <= dirty.bottom;
    const int outLeft = drawn ? dirty.left / s : 0, outRight = drawn ? std::min(dirty.right / s, imageW - 1) : -1;
    const int outTop = drawn ? dirty.top / s : 0, outBottom = drawn ? std::min(dirty.bottom / s, imageH - 1) : -1;
    for (int y = 0; y < imageH; ++y)
    {
        if (y < outTop || y > outBottom)
            clearPixels(y, 0, imageW);
        else
        {
            clearPixels(y, 0, outLeft);
            clearPixels(y, outRight + 1, imageW);
        }
    }

    // Band by band: what the last call drew there is cleared, the band's
    // triangles are drawn over their rows in it, and its output rows are
    // resolved, while the band's samples are still in the cache. When the
    // buffers hold one band, each is cleared again after its resolve.
    const int bits = std::clamp(options.bitsPerChannel, 1, 8);
    const bool anyLeft = lastDrawn.left <= lastDrawn.right && lastDrawn.top <= lastDrawn.bottom;
    DownsampleArea covered { imageW, -1, imageH, -1 }; // the pixels resolved with any alpha
    for (int b = 0; b < bandCount; ++b)
    {
        const int top = b * bandRows, bottom = std::min(top + bandRows, H) - 1;
        if (anyLeft)
            clearDrawnRows(buffers, lastDrawn, top, bottom);
        const int firstRow = bandsOnly ? top : 0;
        const auto list = bandCount == 1 ? std::pair<const std::uint32_t*, size_t> { nullptr, triangleCount }
                                         : lists.next(b);
        const Band band { top, bottom, list.first, list.second, firstRow };
        // Everything the band's triangles draw lies in the columns of their
        // boxes; the rest of its rows is clear.
        int left = W, right = -1;
        if (band.triangles == nullptr)
        {
            left = dirty.left;
            right = dirty.right;
        }
        else
            for (size_t n = 0; n < band.count; ++n)
            {
                const auto& tri = buffers.triangles[band[n]];
                left = std::min(left, tri.left);
                right = std::max(right, tri.right);
            }
        if (band.count > 0)
        {
            drawBand(buffers, texture, options.silhouette, W, H, band);
            if (options.silhouette)
                whitenCovered(buffers, W, dirty);
        }

        // The band's output rows of the resolved area: the pixels of its
        // triangles' columns resolved, the rest transparent black (as clear
        // samples resolve).
        const int rowsTop = std::max(outTop, top / s), rowsBottom = std::min(outBottom, bottom / s);
        const int resolvedLeft = band.count > 0 ? std::max(outLeft, left / s) : outRight + 1;
        const int resolvedRight = band.count > 0 ? std::min(outRight, right / s) : outRight;
        for (int y = rowsTop; y <= rowsBottom; ++y)
        {
            clearPixels(y, outLeft, resolvedLeft);
            clearPixels(y, resolvedRight + 1, outRight + 1);
        }
        const DownsampleArea area { resolvedLeft, resolvedRight, rowsTop, rowsBottom };
        if (resolvedLeft <= resolvedRight)
        {
            if (s == 1)
                downsample<1>(buffers.colour.data(), W, firstRow, bitmap, area, bits);
            else if (s == 2)
                downsample<2>(buffers.colour.data(), W, firstRow, bitmap, area, bits);
            else
                downsample<3>(buffers.colour.data(), W, firstRow, bitmap, area, bits);
            widenByCoverage(bitmap, area, covered);
        }

        if (bandsOnly && band.count > 0)
            clearDrawnRows(buffers, { left, right, 0, bottom - top, W, true }, 0, bottom - top);
    }
    if (covered.left <= covered.right)
        buffers.covered = { covered.left, covered.top, covered.right - covered.left + 1, covered.bottom - covered.top + 1 };
}

void allowCoveredTriangleSkip(bool allowed) { coveredTrianglesSkipped.store(allowed, std::memory_order_relaxed); }


void limitBandRows(int rows) { bandRowLimit.store(std::max(rows, 0), std::memory_order_relaxed); }
