// The software rasteriser on few-triangle fixtures: coverage, resolve, texel
// lookup, culling, depth order, silhouettes and the preconditions.
#include "SoftwareRasterizer.h"

#include "CpuFeatures.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>

namespace
{
struct Point
{
    float x, y; // output pixels, y downwards
};

// A model drawn straight onto the image: the camera's axes are the model's, and
// the view box maps one model unit onto one output pixel, so positions can be
// given in output pixels (y downwards) and converted here.
struct RasterFixture
{
    explicit RasterFixture(int w, int h) : image(juce::Image::ARGB, w, h, true)
    {
        camera.right[0] = 1.0f; camera.right[1] = 0.0f; camera.right[2] = 0.0f;
        camera.up[0] = 0.0f;    camera.up[1] = 1.0f;    camera.up[2] = 0.0f;
        camera.view[0] = 0.0f;  camera.view[1] = 0.0f;  camera.view[2] = 1.0f;
        box = { 0.0f, 0.0f, (float) w, (float) h };
        setTexture(1, 1, { 0xFFFF0000u });
    }

    void setTexture(int w, int h, std::vector<uint32_t> pixels)
    {
        texture.width = w;
        texture.height = h;
        texture.pixels = std::move(pixels);
    }

    // Corners in the given order; uv per corner. Returns the triangle index.
    size_t addTriangle(Point a, Point b, Point c, float depth = 0.0f, std::array<float, 2> uv = { 0.0f, 0.0f },
                       bool open = false)
    {
        for (const auto& p : { a, b, c })
        {
            ModelVertex v;
            v.position[0] = p.x;
            v.position[1] = (float) image.getHeight() - p.y;
            v.position[2] = depth;
            v.uv[0] = uv[0];
            v.uv[1] = uv[1];
            model.indices.push_back((uint32_t) model.vertices.size());
            model.vertices.push_back(v);
            positions.push_back({ v.position[0], v.position[1], v.position[2] });
        }
        model.openTriangles.push_back(open);
        return model.openTriangles.size() - 1;
    }

    // Two front-facing triangles covering the rectangle.
    void addQuad(float x0, float y0, float x1, float y1, float depth = 0.0f, std::array<float, 2> uv = { 0.0f, 0.0f })
    {
        addTriangle({ x0, y0 }, { x0, y1 }, { x1, y1 }, depth, uv);
        addTriangle({ x0, y0 }, { x1, y1 }, { x1, y0 }, depth, uv);
    }

    void render(RasterOptions options = {})
    {
        rasterizeModel(buffers, model, texture, positions, camera, box, image, options);
    }

    // The stored (premultiplied) pixel word 0xAARRGGBB.
    uint32_t pixel(int x, int y) const
    {
        juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
        const auto* p = reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(x, y));
        return ((uint32_t) p->getAlpha() << 24) | ((uint32_t) p->getRed() << 16) | ((uint32_t) p->getGreen() << 8)
             | (uint32_t) p->getBlue();
    }

    std::vector<uint32_t> allPixels() const
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                out.push_back(pixel(x, y));
        return out;
    }

    MascotModel model;
    MascotTexture texture;
    SkinnedPositions positions;
    MascotCamera camera;
    ViewBox box;
    RasterBuffers buffers;
    juce::Image image;
};

RasterOptions withSupersample(int s)
{
    RasterOptions o;
    o.supersample = s;
    return o;
}
} // namespace

TEST(Rasterizer, SupersampleIsClampedToOneToThree)
{
    // A diagonal edge through a 4 x 4 image gives different edge pixels at each
    // supersample, so the clamped values must match their neighbours exactly.
    auto renderAt = [](int s)
    {
        RasterFixture f(4, 4);
        f.addTriangle({ 0.0f, 0.0f }, { 0.0f, 4.0f }, { 4.0f, 1.3f });
        f.render(withSupersample(s));
        return f.allPixels();
    };
    EXPECT_EQ(renderAt(0), renderAt(1));
    EXPECT_EQ(renderAt(-5), renderAt(1));
    EXPECT_EQ(renderAt(7), renderAt(3));
    EXPECT_NE(renderAt(1), renderAt(2));
    EXPECT_NE(renderAt(2), renderAt(3));
}

TEST(Rasterizer, ResolveAveragesTheBlockAndQuantisesOnlyOpaquePixels)
{
    {
        // Two of four samples covered with an opaque red texel: half alpha,
        // premultiplied, and left alone by a 2-bit depth.
        RasterFixture f(1, 1);
        f.addQuad(-0.25f, -0.5f, 0.5f, 1.5f);
        RasterOptions o = withSupersample(2);
        o.bitsPerChannel = 2;
        f.render(o);
        EXPECT_EQ(f.pixel(0, 0), 0x7F7F0000u);
    }
    {
        // A fully covered block of nine white samples is exactly white.
        RasterFixture f(1, 1);
        f.setTexture(1, 1, { 0xFFFFFFFFu });
        f.addQuad(-1.0f, -1.0f, 2.0f, 2.0f);
        f.render(withSupersample(3));
        EXPECT_EQ(f.pixel(0, 0), 0xFFFFFFFFu);
    }
}

TEST(Rasterizer, QuantisesOpaqueChannelsToTheRequestedLevels)
{
    struct Case
    {
        int bits;
        uint32_t texel;
        uint32_t expected;
    };
    const Case cases[] = {
        { 2, 0xFF64C880u, 0xFF55AAAAu },  // 100 -> 85, 200 -> 170, 128 -> 170
        { 0, 0xFF64C880u, 0xFF00FFFFu },  // two levels: 128 and above are 255
        { 0, 0xFF7F8000u, 0xFF00FF00u },  // 127 -> 0, 128 -> 255
        { 1, 0xFF7F8000u, 0xFF00FF00u },
        { 8, 0xFF64C880u, 0xFF64C880u },  // unchanged
        { 12, 0xFF64C880u, 0xFF64C880u }, // clamped to 8
        { 7, 0xFF010203u, 0xFF000202u },  // N = 127: 1 -> 0, 2 -> 2, 3 -> 2
    };
    for (const auto& c : cases)
    {
        RasterFixture f(1, 1);
        f.setTexture(1, 1, { c.texel });
        f.addQuad(-1.0f, -1.0f, 2.0f, 2.0f);
        RasterOptions o;
        o.bitsPerChannel = c.bits;
        f.render(o);
        EXPECT_EQ(f.pixel(0, 0), c.expected) << "bits " << c.bits << " texel " << std::hex << c.texel;
    }
}

