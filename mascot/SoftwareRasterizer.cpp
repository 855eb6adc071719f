#include "SoftwareRasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float largestDepth = std::numeric_limits<float>::max();

inline float dot3(const float (&axis)[3], const std::array<float, 3>& p) noexcept
{
    return axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
}

// Texel column or row for a texture coordinate: power-of-two sizes wrap
// (negative coordinates included), other sizes clamp.
inline int texelIndex(float s, int n) noexcept
{
    const int k = (int) ((float) n * s);
    if ((n & (n - 1)) == 0)
        return k & (n - 1);
    return std::clamp(k, 0, n - 1);
}

struct Corner
{
    float x, y, z, u, v;
};

// Narrows [first, last] (columns relative to the box's left) to where one edge
// value can be non-negative. The edge value at column k of the row is
// rowTerm - slope * (X0 + k - origin); the per-pixel test still decides, so the
// range is widened by the worst rounding of that evaluation and left alone when
// the edge is too flat to locate reliably.
inline bool narrowForEdge(float rowTerm, float slope, float X0, float origin, int boxWidth,
                          int& first, int& last) noexcept
{
    const float d = -slope;
    const float e0 = rowTerm - slope * (X0 - origin);
    if (d == 0.0f)
        return e0 >= 0.0f;

    const float noise = 1.0e-6f * (std::abs(rowTerm)
                                   + std::abs(slope) * (std::abs(X0 - origin) + (float) boxWidth));
    const float margin = noise / std::abs(d) + 1.0f;
    if (!(margin < (float) boxWidth))
        return true;

    const float offset = std::clamp(-e0 / d, -1.0f, (float) boxWidth);
    if (d > 0.0f)
        first = std::max(first, (int) std::floor(offset - margin));
    else
        last = std::min(last, (int) std::ceil(offset + margin));
    return first <= last;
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

    const size_t sampleCount = (size_t) W * (size_t) H;
    buffers.colour.assign(sampleCount, 0u);
    buffers.depth.assign(sampleCount, largestDepth);
    buffers.projected.resize(positions.size());

    const float scaleX = (float) W / boxW;
    const float scaleY = (float) H / boxH;
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const auto& p = positions[i];
        float px = (dot3(camera.right, p) - viewBox.minX) * scaleX;
        float py = (viewBox.maxY - dot3(camera.up, p)) * scaleY;
        if (options.pixelSnap)
        {
            px = std::round(px);
            py = std::round(py);
        }
        buffers.projected[i] = { px, py, dot3(camera.view, p) };
    }

    int dirtyLeft = W, dirtyRight = -1, dirtyTop = H, dirtyBottom = -1;

    const auto& indices = model.indices;
    const auto& vertices = model.vertices;
    const size_t triangleCount = indices.size() / 3;
    const std::uint32_t* texels = texture.pixels.data();
    std::uint32_t* colour = buffers.colour.data();
    float* depth = buffers.depth.data();

    for (size_t t = 0; t < triangleCount; ++t)
    {
        const auto ia = indices[3 * t], ib = indices[3 * t + 1], ic = indices[3 * t + 2];
        const auto& pa = buffers.projected[ia];
        const auto& pb = buffers.projected[ib];
        const auto& pc = buffers.projected[ic];
        float area = (pc[1] - pa[1]) * (pb[0] - pa[0]) - (pb[1] - pa[1]) * (pc[0] - pa[0]);
        if (std::abs(area) < 1.0e-6f)
            continue;

        Corner a { pa[0], pa[1], pa[2], vertices[ia].uv[0], vertices[ia].uv[1] };
        Corner b { pb[0], pb[1], pb[2], vertices[ib].uv[0], vertices[ib].uv[1] };
        Corner c { pc[0], pc[1], pc[2], vertices[ic].uv[0], vertices[ic].uv[1] };

        if (area > 0.0f)
        {
            const bool open = t < model.openTriangles.size() && model.openTriangles[t];
            if (options.cullBackFaces && !open)
                continue;
        }
        else
        {
            std::swap(b, c);
            area = -area;
        }

        const float minX = std::min({ a.x, b.x, c.x }), maxX = std::max({ a.x, b.x, c.x });
        const float minY = std::min({ a.y, b.y, c.y }), maxY = std::max({ a.y, b.y, c.y });
        const int left = std::max(0, (int) std::floor(std::clamp(minX, -1.0f, (float) W)));
        const int right = std::min((int) std::ceil(std::clamp(maxX, -1.0f, (float) W)), W - 1);
        const int top = std::max(0, (int) std::floor(std::clamp(minY, -1.0f, (float) H)));
        const int bottom = std::min((int) std::ceil(std::clamp(maxY, -1.0f, (float) H)), H - 1);
        if (left > right || top > bottom)
            continue;
        dirtyLeft = std::min(dirtyLeft, left);
        dirtyRight = std::max(dirtyRight, right);
        dirtyTop = std::min(dirtyTop, top);
        dirtyBottom = std::max(dirtyBottom, bottom);

        const float dxA = c.x - b.x, dyA = c.y - b.y;
        const float dxB = a.x - c.x, dyB = a.y - c.y;
        const float dxC = b.x - a.x, dyC = b.y - a.y;
        const int boxWidth = right - left + 1;
        const float X0 = (float) left + 0.5f;

        for (int y = top; y <= bottom; ++y)
        {
            const float Y = (float) y + 0.5f;
            const float rowA = (Y - b.y) * dxA;
            const float rowB = (Y - c.y) * dxB;
            const float rowC = (Y - a.y) * dxC;

            int first = 0, last = boxWidth - 1;
            if (!narrowForEdge(rowA, dyA, X0, b.x, boxWidth, first, last)
                || !narrowForEdge(rowB, dyB, X0, c.x, boxWidth, first, last)
                || !narrowForEdge(rowC, dyC, X0, a.x, boxWidth, first, last))
                continue;
            first = std::max(first, 0);
            last = std::min(last, boxWidth - 1);

            const size_t rowStart = (size_t) y * (size_t) W;
            for (int x = left + first; x <= left + last; ++x)
            {
                const float X = (float) x + 0.5f;
                const float ea = rowA - dyA * (X - b.x);
                const float eb = rowB - dyB * (X - c.x);
                const float ec = rowC - dyC * (X - a.x);
                if (ea < 0.0f || eb < 0.0f || ec < 0.0f)
                    continue;

                const size_t i = rowStart + (size_t) x;
                if (options.silhouette)
                {
                    colour[i] = 0xFFFFFFFFu;
                    continue;
                }

                const float wa = ea / area, wb = eb / area, wc = ec / area;
                const float z = wa * a.z + wb * b.z + wc * c.z;
                if (!(z < depth[i]))
                    continue;
                const float u = wa * a.u + wb * b.u + wc * c.u;
                const float v = wa * a.v + wb * b.v + wc * c.v;
                const int column = texelIndex(u, texture.width);
                const int row = texelIndex(v, texture.height);
                colour[i] = texels[(size_t) row * (size_t) texture.width + (size_t) column] | 0xFF000000u;
                depth[i] = z;
            }
        }
    }

    const int bits = std::clamp(options.bitsPerChannel, 1, 8);
    const std::uint32_t levels = (1u << bits) - 1u;
    const std::uint32_t samples = (std::uint32_t) (s * s);
    const std::uint32_t m = (samples + 65535u) / samples;

    target.clear(target.getBounds());

    if (dirtyLeft > dirtyRight || dirtyTop > dirtyBottom)
        return;

    const int outLeft = dirtyLeft / s, outRight = std::min(dirtyRight / s, imageW - 1);
    const int outTop = dirtyTop / s, outBottom = std::min(dirtyBottom / s, imageH - 1);

    juce::Image::BitmapData bitmap(target, juce::Image::BitmapData::readWrite);
    for (int y = outTop; y <= outBottom; ++y)
    {
        for (int x = outLeft; x <= outRight; ++x)
        {
            std::uint32_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (int j = 0; j < s; ++j)
            {
                const std::uint32_t* row = colour + (size_t) (y * s + j) * (size_t) W + (size_t) (x * s);
                for (int k = 0; k < s; ++k)
                {
                    const std::uint32_t w = row[k];
                    sa += w >> 24;
                    sr += (w >> 16) & 0xFFu;
                    sg += (w >> 8) & 0xFFu;
                    sb += w & 0xFFu;
                }
            }
            if (sa == 0)
                continue;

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
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
            pixel->setARGB((juce::uint8) outA, (juce::uint8) outR, (juce::uint8) outG, (juce::uint8) outB);
        }
    }
}