TEST(Rasterizer, TexelLookupWrapsPowerOfTwoSizesAndClampsOthers)
{
    // The pixel centre sits exactly on corner a, whose weight is then exactly 1,
    // so the looked-up coordinate is the corner's own.
    struct Case
    {
        int width;
        float u;
        uint32_t column;
    };
    const Case cases[] = {
        { 256, 1.0f, 0 }, { 100, 1.0f, 99 }, { 256, -0.25f, 192 }, { 256, -0.001f, 0 },
        { 100, -0.25f, 0 }, { 256, 0.5f, 128 }, { 100, 0.5f, 50 },
    };
    for (const auto& c : cases)
    {
        RasterFixture f(1, 1);
        std::vector<uint32_t> row((size_t) c.width);
        for (int i = 0; i < c.width; ++i)
            row[(size_t) i] = 0xFF000000u | (uint32_t) i;
        f.setTexture(c.width, 1, row);
        f.addTriangle({ 0.5f, 0.5f }, { 0.5f, 10.0f }, { 10.0f, 0.5f }, 0.0f, { c.u, 0.0f });
        f.render();
        EXPECT_EQ(f.pixel(0, 0), 0xFF000000u | c.column) << c.width << " wide, u " << c.u;
    }

    // Rows follow the same rule with the texture's height.
    RasterFixture f(1, 1);
    f.setTexture(1, 4, { 0xFF000000u, 0xFF000001u, 0xFF000002u, 0xFF000003u });
    f.addTriangle({ 0.5f, 0.5f }, { 0.5f, 10.0f }, { 10.0f, 0.5f }, 0.0f, { 0.0f, -0.25f });
    f.render();
    EXPECT_EQ(f.pixel(0, 0), 0xFF000003u);
}

TEST(Rasterizer, TexelsAreDrawnOpaque)
{
    RasterFixture f(2, 2);
    f.setTexture(1, 1, { 0x00123456u });
    f.addQuad(-1.0f, -1.0f, 3.0f, 3.0f);
    f.render();
    EXPECT_EQ(f.allPixels(), std::vector<uint32_t>(4, 0xFF123456u));
}

TEST(Rasterizer, BackFacesAreCulledOnlyOnClosedSurfaces)
{
    struct Case
    {
        bool cull;
        bool open;
        bool drawn;
    };
    const Case cases[] = { { true, false, false }, { true, true, true }, { false, false, true }, { false, true, true } };
    for (const auto& c : cases)
    {
        RasterFixture f(2, 2);
        // Clockwise on screen: a back face.
        f.addTriangle({ -1.0f, -1.0f }, { 5.0f, -1.0f }, { -1.0f, 5.0f }, 0.0f, { 0.0f, 0.0f }, c.open);
        RasterOptions o;
        o.cullBackFaces = c.cull;
        f.render(o);
        EXPECT_EQ(f.pixel(0, 0), c.drawn ? 0xFFFF0000u : 0u) << "cull " << c.cull << " open " << c.open;
    }
}

TEST(Rasterizer, NearerWinsAndTheFirstOfEqualDepthsKeepsThePixel)
{
    RasterFixture f(2, 1);
    f.setTexture(4, 1, { 0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u });
    f.addQuad(-1.0f, -1.0f, 3.0f, 2.0f, 0.5f, { 0.125f, 0.0f }); // first
    f.addQuad(-1.0f, -1.0f, 3.0f, 2.0f, 0.5f, { 0.375f, 0.0f }); // same depth: loses
    f.addQuad(1.0f, -1.0f, 3.0f, 2.0f, 0.2f, { 0.625f, 0.0f });  // nearer, right pixel only
    f.addQuad(-1.0f, -1.0f, 3.0f, 2.0f, 0.9f, { 0.875f, 0.0f }); // farther: hidden
    f.render();
    EXPECT_EQ(f.pixel(0, 0), 0xFF000001u);
    EXPECT_EQ(f.pixel(1, 0), 0xFF000003u);
}

TEST(Rasterizer, SilhouetteDrawsEveryCoveredPixelWhiteWithoutDepth)
{
    // A near square hides part of a far one; the silhouette shows both whole.
    RasterFixture f(4, 1);
    f.addQuad(-1.0f, -1.0f, 2.0f, 2.0f, 0.1f);
    f.addQuad(-1.0f, -1.0f, 3.0f, 2.0f, 0.9f);
    RasterOptions o;
    o.silhouette = true;
    f.render(o);
    EXPECT_EQ(f.allPixels(), (std::vector<uint32_t> { 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u }));
    for (const float d : f.buffers.depth)
        EXPECT_EQ(d, std::numeric_limits<float>::max());
}

namespace
{
// Forbids passing over covered silhouette triangles while it lives.
struct EveryTriangleDrawn
{
    EveryTriangleDrawn() { allowCoveredTriangleSkip(false); }
    ~EveryTriangleDrawn() { allowCoveredTriangleSkip(true); }
};

// Draws on the baseline path, without the wider vector registers, while it lives.
struct Baseline
{
    Baseline() { cpu::allowAvx2(false); }
    ~Baseline() { cpu::allowAvx2(true); }
};

// Draws textured triangles at most eight lanes a step while it lives (the
// wider registers still used where the processor has them).
struct EightLanes
{
    EightLanes() { cpu::allowAvx512(false); }
    ~EightLanes() { cpu::allowAvx512(true); }
};

// Renders with each instruction-set path the processor may take, widest
// first: sixteen lanes a step, eight lanes, the baseline. Processors without
// the wider registers run some of them the same way.
void onEachPath(const std::function<void(const char* path)>& render)
{
    render("widest");
    {
        const EightLanes eight;
        render("eight-lane");
    }
    const Baseline baseline;
    render("baseline");
}
} // namespace

TEST(Rasterizer, SilhouetteTrianglesOverCoveredSamplesChangeNothing)
{
    // A silhouette passes over a triangle whose whole box is already white.
    // Samples 64 to a word: a box whose only clear sample lies in its middle
    // word (column 70), its last word (column 140), at a word's end (column 63)
    // or in the image's last column must still be drawn; one inside the white
    // is passed over. Each way gives the same pixels.
    struct Case
    {
        const char* name;
        std::vector<std::array<float, 2>> quads; // x0, x1 of quads over both rows
        int lastWhite;                           // columns 0..lastWhite come out white
    };
    const Case cases[] = {
        { "gap in a middle word", { { 0.0f, 70.0f }, { 71.0f, 140.0f }, { 1.0f, 139.0f } }, 139 },
        { "new sample in the last word", { { 0.0f, 140.0f }, { 5.0f, 140.6f }, { 2.0f, 130.0f } }, 140 },
        { "gap at a word's end", { { 0.0f, 63.0f }, { 64.0f, 100.0f }, { 60.0f, 66.0f }, { 10.0f, 90.0f } }, 99 },
        { "clear last column of the image", { { 0.0f, 149.0f }, { 100.0f, 160.0f } }, 149 },
    };
    for (const auto& c : cases)
    {
        std::vector<uint32_t> pixels[2];
        for (const bool skipping : { true, false })
        {
            RasterFixture f(150, 2);
            for (const auto& q : c.quads)
                f.addQuad(q[0], 0.0f, q[1], 2.0f);
            RasterOptions o;
            o.silhouette = true;
            if (skipping)
                f.render(o);
            else
            {
                const EveryTriangleDrawn all;
                f.render(o);
            }
            pixels[skipping ? 0 : 1] = f.allPixels();
        }
        std::vector<uint32_t> want(300, 0u);
        for (int y = 0; y < 2; ++y)
            std::fill_n(want.begin() + y * 150, c.lastWhite + 1, 0xFFFFFFFFu);
        EXPECT_EQ(pixels[0], want) << c.name;
        EXPECT_EQ(pixels[1], want) << c.name;
    }
}

namespace
{
// The smallest rectangle of an image's pixels holding every one with any alpha.
juce::Rectangle<int> coveredPixels(const juce::Image& image)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(x, y))->getAlpha() != 0)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = y;
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}
} // namespace

TEST(Rasterizer, SilhouettesStraightIntoTheImageMatchTheirSamplesOnEveryPath)
{
    // Random triangles of every size and slant, boxes from one column to wider
    // than the image, some reaching past its edges, in images whose rows end
    // inside, at and past a word of coverage bits: a silhouette drawn straight
    // into the image (buffers holding bands only) on every instruction-set
    // path, passing over covered triangles or not, must give the pixels of
    // the plain path (every sample whitened and resolved) over whatever the
    // image held, report exactly where they are covered, and leave `colour`
    // and `depth` as they were.
    struct Size
    {
        int width, height;
    };
    const Size sizes[] = { { 37, 29 }, { 64, 9 }, { 65, 17 }, { 130, 40 }, { 5, 3 } };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    size_t white = 0;
    for (int trial = 0; trial < 40; ++trial)
    {
        const auto size = sizes[trial % 5];
        RasterFixture plain(size.width, size.height);
        std::mt19937 shapes(500u + (unsigned) trial);
        const int triangles = trial % 7 == 6 ? 0 : 6 + trial % 20;
        for (int t = 0; t < triangles; ++t)
        {
            const float w = (float) size.width, h = (float) size.height;
            // Slivers, small, middling and large triangles.
            const float reach = t % 4 == 0 ? 0.05f : t % 4 == 1 ? 0.2f : t % 4 == 2 ? 0.5f : 1.2f;
            const Point centre { unit(shapes) * (w + 8.0f) - 4.0f, unit(shapes) * (h + 8.0f) - 4.0f };
            auto near = [&] {
                return Point { centre.x + (unit(shapes) - 0.5f) * reach * w, centre.y + (unit(shapes) - 0.5f) * reach * h };
            };
            const Point a = near(), b = near(), c = near();
            plain.addTriangle(a, b, c, unit(shapes), { 0.0f, 0.0f }, t % 5 == 0);
        }
        RasterOptions options;
        options.silhouette = true;
        options.cullBackFaces = trial % 4 != 3;
        {
            const Baseline baseline;
            const EveryTriangleDrawn all;
            plain.render(options);
        }
        const auto want = plain.allPixels();
        white += (size_t) std::count(want.begin(), want.end(), 0xFFFFFFFFu);
        const auto wantBox = coveredPixels(plain.image);
        ASSERT_EQ(plain.buffers.covered, wantBox);

        for (const bool skipping : { true, false })
            onEachPath([&](const char* path) {
                const std::string where = "trial " + std::to_string(trial) + ", " + path
                                        + (skipping ? ", passing over covered triangles" : ", every triangle drawn");
                RasterFixture f(size.width, size.height);
                f.model = plain.model;
                f.positions = plain.positions;
                f.buffers.keepAllSamples = false;
                f.buffers.colour.assign(50, 0x12345678u);
                f.buffers.depth.assign(50, 0.5f);
                f.image.clear(f.image.getBounds(), juce::Colour(0xFF808080u));
                std::unique_ptr<EveryTriangleDrawn> all(skipping ? nullptr : new EveryTriangleDrawn);
                f.render(options);
                EXPECT_EQ(f.allPixels(), want) << where;
                EXPECT_EQ(f.buffers.covered, wantBox) << where;
                EXPECT_EQ(f.buffers.colour, std::vector<uint32_t>(50, 0x12345678u)) << where;
                EXPECT_EQ(f.buffers.depth, std::vector<float>(50, 0.5f)) << where;
            });
    }
    EXPECT_GT(white, 5000u);
}

TEST(Rasterizer, LeavesUnsuitableTargetsAloneAndClearsSuitableOnes)
{
    const auto grey = juce::Colour(0xFF808080u);
    {
        // An RGB image is not a target: untouched.
        RasterFixture f(2, 2);
        f.image = juce::Image(juce::Image::RGB, 2, 2, false);
        f.image.clear(f.image.getBounds(), grey);
        f.addQuad(-1.0f, -1.0f, 3.0f, 3.0f);
        f.render();
        EXPECT_EQ(f.image.getPixelAt(1, 1), grey);
    }
    struct Case
    {
        const char* what;
        std::function<void(RasterFixture&)> spoil;
    };
    const Case untouched[] = {
        { "positions differ from vertices", [](RasterFixture& f) { f.positions.pop_back(); } },
        { "empty texture", [](RasterFixture& f) { f.setTexture(0, 0, {}); } },
        { "flat view box", [](RasterFixture& f) { f.box.maxY = f.box.minY; } },
        { "inverted view box", [](RasterFixture& f) { f.box.maxX = -1.0f; } },
    };
    for (const auto& c : untouched)
    {
        RasterFixture f(2, 2);
        f.image.clear(f.image.getBounds(), grey);
        f.addQuad(-1.0f, -1.0f, 3.0f, 3.0f);
        c.spoil(f);
        f.render();
        EXPECT_EQ(f.allPixels(), std::vector<uint32_t>(4, 0xFF808080u)) << c.what;
        EXPECT_TRUE(f.buffers.colour.empty()) << c.what;
    }
    {
        // An ARGB image with nothing covered ends fully transparent.
        RasterFixture f(2, 2);
        f.image.clear(f.image.getBounds(), grey);
        f.addQuad(5.0f, 5.0f, 9.0f, 9.0f);
        f.render();
        EXPECT_EQ(f.allPixels(), std::vector<uint32_t>(4, 0u));
    }
}

TEST(Rasterizer, PixelSnapRoundsProjectedCornersHalvesAwayFromZero)
{
    RasterFixture f(4, 4);
    f.addTriangle({ 0.4f, -0.5f }, { 2.5f, 1.5f }, { -0.6f, 3.25f });
    for (const bool snap : { false, true })
    {
        RasterOptions o;
        o.pixelSnap = snap;
        o.supersample = 2;
        f.render(o);
        const auto& p = f.buffers.projected;
        ASSERT_EQ(p.size(), 3u);
        const std::array<float, 6> expected = snap ? std::array<float, 6> { 1, -1, 5, 3, -1, 7 }
                                                   : std::array<float, 6> { 0.8f, -1, 5, 3, -1.2f, 6.5f };
        EXPECT_EQ((std::array<float, 6> { p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1] }), expected)
            << "snap " << snap;
    }
}

TEST(Rasterizer, RowNarrowingKeepsExactlyThePixelsOfThePlainEdgeTest)
{
    // Random triangles, thin and nearly flat ones included, against the edge
    // test evaluated at every pixel of the bounding box.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-4.0f, 36.0f);
    std::uniform_real_distribution<float> jitter(-0.01f, 0.01f);
    for (int trial = 0; trial < 400; ++trial)
    {
        RasterFixture f(32, 32);
        Point a { coord(rng), coord(rng) }, b { coord(rng), coord(rng) }, c { coord(rng), coord(rng) };
        if (trial % 4 == 1)
            b.y = a.y + jitter(rng); // nearly horizontal edge
        if (trial % 4 == 2)
            c = { a.x + 0.3f * (b.x - a.x) + jitter(rng), a.y + 0.3f * (b.y - a.y) }; // sliver
        f.addTriangle(a, b, c, 0.0f, { 0.0f, 0.0f }, true);
        RasterOptions o;
        o.silhouette = true;
        o.cullBackFaces = false;
        f.render(o);

        // The plain rule on the projected corners, ordered as the rasteriser orders them.
        const auto& pr = f.buffers.projected;
        a = { pr[0][0], pr[0][1] };
        b = { pr[1][0], pr[1][1] };
        c = { pr[2][0], pr[2][1] };
        float area = (c.y - a.y) * (b.x - a.x) - (b.y - a.y) * (c.x - a.x);
        Point p = a, q = b, r = c;
        if (area < 0.0f)
        {
            std::swap(q, r);
            area = -area;
        }
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const float X = (float) x + 0.5f, Y = (float) y + 0.5f;
                const float ea = (Y - q.y) * (r.x - q.x) - (r.y - q.y) * (X - q.x);
                const float eb = (Y - r.y) * (p.x - r.x) - (p.y - r.y) * (X - r.x);
                const float ec = (Y - p.y) * (q.x - p.x) - (q.y - p.y) * (X - p.x);
                const bool covered = area >= 1.0e-6f && ea >= 0.0f && eb >= 0.0f && ec >= 0.0f;
                ASSERT_EQ(f.pixel(x, y) != 0u, covered) << "trial " << trial << " at " << x << "," << y;
            }
    }
}

namespace
{
// The rules written out plainly, pixel by pixel over each triangle's box, with
// the edge values, weights and interpolated values worked out in double
// precision. The rasteriser may differ from them only by float rounding, so a
// sample may come out differently only where some decision about it lay within
// rounding of its threshold: an edge value near 0, a depth near the stored one,
// a texel coordinate near a texel boundary. Such samples are marked, and stay
// marked, since whatever is drawn over them later may then differ too.
struct PlainRules
{
    std::vector<uint32_t> colour;
    std::vector<double> depth;
    std::vector<double> depthScale; // the size of the terms the stored depth was made of
    std::vector<bool> nearThreshold;

    PlainRules(const MascotModel& model, const MascotTexture& texture, const SkinnedPositions& positions,
               const MascotCamera& camera, const ViewBox& box, int W, int H, bool silhouette = false)
        : colour((size_t) W * (size_t) H, 0u),
          depth(colour.size(), (double) std::numeric_limits<float>::max()),
          depthScale(colour.size(), 0.0),
          nearThreshold(colour.size(), false)
    {
        auto dot = [](const float* axis, const std::array<float, 3>& p) { return axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2]; };
        // Within rounding of a value made of terms this large.
        auto near = [](double value, double magnitude) { return std::abs(value) <= 1.0e-5 * magnitude + 1.0e-9; };
        std::vector<std::array<float, 5>> p;
        for (size_t i = 0; i < positions.size(); ++i)
            p.push_back({ (dot(camera.right, positions[i]) - box.minX) * ((float) W / (box.maxX - box.minX)),
                          (box.maxY - dot(camera.up, positions[i])) * ((float) H / (box.maxY - box.minY)),
                          dot(camera.view, positions[i]), model.vertices[i].uv[0], model.vertices[i].uv[1] });
        for (size_t t = 0; t < model.indices.size() / 3; ++t)
        {
            auto a = p[model.indices[3 * t]], b = p[model.indices[3 * t + 1]], c = p[model.indices[3 * t + 2]];
            float area = (c[1] - a[1]) * (b[0] - a[0]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (std::abs(area) < 1.0e-6f || (area > 0.0f && !model.openTriangles[t]))
                continue;
            if (area < 0.0f)
            {
                std::swap(b, c);
                area = -area;
            }
            const int left = std::max(0, (int) std::floor(std::clamp(std::min({ a[0], b[0], c[0] }), -1.0f, (float) W)));
            const int right = std::min((int) std::ceil(std::clamp(std::max({ a[0], b[0], c[0] }), -1.0f, (float) W)), W - 1);
            const int top = std::max(0, (int) std::floor(std::clamp(std::min({ a[1], b[1], c[1] }), -1.0f, (float) H)));
            const int bottom = std::min((int) std::ceil(std::clamp(std::max({ a[1], b[1], c[1] }), -1.0f, (float) H)), H - 1);
            for (int y = top; y <= bottom; ++y)
                for (int x = left; x <= right; ++x)
                {
                    const double X = x + 0.5, Y = y + 0.5;
                    auto edge = [&](const std::array<float, 5>& p0, const std::array<float, 5>& p1, double& magnitude)
                    {
                        const double s = (Y - p0[1]) * ((double) p1[0] - p0[0]), r = ((double) p1[1] - p0[1]) * (X - p0[0]);
                        magnitude = std::abs(s) + std::abs(r);
                        return s - r;
                    };
                    double ma, mb, mc;
                    const double ea = edge(b, c, ma), eb = edge(c, a, mb), ec = edge(a, b, mc);
                    const size_t i = (size_t) y * (size_t) W + (size_t) x;
                    if (near(ea, ma) || near(eb, mb) || near(ec, mc))
                        nearThreshold[i] = true;
                    if (ea < 0.0 || eb < 0.0 || ec < 0.0)
                        continue;
                    if (silhouette)
                    {
                        colour[i] = 0xFFFFFFFFu;
                        continue;
                    }
                    const double wa = ea / area, wb = eb / area, wc = ec / area;
                    auto mix = [&](int k) { return wa * a[k] + wb * b[k] + wc * c[k]; };
                    // Float edge values are off by rounding of their terms, and
                    // so the weights by that over the area (much on slivers).
                    const double conditioning = 1.0 + (ma + mb + mc) / area;
                    auto size = [&](int k) { return (std::abs(a[k]) + std::abs(b[k]) + std::abs(c[k])) * conditioning; };
                    const double z = mix(2);
                    if (near(z - depth[i], size(2) + depthScale[i]))
                        nearThreshold[i] = true;
                    if (!(z < depth[i]))
                        continue;
                    auto texelOf = [&](int k, int n)
                    {
                        const double scaled = (double) n * mix(k);
                        if (near(scaled - std::round(scaled), n * size(k)))
                            nearThreshold[i] = true;
                        const int q = (int) scaled;
                        return (n & (n - 1)) == 0 ? q & (n - 1) : std::clamp(q, 0, n - 1);
                    };
                    const int column = texelOf(3, texture.width), row = texelOf(4, texture.height);
                    colour[i] = texture.pixels[(size_t) row * (size_t) texture.width + (size_t) column] | 0xFF000000u;
                    depth[i] = z;
                    depthScale[i] = size(2);
                }
        }
    }

    // The samples where the rasteriser's buffers differ from these rules, in
    // colour or (beyond rounding) in depth; fails for any that is not near a
    // threshold.
    size_t differences(const RasterBuffers& buffers, const std::string& where) const
    {
        size_t count = 0;
        EXPECT_GE(buffers.colour.size(), colour.size()) << where;
        EXPECT_GE(buffers.depth.size(), depth.size()) << where;
        if (buffers.colour.size() < colour.size() || buffers.depth.size() < depth.size())
            return colour.size();
        for (size_t i = 0; i < colour.size(); ++i)
        {
            const double tolerance = 1.0e-5 * depthScale[i];
            if (buffers.colour[i] == colour[i] && std::abs((double) buffers.depth[i] - depth[i]) <= tolerance)
                continue;
            ++count;
            EXPECT_TRUE(nearThreshold[i]) << where << ": sample " << i << " colour " << std::hex << buffers.colour[i]
                                          << " instead of " << colour[i] << std::dec << ", depth "
                                          << buffers.depth[i] << " instead of " << depth[i];
        }
        return count;
    }
};

TEST(Rasterizer, WideAndBaselinePathsDrawTheSameSamples)
{
    // Processors without the wider vector registers take the baseline path,
    // those without sixteen lanes the eight-lane one: every clip frame,
    // textured and in silhouette, at each supersample, must give the same
    // samples and depths on every path, bit for bit.
    if (!cpu::useAvx2())
        GTEST_SKIP() << "this processor runs the baseline path only";
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    auto& model = *assets->model;
    for (int run = 0; run < 6; ++run)
    {
        const int clip = run % 3;
        RasterOptions options;
        options.supersample = 1 + run % 3;
        options.silhouette = run >= 3;
        const auto& c = model.clips[clip];
        for (int frame = 0; (float) frame / 24.0f <= c.end - c.start; frame += 5)
        {
            Pose pose = restPose(model);
            sampleClip(model, clip, (float) frame / 24.0f, 1.0f, pose);
            SkinnedPositions skinned;
            skinVertices(model, pose, skinned);
            const std::string where = "clip " + std::to_string(clip) + " frame " + std::to_string(frame) + ", supersample "
                                    + std::to_string(options.supersample) + (options.silhouette ? ", silhouette" : "");
            const size_t samples = (size_t) (83 * options.supersample) * (size_t) (127 * options.supersample);
            RasterFixture widest(83, 127);
            onEachPath([&](const char* path) {
                RasterFixture other(83, 127);
                RasterFixture& f = std::string(path) == "widest" ? widest : other;
                rasterizeModel(f.buffers, model, model.texture, skinned, assets->camera, assets->viewBox, f.image, options);
                ASSERT_TRUE(std::equal(f.buffers.colour.begin(), f.buffers.colour.begin() + (std::ptrdiff_t) samples,
                                       widest.buffers.colour.begin()))
                    << where << ", " << path;
                ASSERT_EQ(0, std::memcmp(f.buffers.depth.data(), widest.buffers.depth.data(), samples * sizeof(float)))
                    << where << ", " << path;
                ASSERT_EQ(f.allPixels(), widest.allPixels()) << where << ", " << path;
            });
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(Rasterizer, EveryPathDrawsRandomTexturedTrianglesAlike)
{
    // Overlapping triangles of every size and slant, some reaching past the
    // image's edges and its last row, with texture coordinates past 0..1 on a
    // wrapping and a clamping texture: the same samples, depths and pixels on
    // every instruction-set path.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> coord(-6.0f, 44.0f), depth(0.0f, 4.0f), uv(-1.5f, 2.5f);
    size_t drawn = 0;
    for (int trial = 0; trial < 40; ++trial)
    {
        const bool wrapping = trial % 2 == 0;
        std::vector<uint32_t> texels(wrapping ? 16 : 15);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = 0x00102030u * (uint32_t) (i + 1);
        RasterOptions options;
        options.supersample = 1 + trial % 3;
        options.cullBackFaces = trial % 4 != 3;
        std::vector<uint32_t> firstColour, firstPixels;
        std::vector<float> firstDepth;
        onEachPath([&](const char* path) {
            RasterFixture f(37, 29);
            f.setTexture(wrapping ? 4 : 3, wrapping ? 4 : 5, texels);
            std::mt19937 shapes(1000u + (unsigned) trial);
            for (int t = 0; t < 24; ++t)
            {
                auto corner = [&] { return Point { coord(shapes), coord(shapes) }; };
                // Small, middling and large triangles.
                const float scale = t % 3 == 0 ? 0.15f : t % 3 == 1 ? 0.4f : 1.0f;
                const Point centre = corner();
                auto near = [&] {
                    const Point p = corner();
                    return Point { centre.x + (p.x - 19.0f) * scale, centre.y + (p.y - 19.0f) * scale };
                };
                const Point a = near(), b = near(), c = near();
                const size_t index = f.addTriangle(a, b, c, depth(shapes), { uv(shapes), uv(shapes) }, t % 5 == 0);
                // A texture coordinate of its own at each corner.
                for (int k = 0; k < 3; ++k)
                {
                    auto& vertex = f.model.vertices[3 * index + (size_t) k];
                    vertex.uv[0] = uv(shapes);
                    vertex.uv[1] = uv(shapes);
                }
            }
            f.render(options);
            const size_t samples = (size_t) (37 * options.supersample) * (size_t) (29 * options.supersample);
            const std::vector<uint32_t> colour(f.buffers.colour.begin(), f.buffers.colour.begin() + (std::ptrdiff_t) samples);
            const std::vector<float> depths(f.buffers.depth.begin(), f.buffers.depth.begin() + (std::ptrdiff_t) samples);
            if (firstColour.empty())
            {
                firstColour = colour;
                firstDepth = depths;
                firstPixels = f.allPixels();
                drawn += (size_t) std::count_if(colour.begin(), colour.end(), [](uint32_t w) { return w != 0u; });
                return;
            }
            EXPECT_EQ(colour, firstColour) << "trial " << trial << ", " << path;
            EXPECT_EQ(0, std::memcmp(depths.data(), firstDepth.data(), samples * sizeof(float)))
                << "trial " << trial << ", " << path;
            EXPECT_EQ(f.allPixels(), firstPixels) << "trial " << trial << ", " << path;
        });
    }
    EXPECT_GT(drawn, 20000u);
    RecordProperty("drawn_samples", std::to_string(drawn));
}

} // namespace

TEST(Rasterizer, SilhouettesOfEveryClipFrameAreTheSameWithoutPassingOverCoveredTriangles)
{
    // Every clip frame's silhouette at the echo's size and at sizes whose rows
    // take one, two and three words of coverage, on each instruction-set path:
    // passing over covered triangles must leave the same samples and pixels,
    // bit for bit, and no depth; drawn straight into the image (buffers
    // holding bands only), the same pixels and exactly where they are.
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    auto& model = *assets->model;
    struct Size
    {
        int width, height;
    };
    const Size sizes[] = { { 123, 204 }, { 61, 101 }, { 150, 90 } };
    RasterOptions options;
    options.silhouette = true;
    size_t white = 0;
    for (const bool wide : { true, false })
    {
        if (wide && !cpu::useAvx2())
            continue;
        for (const auto& size : sizes)
            for (int clip = 0; clip < 3; ++clip)
            {
                const auto& c = model.clips[clip];
                for (int frame = 0; (float) frame / 24.0f <= c.end - c.start + 1.0f / 24.0f; ++frame)
                {
                    Pose pose = restPose(model);
                    sampleClip(model, clip, (float) frame / 24.0f, 1.0f, pose);
                    SkinnedPositions skinned;
                    skinVertices(model, pose, skinned);
                    RasterFixture skipping(size.width, size.height), drawingAll(size.width, size.height),
                        straight(size.width, size.height);
                    straight.buffers.keepAllSamples = false;
                    {
                        std::unique_ptr<Baseline> baseline(wide ? nullptr : new Baseline);
                        rasterizeModel(skipping.buffers, model, model.texture, skinned, assets->camera,
                                       assets->viewBox, skipping.image, options);
                        rasterizeModel(straight.buffers, model, model.texture, skinned, assets->camera,
                                       assets->viewBox, straight.image, options);
                        const EveryTriangleDrawn all;
                        rasterizeModel(drawingAll.buffers, model, model.texture, skinned, assets->camera,
                                       assets->viewBox, drawingAll.image, options);
                    }
                    const std::string where = std::string(wide ? "wide" : "baseline") + " path, "
                                            + std::to_string(size.width) + " x " + std::to_string(size.height)
                                            + ", clip " + std::to_string(clip) + " frame " + std::to_string(frame);
                    const size_t samples = (size_t) size.width * (size_t) size.height;
                    const auto& a = skipping.buffers;
                    const auto& b = drawingAll.buffers;
                    ASSERT_TRUE(std::equal(a.colour.begin(), a.colour.begin() + (std::ptrdiff_t) samples, b.colour.begin()))
                        << where;
                    ASSERT_EQ(skipping.allPixels(), drawingAll.allPixels()) << where;
                    // Straight from the coverage into the image, with where it is covered.
                    ASSERT_EQ(straight.allPixels(), skipping.allPixels()) << where;
                    ASSERT_EQ(straight.buffers.covered, coveredPixels(skipping.image)) << where;
                    ASSERT_TRUE(std::all_of(a.depth.begin(), a.depth.end(),
                                            [](float d) { return d == std::numeric_limits<float>::max(); }))
                        << where;
                    white += (size_t) std::count(a.colour.begin(), a.colour.begin() + (std::ptrdiff_t) samples,
                                                 0xFFFFFFFFu);
                }
            }
    }
    EXPECT_GT(white, 100000u);
}

TEST(Rasterizer, ShippedFigureFollowsThePlainRulesUpToRounding)
{
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    auto& model = *assets->model;
    for (const float waveTime : { 0.0f, 0.7f })
    {
        Pose pose = restPose(model);
        sampleClip(model, 2, waveTime, 1.0f, pose);
        SkinnedPositions skinned;
        skinVertices(model, pose, skinned);
        juce::Image image(juce::Image::ARGB, 97, 131, true);
        RasterBuffers buffers;
        RasterOptions options;
        options.supersample = 2;
        rasterizeModel(buffers, model, model.texture, skinned, assets->camera, assets->viewBox, image, options);
        const PlainRules plain(model, model.texture, skinned, assets->camera, assets->viewBox, 194, 262);
        const size_t drawn = (size_t) std::count_if(plain.colour.begin(), plain.colour.end(), [](uint32_t c) { return c != 0u; });
        ASSERT_GT(drawn, 5000u);
        const size_t differing = plain.differences(buffers, "wave at " + std::to_string(waveTime));
        EXPECT_LE(differing * 1000, drawn) << "wave at " << waveTime; // rare: at most one in a thousand
    }
}

TEST(Rasterizer, EveryClipFrameFollowsThePlainRulesAndResolvesItsSamplesExactly)
{
    // Each clip at the stage's 24 frames a second, start to end, at every
    // supersample, the figure and its silhouette: every sample's colour and
    // depth against the rules applied one pixel at a time (differing only
    // where rounding may decide, and rarely), and every output pixel exactly
    // the box average of the rasteriser's own samples.
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    auto& model = *assets->model;
    constexpr int imageW = 61, imageH = 101;
    juce::Image image(juce::Image::ARGB, imageW, imageH, true);
    RasterBuffers buffers;
    int frames = 0;
    size_t drawn = 0, differing = 0;
    for (int run = 0; run < 12; ++run)
    {
        const int s = 1 + (run / 3) % 3, clip = run % 3;
        RasterOptions options;
        options.supersample = s;
        options.silhouette = run >= 9;
        const uint32_t m = ((uint32_t) (s * s) + 65535u) / (uint32_t) (s * s);
        const auto& c = model.clips[clip];
        ASSERT_TRUE(c.valid) << "clip " << clip;
        for (int frame = 0; (float) frame / 24.0f <= c.end - c.start + 1.0f / 24.0f; ++frame, ++frames)
        {
            const float time = (float) frame / 24.0f;
            Pose pose = restPose(model);
            sampleClip(model, clip, time, 1.0f, pose);
            SkinnedPositions skinned;
            skinVertices(model, pose, skinned);
            rasterizeModel(buffers, model, model.texture, skinned, assets->camera, assets->viewBox, image, options);
            const std::string where = "clip " + std::to_string(clip) + " at " + std::to_string(time)
                                    + ", supersample " + std::to_string(s) + (options.silhouette ? ", silhouette" : "");
            const PlainRules plain(model, model.texture, skinned, assets->camera, assets->viewBox, s * imageW,
                                   s * imageH, options.silhouette);
            drawn += (size_t) std::count_if(plain.colour.begin(), plain.colour.end(), [](uint32_t c) { return c != 0u; });
            differing += plain.differences(buffers, where);
            if (::testing::Test::HasFailure())
                return;

            const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < imageH; ++y)
                for (int x = 0; x < imageW; ++x)
                {
                    uint32_t sum[4] = {};
                    for (int j = 0; j < s; ++j)
                        for (int k = 0; k < s; ++k)
                            for (int channel = 0; channel < 4; ++channel)
                                sum[channel] += (buffers.colour[(size_t) (y * s + j) * (size_t) (s * imageW) + (size_t) (x * s + k)]
                                                 >> (24 - 8 * channel)) & 0xFFu;
                    uint32_t want = 0;
                    for (int channel = 0; channel < 4; ++channel)
                        want |= ((sum[channel] * m) >> 16) << (24 - 8 * channel);
                    uint32_t got;
                    std::memcpy(&got, bitmap.getPixelPointer(x, y), sizeof(got));
                    ASSERT_EQ(got, want) << where << ", pixel " << x << "," << y;
                }
        }
    }
    EXPECT_GT(frames, 4 * 3 * 2);
    EXPECT_GT(drawn, 100000u);
    EXPECT_LE(differing * 1000, drawn) << differing << " of " << drawn << " samples differ";
    RecordProperty("differing_samples", std::to_string(differing) + " of " + std::to_string(drawn));
}

namespace
{
// The shipped figure in Wave's pose at `time`, rendered through `reused` into
// an image holding grey (which the call must clear), and through fresh
// buffers into a clear image.
struct ReusedAndFresh
{
    juce::Image fromReused, fromFresh;
    RasterBuffers fresh;
};

ReusedAndFresh renderReusedAndFresh(const MascotAssets& assets, RasterBuffers& reused, int width, int height,
                                    float time, const RasterOptions& options)
{
    auto& model = *assets.model;
    Pose pose = restPose(model);
    sampleClip(model, 2, time, 1.0f, pose);
    SkinnedPositions skinned;
    skinVertices(model, pose, skinned);
    ReusedAndFresh r { juce::Image(juce::Image::ARGB, width, height, false), juce::Image(juce::Image::ARGB, width, height, true),
                       {} };
    r.fromReused.clear(r.fromReused.getBounds(), juce::Colour(0xFF808080u));
    rasterizeModel(reused, model, model.texture, skinned, assets.camera, assets.viewBox, r.fromReused, options);
    rasterizeModel(r.fresh, model, model.texture, skinned, assets.camera, assets.viewBox, r.fromFresh, options);
    return r;
}
} // namespace

TEST(Rasterizer, ReusedBuffersGiveWhatFreshBuffersGive)
{
    // The buffers keep only what the last call drew to clear next time: a run
    // of calls changing the image size, the supersample and the mode through
    // one set of buffers, into images holding grey, must give, call by call,
    // the image and samples that a fresh set gives into a transparent image
    // (and a set whose size the caller changed is cleared whole).
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    struct Call
    {
        int width, height, supersample;
        bool silhouette;
        float time;
    };
    const Call calls[] = {
        { 60, 90, 2, false, 0.0f }, { 60, 90, 2, false, 0.5f }, { 30, 45, 1, true, 0.2f },
        { 60, 90, 2, false, 1.0f }, { 90, 40, 3, false, 0.3f }, { 20, 120, 1, false, 0.8f },
        { 61, 91, 2, false, 0.1f }, { 30, 45, 1, true, 0.6f }, { 30, 45, 1, false, 0.6f },
    };
    RasterBuffers reused;
    int n = 0;
    for (const auto& call : calls)
    {
        RasterOptions options;
        options.supersample = call.supersample;
        options.silhouette = call.silhouette;
        if (n == 6)
            reused.colour.assign(reused.colour.size() / 2, 0x12345678u); // the caller spoilt them

        const auto [fromReused, fromFresh, fresh] = renderReusedAndFresh(*assets, reused, call.width, call.height, call.time, options);
        const size_t samples = (size_t) (call.width * call.supersample) * (size_t) (call.height * call.supersample);
        ASSERT_GE(reused.colour.size(), samples);
        ASSERT_GE(reused.depth.size(), samples);
        EXPECT_TRUE(std::equal(fresh.colour.begin(), fresh.colour.begin() + (std::ptrdiff_t) samples, reused.colour.begin()))
            << "call " << n;
        EXPECT_EQ(0, std::memcmp(fresh.depth.data(), reused.depth.data(), samples * sizeof(float))) << "call " << n;
        RasterFixture a(1, 1), b(1, 1);
        a.image = fromReused;
        b.image = fromFresh;
        EXPECT_EQ(a.allPixels(), b.allPixels()) << "call " << n;
        ++n;
    }
}

namespace
{
// Draws textured passes in bands of at most the given sample rows while it
// lives (0: the usual height).
struct BandRows
{
    explicit BandRows(int rows) { limitBandRows(rows); }
    ~BandRows() { limitBandRows(0); }
};

bool allClear(const RasterBuffers& buffers)
{
    return std::all_of(buffers.colour.begin(), buffers.colour.end(), [](uint32_t w) { return w == 0u; })
        && std::all_of(buffers.depth.begin(), buffers.depth.end(),
                       [](float d) { return d == std::numeric_limits<float>::max(); });
}
} // namespace

TEST(Rasterizer, BandsOfAnyHeightDrawTheSameSamplesAndPixels)
{
    // Random overlapping triangles, many crossing band edges and reaching past
    // the image's first and last rows, drawn in bands from one output row
    // high to the whole image, with every sample kept or only a band at a
    // time, on each instruction-set path: the samples (when kept) and the
    // pixels of one band over the whole image, and buffers left clear when
    // they held bands only.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-6.0f, 36.0f), depth(0.0f, 4.0f), uv(-1.5f, 2.5f);
    for (int trial = 0; trial < 12; ++trial)
    {
        RasterFixture f(31, 23);
        std::vector<uint32_t> texels(16);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = 0x00403020u * (uint32_t) (i + 1);
        f.setTexture(4, 4, texels);
        for (int t = 0; t < 16; ++t)
        {
            const size_t index = f.addTriangle({ coord(rng), coord(rng) }, { coord(rng), coord(rng) },
                                               { coord(rng), coord(rng) }, depth(rng), { 0.0f, 0.0f }, t % 4 == 0);
            for (int k = 0; k < 3; ++k)
            {
                auto& vertex = f.model.vertices[3 * index + (size_t) k];
                vertex.uv[0] = uv(rng);
                vertex.uv[1] = uv(rng);
            }
        }
        RasterOptions options;
        options.supersample = 1 + trial % 3;
        options.bitsPerChannel = trial % 4 == 1 ? 3 : 8;
        const size_t samples = (size_t) (31 * options.supersample) * (size_t) (23 * options.supersample);

        std::vector<uint32_t> colour, pixels;
        std::vector<float> depths;
        {
            const BandRows whole(100000);
            f.render(options);
            colour.assign(f.buffers.colour.begin(), f.buffers.colour.begin() + (std::ptrdiff_t) samples);
            depths.assign(f.buffers.depth.begin(), f.buffers.depth.begin() + (std::ptrdiff_t) samples);
            pixels = f.allPixels();
        }
        ASSERT_GT(std::count(colour.begin(), colour.end(), 0u), 0) << "trial " << trial;
        ASSERT_LT(std::count(colour.begin(), colour.end(), 0u), (std::ptrdiff_t) samples / 2) << "trial " << trial;
        for (const int rows : { 1, 2, 5, 0 })
            for (const bool kept : { true, false })
                onEachPath([&](const char* path) {
                    const BandRows bands(rows);
                    const std::string where = "trial " + std::to_string(trial) + ", band rows " + std::to_string(rows)
                                            + (kept ? ", kept, " : ", bands only, ") + path;
                    RasterFixture g(31, 23);
                    g.model = f.model;
                    g.positions = f.positions;
                    g.texture = f.texture;
                    g.buffers.keepAllSamples = kept;
                    g.render(options);
                    EXPECT_EQ(g.allPixels(), pixels) << where;
                    if (!kept)
                    {
                        EXPECT_TRUE(allClear(g.buffers)) << where;
                        return;
                    }
                    ASSERT_GE(g.buffers.colour.size(), samples) << where;
                    EXPECT_TRUE(std::equal(colour.begin(), colour.end(), g.buffers.colour.begin())) << where;
                    EXPECT_EQ(0, std::memcmp(depths.data(), g.buffers.depth.data(), samples * sizeof(float))) << where;
                });
    }
}

TEST(Rasterizer, BuffersHoldingBandsGiveTheImagesOfBuffersKeepingEverySample)
{
    // The shipped figure through one set of buffers holding a band at a time,
    // while sizes, supersamples and silhouettes change and the buffers now
    // and then keep every sample again: call by call the image that fresh
    // buffers keeping every sample give, and far fewer samples held for the
    // figure at the Play page's size.
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    struct Call
    {
        int width, height, supersample;
        bool silhouette, kept;
        float time;
    };
    const Call calls[] = {
        { 246, 408, 2, false, false, 0.0f }, { 123, 204, 1, true, false, 0.1f }, { 246, 408, 2, false, false, 0.5f },
        { 90, 140, 3, false, true, 0.3f },   { 90, 140, 3, false, false, 0.4f }, { 120, 40, 1, false, false, 0.8f },
        { 60, 91, 2, false, true, 0.2f },    { 60, 91, 2, false, false, 0.6f },  { 30, 45, 1, true, false, 0.6f },
    };
    RasterBuffers reused;
    int n = 0;
    for (const auto& call : calls)
    {
        RasterOptions options;
        options.supersample = call.supersample;
        options.silhouette = call.silhouette;
        reused.keepAllSamples = call.kept;

        const auto [fromReused, fromFresh, fresh] = renderReusedAndFresh(*assets, reused, call.width, call.height, call.time, options);
        RasterFixture a(1, 1), b(1, 1);
        a.image = fromReused;
        b.image = fromFresh;
        const auto pixels = b.allPixels();
        ASSERT_GT(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0u; }), 200) << "call " << n;
        EXPECT_EQ(a.allPixels(), pixels) << "call " << n;
        const size_t samples = (size_t) (call.width * call.supersample) * (size_t) (call.height * call.supersample);
        if (call.kept)
            EXPECT_EQ(0, std::memcmp(fresh.depth.data(), reused.depth.data(), samples * sizeof(float))) << "call " << n;
        if (n == 0)
            EXPECT_LT(reused.colour.size() * 4, samples) << "call " << n;
        ++n;
    }
}

TEST(Rasterizer, CoveredBoxIsTheSmallestHoldingEveryPixelWithAlpha)
{
    {
        // Few-triangle fixtures: a faint edge pixel counts, a box clipped by
        // the image's edge, nothing covered, and a call that does nothing.
        struct Case
        {
            const char* what;
            std::function<void(RasterFixture&)> draw;
            juce::Rectangle<int> want;
        };
        const Case cases[] = {
            { "three of four samples of one pixel",
              [](RasterFixture& f) { f.addTriangle({ 3.0f, 2.0f }, { 3.0f, 3.0f }, { 4.0f, 2.0f }); }, { 3, 2, 1, 1 } },
            { "a quad past the right and bottom edges",
              [](RasterFixture& f) { f.addQuad(5.6f, 4.5f, 20.0f, 20.0f); }, { 5, 4, 3, 2 } },
            { "a triangle beside the image", [](RasterFixture& f) { f.addQuad(9.0f, 1.0f, 12.0f, 3.0f); }, {} },
            { "an RGB image",
              [](RasterFixture& f) {
                  f.image = juce::Image(juce::Image::RGB, 8, 6, true);
                  f.addQuad(1.0f, 1.0f, 3.0f, 3.0f);
              },
              {} },
        };
        for (const auto& c : cases)
        {
            RasterFixture f(8, 6);
            f.buffers.covered = { 0, 0, 8, 6 }; // what an earlier call left
            c.draw(f);
            f.render(withSupersample(2));
            EXPECT_EQ(f.buffers.covered, c.want) << c.what;
            if (f.image.getFormat() == juce::Image::ARGB)
                EXPECT_EQ(f.buffers.covered, coveredPixels(f.image)) << c.what;
        }
    }

    // The shipped figure's clip frames through one set of buffers, at sizes
    // that put it on every edge, every supersample, in bands, keeping every
    // sample, and in silhouette.
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    auto& model = *assets->model;
    struct Size
    {
        int width, height;
    };
    const Size sizes[] = { { 61, 101 }, { 150, 90 }, { 40, 180 } };
    RasterBuffers buffers;
    int covered = 0;
    for (int run = 0; run < 18; ++run)
    {
        const Size size = sizes[run % 3];
        RasterOptions options;
        options.supersample = 1 + (run / 3) % 3;
        options.silhouette = run >= 12 && run < 15;
        buffers.keepAllSamples = run >= 15;
        juce::Image image(juce::Image::ARGB, size.width, size.height, true);
        const int clip = run % 3;
        const auto& c = model.clips[clip];
        for (int frame = 0; (float) frame / 24.0f <= c.end - c.start; frame += 3)
        {
            Pose pose = restPose(model);
            sampleClip(model, clip, (float) frame / 24.0f, 1.0f, pose);
            SkinnedPositions skinned;
            skinVertices(model, pose, skinned);
            rasterizeModel(buffers, model, model.texture, skinned, assets->camera, assets->viewBox, image, options);
            const auto want = coveredPixels(image);
            ASSERT_EQ(buffers.covered, want) << "run " << run << ", clip " << clip << " frame " << frame;
            covered += want.isEmpty() ? 0 : 1;
        }
    }
    EXPECT_GT(covered, 100);
}
