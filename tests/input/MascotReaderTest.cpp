// The mascot model reader against small built containers, broken one thing at
// a time, and against every truncation of the shipped model.
#include "GlbBuilder.h"

#include "EmbeddedResources.h"
#include "MascotAssets.h"
#include "MascotSkinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <zlib.h>
#if defined(__SANITIZE_ADDRESS__)
    #include <sanitizer/asan_interface.h>
#endif
#include <limits>

namespace
{
// Hands the vector's bytes and size straight to the reader; error receives the reader's message on
// failure.
std::unique_ptr<MascotModel> load(const std::vector<uint8_t>& bytes, juce::String& error)
{
    return loadMascotModel(bytes.data(), bytes.size(), error);
}

// Records a non-fatal failure carrying the reader's message but still returns the null, so callers
// can stop with ASSERT_NE.
std::unique_ptr<MascotModel> loadOrFail(const SkinnedSquare& square)
{
    juce::String error;
    auto model = load(square.bytes(), error);
    EXPECT_NE(model, nullptr) << error;
    return model;
}

// Overwrites four bytes in place, little-endian; offset + 3 must lie inside the vector. Rows use
// offset 4 for the version and offset 12 for the first chunk's length.
void putU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + (size_t) i] = static_cast<uint8_t>(v >> (8 * i));
}

#if defined(__SANITIZE_ADDRESS__)
// Marks a region as unreadable for AddressSanitizer. Without the sanitizer, both helpers do
// nothing and the truncation test checks only results.
void poisonMemory(const void* p, size_t n)
{
    ASAN_POISON_MEMORY_REGION(p, n);
}
void unpoisonMemory(const void* p, size_t n)
{
    ASAN_UNPOISON_MEMORY_REGION(p, n);
}
#else
void poisonMemory(const void*, size_t) {}
void unpoisonMemory(const void*, size_t) {}
#endif

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
} // namespace

// A success must leave error untouched, so error is seeded with a marker and compared afterwards.
TEST(MascotReader, ReadsACompleteSkinnedModel)
{
    auto square = makeSkinnedSquare();
    juce::String error = "untouched";
    auto model = load(square.bytes(), error);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(error, "untouched");

    // The expected values trace back to makeSkinnedSquare. Vertex 2 is (1,1,0), vertex 3 has uv
    // (0,1), and vertex 1 holds joint 1 in slot 1 with weight 0.5 in slot 0.
    ASSERT_EQ(model->vertices.size(), 4u);
    EXPECT_EQ(model->vertices[2].position[0], 1.0f);
    EXPECT_EQ(model->vertices[2].position[1], 1.0f);
    EXPECT_EQ(model->vertices[3].uv[1], 1.0f);
    EXPECT_EQ(model->vertices[1].joints[1], 1);
    EXPECT_EQ(model->vertices[1].weights[0], 0.5f);
    EXPECT_EQ(model->indices, (std::vector<uint32_t> { 0, 1, 2, 0, 2, 3 }));
    EXPECT_EQ(model->openTriangles, (std::vector<bool> { true, true })) << "a flat square is an open surface";

    // The parent comes from root's children list, and the translation comes from node 1's member.
    ASSERT_EQ(model->nodes.size(), 3u);
    EXPECT_EQ(model->nodes[1].name, "head");
    EXPECT_EQ(model->nodes[1].parent, 0);
    EXPECT_EQ(model->nodes[1].transform.translation[1], 1.0f);
    EXPECT_EQ(model->nodes[2].transform.rotation[3], 1.0f) << "defaults where the node has no transform";
    // Parents come before their children; node 2 is a separate root after node 1.
    EXPECT_EQ(model->nodeOrder, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(model->joints, (std::vector<int> { 0, 1 }));
    ASSERT_EQ(model->inverseBind.size(), 2u);
    // Element 13 is the y translation of the second, column-major matrix.
    EXPECT_EQ(model->inverseBind[1].m[13], -1.0f);

    ASSERT_EQ(model->texture.width, 2);
    ASSERT_EQ(model->texture.height, 2);
    // The first three texels are fully opaque and must come back exactly. The half-transparent
    // fourth is checked loosely below, because its colour may round through the PNG.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(model->texture.pixels[(size_t) i], SkinnedSquare::texels[i]) << i;
    EXPECT_EQ(model->texture.pixels[3] >> 24, 0x80u) << "colours are stored unpremultiplied, alpha as painted";
    EXPECT_GE(model->texture.pixels[3] & 0xFF, 0xF0u) << "white, up to the rounding of a half-transparent PNG texel";

    // Slot 0 is filled by the fixture's "Idle" animation; slot 1 gets no animation from the
    // fixture.
    EXPECT_TRUE(model->clips[0].valid);
    EXPECT_FALSE(model->clips[1].valid);
    EXPECT_EQ(model->clips[0].start, 0.0f);
    EXPECT_EQ(model->clips[0].end, 1.0f);
    ASSERT_EQ(model->clips[0].channels.size(), 1u);
    EXPECT_EQ(model->clips[0].channels[0].node, 1);
    // Path 1 is rotation. AnimationChannels shows that scale reads as 2.
    EXPECT_EQ(model->clips[0].channels[0].path, 1);
    // With no interpolation member in the sampler, the channel is not a step channel.
    EXPECT_FALSE(model->clips[0].channels[0].step);
    // Matrices are not computed by loading; both vectors stay empty until something poses the
    // model.
    EXPECT_TRUE(model->nodeMatrices.empty());
    EXPECT_TRUE(model->jointMatrices.empty());
}

// One mutation per row; the first check that applies names the failure.
TEST(MascotReader, RejectsBrokenFilesWithTheirMessage)
{
    using Mutation = std::function<void(SkinnedSquare&, std::vector<uint8_t>&)>;
    // A JSON mutation edits the var tree and then re-serialises. Those bytes replace the original
    // ones.
    auto json = [](std::function<void(SkinnedSquare&)> f) -> Mutation {
        return [f](SkinnedSquare& s, std::vector<uint8_t>& bytes) {
            f(s);
            bytes = s.bytes();
        };
    };
    // A raw mutation edits the serialised bytes; the JSON tree is left as built.
    auto raw = [](std::function<void(std::vector<uint8_t>&)> f) -> Mutation {
        return [f](SkinnedSquare&, std::vector<uint8_t>& bytes) { f(bytes); };
    };
    // 2^62. Multiplied by itself, or by a stride of the same size, it goes far past 64 bits.
    const juce::int64 huge = (juce::int64) 1 << 62;

    // A mutation and the exact message the reader must give after it.
    struct Row
    {
        const char* what;
        Mutation mutate;
        const char* message;
    } rows[] = {
        { "no bytes", raw([](auto& b) { b.clear(); }), "not a glTF 2 binary" },
        { "wrong magic", raw([](auto& b) { b[0] = 'G'; }), "not a glTF 2 binary" },
        { "version 1", raw([](auto& b) { putU32At(b, 4, 1); }), "not a glTF 2 binary" },
        { "shorter than the header", raw([](auto& b) { b.resize(11); }), "not a glTF 2 binary" },
        { "header only", raw([](auto& b) { b.resize(12); }), "missing JSON or binary chunk" },
        { "binary chunk runs past the end", raw([](auto& b) { b.pop_back(); }), "missing JSON or binary chunk" },
        { "JSON chunk length past the end", raw([](auto& b) { putU32At(b, 12, 0x7FFFFFF0); }), "missing JSON or binary chunk" },
        { "JSON chunk length wraps 32 bits", raw([](auto& b) { putU32At(b, 12, 0xFFFFFFFC); }), "missing JSON or binary chunk" },
        { "JSON top level is an array",
          [](SkinnedSquare& s, auto& b) {
              // "[1]" padded to four bytes. It parses, but the top level is not an object, and
              // that is reported like a missing chunk.
              b = GlbBuilder::container({ { GlbBuilder::jsonType, { '[', '1', ']', ' ' } }, { GlbBuilder::binType, s.glb.bin } });
          },
          "missing JSON or binary chunk" },
        { "JSON does not parse",
          [](SkinnedSquare& s, auto& b) {
              // "{x" followed by padding: text that does not parse as JSON.
              b = GlbBuilder::container({ { GlbBuilder::jsonType, { '{', 'x', ' ', ' ' } }, { GlbBuilder::binType, s.glb.bin } });
          },
          "missing JSON or binary chunk" },
        { "no binary chunk", [](SkinnedSquare& s, auto& b) { b = GlbBuilder::container({ { GlbBuilder::jsonType, s.glb.jsonChunkText() } }); },
          "missing JSON or binary chunk" },
        { "JSON nested deeper than the reader's stack allows",
          [](SkinnedSquare& s, auto& b) {
              // 400,000 opening brackets that are never closed. The reader must give up with the
              // chunk message instead of following every level of nesting.
              std::vector<uint8_t> text(400000, '[');
              const char head[] = "{\"nodes\":";
              // sizeof head - 1 leaves out the terminating zero, so only the nine characters
              // overwrite the start.
              std::copy(head, head + sizeof head - 1, text.begin());
              // The real binary chunk is kept, so the failure can only come from the JSON text.
              b = GlbBuilder::container({ { GlbBuilder::jsonType, text }, { GlbBuilder::binType, s.glb.bin } });
          },
          "missing JSON or binary chunk" },
        { "mesh node without skin", json([](auto& s) { removeMember(s.node(2), "skin"); }), "no skinned mesh" },
        { "negative mesh index", json([](auto& s) { setMember(s.node(2), "mesh", -1); }), "no skinned mesh" },
        { "mesh index past meshes", json([](auto& s) { setMember(s.node(2), "mesh", 1); }), "no skinned mesh" },
        { "skin index past skins", json([](auto& s) { setMember(s.node(2), "skin", 1); }), "no skinned mesh" },
        { "huge mesh index", json([](auto& s) { setMember(s.node(2), "mesh", 1e300); }), "no skinned mesh" },
        { "no primitives", json([](auto& s) { removeMember(entry(s.glb.json, "meshes", 0), "primitives"); }), "unreadable mesh attributes" },
        { "no attributes", json([](auto& s) { removeMember(s.primitive(), "attributes"); }), "unreadable mesh attributes" },
        { "no POSITION", json([](auto& s) { removeMember(s.attributes(), "POSITION"); }), "unreadable mesh attributes" },
        { "POSITION as VEC2", json([](auto& s) { setMember(s.accessor(s.positions), "type", "VEC2"); }), "unreadable mesh attributes" },
        { "accessor type MAT3", json([](auto& s) { setMember(s.accessor(s.weights), "type", "MAT3"); }), "unreadable mesh attributes" },
        { "zero count", json([](auto& s) { setMember(s.accessor(s.uvs), "count", 0); }), "unreadable mesh attributes" },
        { "signed short indices", json([](auto& s) { setMember(s.accessor(s.indices), "componentType", 5122); }), "unreadable mesh attributes" },
        { "signed byte joints", json([](auto& s) { setMember(s.accessor(s.joints), "componentType", 5120); }), "unreadable mesh attributes" },
        { "view index past views", json([](auto& s) { setMember(s.accessor(s.positions), "bufferView", 99); }), "unreadable mesh attributes" },
        { "accessor one byte past its view", json([](auto& s) { setMember(s.accessor(s.positions), "byteOffset", 1); }), "unreadable mesh attributes" },
        { "view past the binary chunk", json([](auto& s) { setMember(s.view(s.positions), "byteLength", (int) s.glb.bin.size() + 1); }), "unreadable mesh attributes" },
        // Offsets, lengths, strides and counts that are negative or overflow.
        { "negative view offset", json([](auto& s) { setMember(s.view(s.positions), "byteOffset", -48); }), "unreadable mesh attributes" },
        { "negative view length", json([](auto& s) { setMember(s.view(s.positions), "byteLength", -1); }), "unreadable mesh attributes" },
        { "negative view stride", json([](auto& s) { setMember(s.view(s.positions), "byteStride", -12); }), "unreadable mesh attributes" },
        { "huge view offset", json([](auto& s) { setMember(s.view(s.positions), "byteOffset", huge); }), "unreadable mesh attributes" },
        { "view offset plus length past 32 bits",
          json([](auto& s) { setMember(s.view(s.positions), "byteOffset", 2147483640); setMember(s.view(s.positions), "byteLength", 48); }),
          "unreadable mesh attributes" },
        { "view offset plus length past 64 bits",
          json([](auto& s) {
              // max - 8 plus a length of 48 does not fit in a signed 64-bit value.
              setMember(s.view(s.positions), "byteOffset", std::numeric_limits<juce::int64>::max() - 8);
              setMember(s.view(s.positions), "byteLength", 48);
          }),
          "unreadable mesh attributes" },
        { "view offset as a huge fraction", json([](auto& s) { setMember(s.view(s.positions), "byteOffset", 1e300); }), "unreadable mesh attributes" },
        { "negative accessor offset", json([](auto& s) { setMember(s.accessor(s.positions), "byteOffset", -12); }), "unreadable mesh attributes" },
        { "negative count", json([](auto& s) { setMember(s.accessor(s.positions), "count", -1); }), "unreadable mesh attributes" },
        { "count beyond the view", json([](auto& s) { setMember(s.accessor(s.positions), "count", (juce::int64) 1 << 40); }), "unreadable mesh attributes" },
        { "count times stride wraps 64 bits",
          json([huge](auto& s) { setMember(s.view(s.positions), "byteStride", huge); setMember(s.accessor(s.positions), "count", huge); }),
          "unreadable mesh attributes" },
        { "huge stride", json([huge](auto& s) { setMember(s.view(s.positions), "byteStride", huge); }), "unreadable mesh attributes" },
        { "count as a huge fraction", json([](auto& s) { setMember(s.accessor(s.positions), "count", 1e300); }), "unreadable mesh attributes" },
        { "uv count differs", json([](auto& s) { setMember(s.accessor(s.uvs), "count", 3); }), "mesh attributes disagree in length" },
        { "weights count differs", json([](auto& s) { setMember(s.accessor(s.weights), "count", 3); }), "mesh attributes disagree in length" },
        { "five indices", json([](auto& s) { setMember(s.accessor(s.indices), "count", 5); }), "mesh attributes disagree in length" },
        { "NaN vertex position",
          json([](auto& s) { setMember(s.attributes(), "POSITION", s.glb.addFloats({ 0, 0, 0, 1, 0, 0, 1, notANumber, 0, 0, 1, 0 }, "VEC3", 3)); }),
          "vertex position not finite" },
        { "infinite vertex position",
          json([](auto& s) { setMember(s.attributes(), "POSITION", s.glb.addFloats({ 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, -infinity }, "VEC3", 3)); }),
          "vertex position not finite" },
        { "index at the vertex count",
          json([](auto& s) { setMember(s.primitive(), "indices", s.glb.addAccessor(std::vector<uint16_t> { 0, 1, 4 }, 5123, "SCALAR", 1)); }),
          "index out of range" },
        { "negative float index", json([](auto& s) { setMember(s.primitive(), "indices", s.glb.addFloats({ 0, 1, -1 }, "SCALAR", 1)); }), "index out of range" },
        { "NaN index", json([](auto& s) { setMember(s.primitive(), "indices", s.glb.addFloats({ 0, 1, notANumber }, "SCALAR", 1)); }), "index out of range" },
        { "infinite index", json([](auto& s) { setMember(s.primitive(), "indices", s.glb.addFloats({ 0, infinity, 2 }, "SCALAR", 1)); }), "index out of range" },
        { "index beyond 64 bits", json([](auto& s) { setMember(s.primitive(), "indices", s.glb.addFloats({ 1e30f, 1, 2 }, "SCALAR", 1)); }), "index out of range" },
        { "no joints", json([](auto& s) { setMember(s.skin(), "joints", juce::Array<juce::var>()); }), "unreadable skin" },
        { "joints not an array", json([](auto& s) { setMember(s.skin(), "joints", 3); }), "unreadable skin" },
        { "no inverse bind matrices", json([](auto& s) { removeMember(s.skin(), "inverseBindMatrices"); }), "unreadable skin" },
        { "inverse bind matrices as VEC4", json([](auto& s) { setMember(s.accessor(s.inverseBind), "type", "VEC4"); }), "unreadable skin" },
        { "one inverse bind matrix too few", json([](auto& s) { setMember(s.accessor(s.inverseBind), "count", 1); }), "unreadable skin" },
        { "joint node past the nodes", json([](auto& s) { setMember(s.skin(), "joints", jsonArray({ 0, 3 })); }), "joint out of range" },
        { "negative joint node", json([](auto& s) { setMember(s.skin(), "joints", jsonArray({ -1, 1 })); }), "joint out of range" },
        { "vertex joint at the joint count",
          json([](auto& s) { setMember(s.attributes(), "JOINTS_0", s.glb.addAccessor(std::vector<uint8_t>(16, 2), 5121, "VEC4", 4)); }),
          "vertex joint out of range" },
        { "NaN vertex joint",
          json([](auto& s) { setMember(s.attributes(), "JOINTS_0", s.glb.addFloats({ 0, 0, 0, 0, notANumber, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "VEC4", 4)); }),
          "vertex joint out of range" },
        { "infinite vertex joint",
          json([](auto& s) { setMember(s.attributes(), "JOINTS_0", s.glb.addFloats({ 0, 0, 0, 0, 0, 0, 0, -infinity, 0, 0, 0, 0, 0, 0, 0, 0 }, "VEC4", 4)); }),
          "vertex joint out of range" },
        { "vertex joint beyond 64 bits",
          json([](auto& s) { setMember(s.attributes(), "JOINTS_0", s.glb.addFloats({ 0, 0, 0, 0, 0, 0, 0, 0, 3e19f, 0, 0, 0, 0, 0, 0, 0 }, "VEC4", 4)); }),
          "vertex joint out of range" },
        { "image view of 4 bytes", json([](auto& s) { setMember(s.view(s.imageView), "byteLength", 4); }), "unreadable texture" },
        { "image bytes not an image",
          json([](auto& s) { setMember(entry(s.glb.json, "images", 0), "bufferView", s.glb.addView("not a picture", 13)); }),
          "unreadable texture" },
        { "image without a view", json([](auto& s) { removeMember(entry(s.glb.json, "images", 0), "bufferView"); }), "unreadable texture" },
        { "material past materials", json([](auto& s) { setMember(s.primitive(), "material", 1); }), "unreadable texture" },
        { "no textures", json([](auto& s) { removeMember(s.glb.json, "textures"); }), "unreadable texture" },
        { "texture source past images", json([](auto& s) { setMember(entry(s.glb.json, "textures", 0), "source", 1); }), "unreadable texture" },
    };

    // Each row starts from a fresh square, so a mutation never carries over to the next row.
    for (auto& row : rows)
    {
        auto square = makeSkinnedSquare();
        auto bytes = square.bytes();
        row.mutate(square, bytes);
        juce::String error = "untouched";
        // The empty vector's data() is replaced by nullptr, so the reader is also tried with a
        // null pointer and size 0.
        auto model = loadMascotModel(bytes.empty() ? nullptr : bytes.data(), bytes.size(), error);
        EXPECT_EQ(model, nullptr) << row.what;
        // The message must match exactly; the first check that fails in the reader decides which
        // one appears.
        EXPECT_EQ(error, row.message) << row.what;
    }
}

TEST(MascotReader, ChunkWalkKeepsTheLastJsonAndBinaryChunks)
{
    auto square = makeSkinnedSquare();
    const auto json = square.glb.jsonChunkText();
    const auto& bin = square.glb.bin;
    // "{}" padded to four bytes: valid JSON with no nodes, which gives "no skinned mesh" when it
    // is the one kept.
    const std::vector<uint8_t> emptyJson { '{', '}', ' ', ' ' };
    // The same size as bin, so the first binary chunk would pass any length check. It loads only
    // because the later chunk replaces it.
    const std::vector<uint8_t> zeros(bin.size(), 0);
    const std::vector<uint8_t> other { 1, 2, 3 };

    struct Case
    {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks;
        // An empty message means the container must load.
        const char* message; // empty: loads
    } cases[] = {
        { "second JSON replaces the first", { { GlbBuilder::jsonType, emptyJson }, { GlbBuilder::jsonType, json }, { GlbBuilder::binType, bin } }, "" },
        { "a later empty document wins", { { GlbBuilder::jsonType, json }, { GlbBuilder::jsonType, emptyJson }, { GlbBuilder::binType, bin } }, "no skinned mesh" },
        { "second binary chunk is used", { { GlbBuilder::jsonType, json }, { GlbBuilder::binType, zeros }, { GlbBuilder::binType, bin } }, "" },
        { "unknown chunks are skipped", { { 0x12345678, other }, { GlbBuilder::jsonType, json }, { 0x0, other }, { GlbBuilder::binType, bin } }, "" },
        { "binary chunk before JSON", { { GlbBuilder::binType, bin }, { GlbBuilder::jsonType, json } }, "" },
    };
    for (auto& c : cases)
    {
        juce::String error;
        // Chunks go out in exactly the order listed, so the reader has to find them in any order.
        const auto bytes = GlbBuilder::container(c.chunks);
        auto model = load(bytes, error);
        // *c.message == 0 tests for the empty string.
        if (*c.message == 0)
            EXPECT_NE(model, nullptr) << c.what << ": " << error;
        else
            EXPECT_EQ(error, c.message) << c.what;
    }
}

TEST(MascotReader, AccessorLayouts)
{
    // Interleaved positions: 12-byte elements 20 bytes apart.
    {
        auto square = makeSkinnedSquare();
        std::vector<float> interleaved;
        // The coordinates are doubled from the fixture's, so the new view is what was read.
        const float p[4][3] = { { 0, 0, 0 }, { 2, 0, 0 }, { 2, 2, 0 }, { 0, 2, 0 } };
        for (auto& v : p)
            interleaved.insert(interleaved.end(), { v[0], v[1], v[2], -7.0f, -7.0f });
        // A stride of 20 over 80 bytes. The accessor keeps count 4, so its last element ends at 3
        // * 20 + 12 = 72.
        const int view = square.glb.addView(interleaved.data(), interleaved.size() * sizeof(float), 20);
        setMember(square.accessor(square.positions), "bufferView", view);
        auto model = loadOrFail(square);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->vertices[2].position[0], 2.0f);
        EXPECT_EQ(model->vertices[2].position[1], 2.0f);
        EXPECT_EQ(model->vertices[3].position[2], 0.0f);
    }
    // An accessor that ends exactly at its view's end is readable.
    {
        auto square = makeSkinnedSquare();
        // The positions view is 4 x 12 = 48 bytes; 52 with offset 4 puts the accessor's end
        // exactly at the view's end.
        setMember(square.view(square.positions), "byteLength", 48 + 4);
        setMember(square.accessor(square.positions), "byteOffset", 4);
        EXPECT_NE(loadOrFail(square), nullptr);
    }
    // Normalised unsigned bytes and shorts as texture coordinates.
    {
        auto square = makeSkinnedSquare();
        // Normalised unsigned bytes divide by 255: vertex 0 gets (0, 255/255 = 1), and vertex 1
        // gets (51/255 = 0.2, 0).
        const int bytes = square.glb.addAccessor(std::vector<uint8_t> { 0, 255, 51, 0, 0, 0, 0, 0 }, 5121, "VEC2", 2);
        setMember(square.accessor(bytes), "normalized", true);
        setMember(square.attributes(), "TEXCOORD_0", bytes);
        auto model = loadOrFail(square);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->vertices[0].uv[1], 1.0f);
        EXPECT_FLOAT_EQ(model->vertices[1].uv[0], 0.2f);

        auto shorts = makeSkinnedSquare();
        // Normalised unsigned shorts divide by 65535, so 65535 reads as 1.
        const int s = shorts.glb.addAccessor(std::vector<uint16_t> { 65535, 0, 0, 0, 0, 0, 0, 0 }, 5123, "VEC2", 2);
        setMember(shorts.accessor(s), "normalized", true);
        setMember(shorts.attributes(), "TEXCOORD_0", s);
        model = loadOrFail(shorts);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->vertices[0].uv[0], 1.0f);
    }
}

// Members the reader falls back on when they are left out, and component types
// the fixture does not use otherwise.
TEST(MascotReader, DefaultsAndUnsignedIntIndices)
{
    using Change = std::function<void(SkinnedSquare&)>;
    // After each change the model must still load with its texture, its indices and a valid first
    // clip.
    struct Case
    {
        const char* what;
        Change change;
    } cases[] = {
        { "no material on the primitive", [](auto& s) { removeMember(s.primitive(), "material"); } },
        { "no texture index", [](auto& s) { removeMember(member(member(entry(s.glb.json, "materials", 0), "pbrMetallicRoughness"), "baseColorTexture"), "index"); } },
        { "no pbrMetallicRoughness", [](auto& s) { removeMember(entry(s.glb.json, "materials", 0), "pbrMetallicRoughness"); } },
        { "no texture source", [](auto& s) { removeMember(entry(s.glb.json, "textures", 0), "source"); } },
        { "no channel sampler", [](auto& s) { removeMember(entry(s.animation(0), "channels", 0), "sampler"); } },
        { "unsigned int indices, normalized set",
          [](auto& s) {
              // Unsigned int indices (5125). normalized is set, but the indices must come back as
              // the same integers.
              const int i = s.glb.addAccessor(std::vector<uint32_t> { 0, 1, 2, 0, 2, 3 }, 5125, "SCALAR", 1);
              setMember(s.accessor(i), "normalized", true);
              setMember(s.primitive(), "indices", i);
          } },
    };
    for (auto& c : cases)
    {
        // A fresh square for each case, so only one default is tested at a time.
        auto square = makeSkinnedSquare();
        c.change(square);
        auto model = loadOrFail(square);
        ASSERT_NE(model, nullptr) << c.what;
        EXPECT_EQ(model->texture.width, 2) << c.what;
        EXPECT_EQ(model->indices, (std::vector<uint32_t> { 0, 1, 2, 0, 2, 3 })) << c.what;
        EXPECT_TRUE(model->clips[0].valid) << c.what;
    }
}

TEST(MascotReader, VertexJointsAndWeights)
{
    // Unsigned short joints below 256 read as with bytes; 256 keeps its low 8 bits.
    {
        auto square = makeSkinnedSquare();
        // Vertex 1's first joint is 256, and its low 8 bits are 0; its second joint is 1. The
        // fixture's weights stay in place.
        setMember(square.attributes(), "JOINTS_0",
                  square.glb.addAccessor(std::vector<uint16_t> { 1, 0, 0, 0, 256, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 5123, "VEC4", 4));
        auto model = loadOrFail(square);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->vertices[0].joints[0], 1);
        EXPECT_EQ(model->vertices[1].joints[0], 0);
        EXPECT_EQ(model->vertices[1].joints[1], 1);
    }
    // Float joints and indices beyond 32 bits keep their low bits too.
    {
        auto square = makeSkinnedSquare();
        // 1.9 truncates to 1. 513 is 2 x 256 + 1, so its low 8 bits give 1.
        setMember(square.attributes(), "JOINTS_0",
                  square.glb.addFloats({ 1.9f, 0, 0, 0, 513.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "VEC4", 4));
        // 4294967296 is exactly 2^32 in a float; its low 32 bits are 0, which is a valid index.
        setMember(square.primitive(), "indices", square.glb.addFloats({ 4294967296.0f, 1, 2, 0, 2, 3 }, "SCALAR", 1));
        auto model = loadOrFail(square);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->vertices[0].joints[0], 1) << "truncated toward zero";
        EXPECT_EQ(model->vertices[1].joints[0], 1) << "513 = 2 x 256 + 1";
        EXPECT_EQ(model->indices[0], 0u) << "2^32 keeps its low 32 bits";
    }
    // Weights are scaled to sum 1; all-zero weights stay as read.
    {
        auto square = makeSkinnedSquare();
        // Vertex 0 sums to 2, so each weight becomes 0.25. Vertex 1 sums to 0 and stays zero.
        // Vertex 2 is (2,0,0,0), which scales to (1,0,0,0).
        setMember(square.attributes(), "WEIGHTS_0",
                  square.glb.addFloats({ 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0 }, "VEC4", 4));
        auto model = loadOrFail(square);
        ASSERT_NE(model, nullptr);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(model->vertices[0].weights[k], 0.25f);
            EXPECT_EQ(model->vertices[1].weights[k], 0.0f);
        }
        EXPECT_EQ(model->vertices[2].weights[0], 1.0f);
    }
}

TEST(MascotReader, NodeHierarchy)
{
    auto square = makeSkinnedSquare();
    auto& g = square.glb;
    // 3: a mesh without a skin before the skinned node, passed over;
    // 4 and 5: a cycle of parents, reachable from no root;
    // bad children entries are ignored; the skinned node moves to 6.
    g.append("nodes", jsonObject({ { "name", "plain" }, { "mesh", 0 }, { "children", jsonArray({ -1, 99, 1e300 }) } }));
    g.append("nodes", jsonObject({ { "name", "loopA" }, { "children", jsonArray({ 5 }) } }));
    g.append("nodes", jsonObject({ { "name", "loopB" }, { "children", jsonArray({ 4 }) } }));
    // The rotation has three numbers, the scale has a string, and the translation is valid.
    g.append("nodes", jsonObject({ { "name", "skinned" }, { "mesh", 0 }, { "skin", 0 }, { "rotation", jsonArray({ 0, 0, 1 }) },
                                   { "scale", jsonArray({ 2, 2, "x" }) }, { "translation", jsonArray({ 1, 2, 3 }) } }));
    // Node 2 loses its skin, so node 6 is the first node with both a mesh and a skin.
    removeMember(square.node(2), "skin");
    // Root 0 now lists 6 before 1. The order below still gives 1 first, since children follow
    // index order.
    setMember(square.node(0), "children", jsonArray({ 6, 1 }));

    auto model = loadOrFail(square);
    ASSERT_NE(model, nullptr);
    // Root 0, its children 1 and 6, then roots 2 and 3. Nodes 4 and 5 are each other's parent, so
    // neither is a root, and both are left out.
    EXPECT_EQ(model->nodeOrder, (std::vector<int> { 0, 1, 6, 2, 3 })) << "children in index order; cycles left out";
    EXPECT_EQ(model->nodes[4].parent, 5);
    EXPECT_EQ(model->nodes[5].parent, 4);
    const auto& t = model->nodes[6].transform;
    EXPECT_EQ(t.rotation[3], 1.0f) << "a rotation of three numbers is ignored";
    EXPECT_EQ(t.scale[0], 1.0f) << "a scale with a non-number is ignored";
    EXPECT_EQ(t.translation[2], 3.0f);

    // A node listed as a child by two parents keeps the later one.
    auto adopted = makeSkinnedSquare();
    // Node 3 also lists node 1 as a child, after root 0 does.
    adopted.glb.append("nodes", jsonObject({ { "name", "adopter" }, { "children", jsonArray({ 1 }) } }));
    model = loadOrFail(adopted);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->nodes[1].parent, 3);
    // Roots 0, 2 and 3 in index order, with node 1 placed after its new parent 3.
    EXPECT_EQ(model->nodeOrder, (std::vector<int> { 0, 2, 3, 1 }));
}

TEST(MascotReader, AnimationChannels)
{
    auto square = makeSkinnedSquare();
    auto& g = square.glb;
    // Key times 0.5, 1 and 2, shared by the samplers below.
    const int times3 = g.addFloats({ 0.5f, 1.0f, 2.0f }, "SCALAR", 1);
    const int moves = g.addFloats({ 0, 0, 0, 0, 1, 0, 0, 2, 0 }, "VEC3", 3);
    // 27 values for 3 keys of VEC3. A cubic-spline sampler needs three values per key, and the
    // reader skips that output.
    const int cubic = g.addFloats(std::vector<float>(27, 0.0f), "VEC3", 3);
    const int badTimes = g.addFloats({ 0.0f, notANumber, 1.0f }, "SCALAR", 1);
    const int infTimes = g.addFloats({ 0.0f, 1.0f, infinity }, "SCALAR", 1);
    // Builds a sampler object with an explicit interpolation name.
    auto sampler = [](int input, int output, const char* interpolation) {
        return jsonObject({ { "input", input }, { "output", output }, { "interpolation", interpolation } });
    };
    // Builds a channel aimed at one node and path.
    auto channel = [](int s, int node, const char* path) {
        return jsonObject({ { "sampler", s }, { "target", jsonObject({ { "node", node }, { "path", path } }) } });
    };
    // Of these eight channels, only 0 (step translation on node 1) and the last one (scale on node
    // 0) survive. The rest use cubic output, non-finite times, the weights path, node 7, or
    // sampler 9.
    g.append("animations",
             jsonObject({ { "name", "Wave" },
                          { "samplers", jsonArray({ sampler(times3, moves, "STEP"), sampler(times3, cubic, "CUBICSPLINE"),
                                                    sampler(badTimes, moves, "LINEAR"), sampler(infTimes, moves, "LINEAR") }) },
                          { "channels", jsonArray({ channel(0, 1, "translation"), channel(1, 1, "translation"), channel(2, 1, "scale"),
                                                    channel(3, 1, "scale"), channel(0, 1, "weights"), channel(0, 7, "scale"),
                                                    channel(9, 1, "scale"), channel(0, 0, "scale") }) } }));
    // A second "Idle" restarts the clip's span and adds its channels.
    g.append("animations",
             jsonObject({ { "name", "Idle" },
                          { "samplers", jsonArray({ sampler(times3, moves, "LINEAR") }) },
                          { "channels", jsonArray({ channel(0, 0, "translation") }) } }));
    // A name that fills no clip slot as written; clips[1] stays invalid after it.
    g.append("animations", jsonObject({ { "name", "listen" }, { "samplers", jsonArray({ sampler(times3, moves, "LINEAR") }) },
                                        { "channels", jsonArray({ channel(0, 0, "translation") }) } }));

    auto model = loadOrFail(square);
    ASSERT_NE(model, nullptr);
    // "Wave" lands in slot 2, and its span comes from times3 of the channels kept: 0.5 to 2.
    const auto& wave = model->clips[2];
    ASSERT_TRUE(wave.valid);
    ASSERT_EQ(wave.channels.size(), 2u) << "cubic-spline output, non-finite times, unknown paths and bad indices are skipped";
    EXPECT_TRUE(wave.channels[0].step);
    EXPECT_EQ(wave.channels[1].node, 0);
    EXPECT_EQ(wave.channels[1].path, 2);
    EXPECT_EQ(wave.start, 0.5f);
    EXPECT_EQ(wave.end, 2.0f);

    const auto& idle = model->clips[0];
    EXPECT_EQ(idle.channels.size(), 2u);
    // The first Idle ran from 0 to 1; the second replaces the span with 0.5 to 2 and adds its one
    // channel.
    EXPECT_EQ(idle.start, 0.5f) << "the second Idle's span alone";
    EXPECT_EQ(idle.end, 2.0f);
    EXPECT_FALSE(model->clips[1].valid) << "names are case-sensitive";
}

// Key times far apart give a clip of absurd length: building the assets still
// finishes, sweeping a bounded number of frames.
TEST(MascotReader, AbsurdClipLengthsDoNotStallTheBoundsSweep)
{
    // The keys run from -last to last. For 3.4e38 the span of 6.8e38 overflows a float, and for
    // 1e7 it is still 2e7 seconds.
    for (float last : { 1e38f, 3.4e38f, 1e7f })
    {
        auto square = makeSkinnedSquare();
        setMember(square.animation(0), "samplers",
                  jsonArray({ jsonObject({ { "input", square.glb.addFloats({ -last, last }, "SCALAR", 1) }, { "output", square.rotations } }) }));
        const auto bytes = square.bytes();
        // No blink texture is given (null, 0); the assets are built from the model alone.
        MascotAssets assets(bytes.data(), bytes.size(), nullptr, 0);
        ASSERT_NE(assets.model, nullptr) << last;
        EXPECT_TRUE(assets.model->clips[0].valid);
        // The bounds sweep over the clip must end with a finite view box.
        EXPECT_TRUE(std::isfinite(assets.viewBox.maxY)) << last;
    }
}

TEST(MascotReader, EveryTruncationOfTheShippedModelFailsCleanly)
{
    const EmbeddedResource* glb = nullptr;
    // Finds the embedded model by file name; the full file has to load before truncating it means
    // anything.
    const auto resources = moduleResources();
    for (auto& r : resources)
        if (r.fileName == "PixwickMascot.glb")
            glb = &r;
    ASSERT_NE(glb, nullptr);

    juce::String error;
    ASSERT_NE(loadMascotModel(glb->data, glb->size, error), nullptr) << error;

    // One heap copy; under AddressSanitizer everything past the prefix is
    // poisoned, so any read beyond the given size is caught.
    const auto* bytes = static_cast<const uint8_t*>(glb->data);
    // A copy on the heap, because the sanitizer can poison only memory this test owns.
    std::vector<uint8_t> copy(bytes, bytes + glb->size);
    int failures = 0;
    for (size_t size = 0; size < glb->size; ++size)
    {
        // Poisons every byte from the prefix length to the end. For size 0 that is the whole copy.
        poisonMemory(copy.data() + size, copy.size() - size);
        juce::String message;
        const bool loaded = loadMascotModel(copy.data(), size, message) != nullptr;
        // Unpoisons the whole copy before the next, longer prefix, and before the vector frees it.
        unpoisonMemory(copy.data(), copy.size());
        // Each prefix must fail and must give a message. Only the first four offenders are
        // reported, but every one is counted.
        if ((loaded || message.isEmpty()) && ++failures < 5)
            ADD_FAILURE() << "a prefix of " << size << " bytes loaded or failed without a message";
    }
    EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------
// Textures: the PNG decoder takes down the process on any error in its input
// and allocates for whatever size a header claims, so textures are checked
// before they reach it.

namespace
{
struct PngChunk
{
    std::string type;
    std::vector<uint8_t> data;
};

// Big-endian, as PNG stores lengths and checksums.
void putU32Big(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t u32Big(const uint8_t* p)
{
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
}

// The fixed eight-byte PNG file signature.
const uint8_t pngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

// The chunks of a well-formed PNG.
std::vector<PngChunk> chunksOf(const std::vector<uint8_t>& png)
{
    std::vector<PngChunk> chunks;
    // Each chunk takes 12 + length bytes: a length, a type, the data and a CRC. The CRC is not
    // kept, because pngFrom recomputes it.
    for (size_t at = 8; at + 12 <= png.size();)
    {
        const uint32_t length = u32Big(png.data() + at);
        chunks.push_back({ std::string(png.begin() + (long) at + 4, png.begin() + (long) at + 8),
                           std::vector<uint8_t>(png.begin() + (long) at + 8, png.begin() + (long) at + 8 + length) });
        at += 12 + length;
    }
    return chunks;
}

// A PNG of the given chunks, lengths and checksums made to fit.
std::vector<uint8_t> pngFrom(const std::vector<PngChunk>& chunks)
{
    // Each CRC is zlib's crc32 over the type and data. Edited chunks therefore stay
    // checksum-valid, and only the intended flaw is tested.
    std::vector<uint8_t> out(pngSignature, pngSignature + 8);
    for (const auto& c : chunks)
    {
        putU32Big(out, (uint32_t) c.data.size());
        std::vector<uint8_t> typed(c.type.begin(), c.type.end());
        typed.insert(typed.end(), c.data.begin(), c.data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        putU32Big(out, (uint32_t) crc32(0, typed.data(), (uInt) typed.size()));
    }
    return out;
}

// 13 data bytes: width and height big-endian, then depth, colour type, compression, filter and
// interlace. Interlace comes fifth among the parameters but is the last byte.
std::vector<uint8_t> ihdr(uint32_t width, uint32_t height, int bitDepth = 8, int colourType = 6, int interlace = 0,
                          int compression = 0, int filter = 0)
{
    std::vector<uint8_t> data;
    putU32Big(data, width);
    putU32Big(data, height);
    data.insert(data.end(), { (uint8_t) bitDepth, (uint8_t) colourType, (uint8_t) compression, (uint8_t) filter,
                              (uint8_t) interlace });
    return data;
}

// compress2 writes a zlib stream, the form IDAT data takes. The vector is cut to the compressed
// size.
std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw)
{
    uLongf size = compressBound((uLong) raw.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), (uLong) raw.size(), 9), Z_OK);
    out.resize(size);
    return out;
}

// A width x height 8-bit RGBA image whose rows use the given filter bytes in
// turn; raw bytes beyond the image can be added or taken away.
std::vector<uint8_t> rgbaPng(uint32_t width, uint32_t height, std::vector<uint8_t> filters = { 0 }, int extraRawBytes = 0,
                             int interlace = 0)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y)
    {
        // Filters repeat by row, so with { 0, 1, 5, 2 } row 2 gets filter 5.
        raw.push_back(filters[y % filters.size()]);
        for (uint32_t x = 0; x < 4 * width; ++x)
            raw.push_back((uint8_t) (x * 7 + y * 3));
    }
    // A negative count trims the end of the raw data, and a positive count appends zeros.
    if (extraRawBytes < 0)
        raw.resize(raw.size() - (size_t) -extraRawBytes);
    else
        raw.insert(raw.end(), (size_t) extraRawBytes, 0);
    // The raw rows are laid out without interlacing. For a 1 x 1 image the interlaced form is the
    // same single row, so the interlaced case uses that size.
    return pngFrom({ { "IHDR", ihdr(width, height, 8, 6, interlace) }, { "IDAT", deflated(raw) }, { "IEND", {} } });
}

std::unique_ptr<MascotModel> loadWithTexture(const std::vector<uint8_t>& png, juce::String& error)
{
    auto square = makeSkinnedSquare();
    // The new view replaces image 0's; the original PNG stays in bin, unreferenced.
    setMember(entry(square.glb.json, "images", 0), "bufferView", square.glb.addView(png.data(), png.size()));
    return load(square.bytes(), error);
}

std::vector<uint8_t> fourByFour()
{
    juce::Image image(juce::Image::ARGB, 4, 4, true);
    // Pixel i has colour i * 0x0F0D0B. At i = 15 that is 0xE1C3A5, so no channel carries into the
    // next, and every pixel is distinct.
    for (int i = 0; i < 16; ++i)
        image.setPixelAt(i % 4, i / 4, juce::Colour((juce::uint32) (0xFF000000u | (uint32_t) i * 0x0F0D0Bu)));
    return pngOf(image);
}
} // namespace

TEST(MascotReaderTextures, MalformedPngsAreRefusedBeforeDecoding)
{
    const auto good = fourByFour();
    const auto chunks = chunksOf(good);
    ASSERT_EQ(chunks.front().type, "IHDR");
    ASSERT_EQ(chunks.back().type, "IEND");
    // Copies the good chunks, applies one change and rebuilds, so every checksum fits.
    const auto changed = [&](std::function<void(std::vector<PngChunk>&)> change) {
        auto c = chunks;
        change(c);
        return pngFrom(c);
    };
    // Returns c.size() when there is no IDAT.
    const auto idatIndex = [](const std::vector<PngChunk>& c) {
        for (size_t i = 0; i < c.size(); ++i)
            if (c[i].type == "IDAT")
                return i;
        return c.size();
    };
    auto flipped = good;
    flipped[good.size() - 20] ^= 0x01; // inside the image data: its checksum no longer fits

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        { "a checksum that does not fit", flipped },
        { "no IEND", changed([](auto& c) { c.pop_back(); }) },
        { "no IDAT", changed([&](auto& c) { c.erase(c.begin() + (long) idatIndex(c)); }) },
        { "IEND first after IHDR", changed([](auto& c) { c.insert(c.begin() + 1, PngChunk { "IEND", {} }); }) },
        { "IHDR not first", changed([](auto& c) { c.insert(c.begin(), PngChunk { "tEXt", { 'a', 0, 'b' } }); }) },
        { "a second IHDR", changed([&](auto& c) { c.insert(c.end() - 1, c.front()); }) },
        { "IHDR of 12 bytes", changed([](auto& c) { c.front().data.pop_back(); }) },
        { "width 0", changed([](auto& c) { c.front().data = ihdr(0, 4); }) },
        { "bit depth 3", changed([](auto& c) { c.front().data = ihdr(4, 4, 3, 6); }) },
        { "16-bit palette", changed([](auto& c) { c.front().data = ihdr(4, 4, 16, 3); }) },
        { "colour type 5", changed([](auto& c) { c.front().data = ihdr(4, 4, 8, 5); }) },
        { "palette image without PLTE", changed([](auto& c) { c.front().data = ihdr(4, 4, 8, 3); }) },
        { "interlace method 2", changed([](auto& c) { c.front().data = ihdr(4, 4, 8, 6, 2); }) },
        { "compression method 1", changed([](auto& c) { c.front().data = ihdr(4, 4, 8, 6, 0, 1); }) },
        { "filter method 1", changed([](auto& c) { c.front().data = ihdr(4, 4, 8, 6, 0, 0, 1); }) },
        { "an unknown critical chunk", changed([](auto& c) { c.insert(c.begin() + 1, PngChunk { "QUUX", { 1, 2 } }); }) },
        { "a chunk type that is not letters", changed([](auto& c) { c.insert(c.begin() + 1, PngChunk { "tE1t", { 1 } }); }) },
        { "a PLTE after the image data", changed([](auto& c) { c.insert(c.end() - 1, PngChunk { "PLTE", { 1, 2, 3 } }); }) },
        { "image data that does not inflate", changed([&](auto& c) { c[idatIndex(c)].data.assign(20, 0xFF); }) },
        { "image data cut short", rgbaPng(4, 4, { 0 }, -1) },
        { "a row filter past Paeth", rgbaPng(4, 4, { 0, 1, 5, 2 }) },
        { "empty image data", changed([&](auto& c) { c[idatIndex(c)].data.clear(); }) },
        { "IDAT chunks with another chunk between them",
          changed([&](auto& c) {
              // The first IDAT keeps four bytes. The rest goes into a second IDAT placed after a
              // text chunk, so the image data is no longer contiguous.
              auto& data = c[idatIndex(c)].data;
              const std::vector<uint8_t> rest(data.begin() + 4, data.end());
              data.resize(4);
              c.insert(c.begin() + (long) idatIndex(c) + 1, PngChunk { "tEXt", { 'a', 0, 'b' } });
              c.insert(c.begin() + (long) idatIndex(c) + 2, PngChunk { "IDAT", rest });
          }) },
    };
    for (const auto& [what, png] : cases)
    {
        juce::String error;
        // Each case must be refused with the texture message, before the decoder sees it.
        EXPECT_EQ(loadWithTexture(png, error), nullptr) << what;
        EXPECT_EQ(error, "unreadable texture") << what;
    }

    // Every prefix of a good texture.
    int loaded = 0;
    // Every prefix from five bytes up must also be refused with exactly the texture message. Any
    // other outcome is counted.
    for (size_t size = 5; size < good.size(); ++size)
    {
        juce::String error;
        if (loadWithTexture({ good.begin(), good.begin() + (long) size }, error) != nullptr || error != "unreadable texture")
            ++loaded;
    }
    EXPECT_EQ(loaded, 0);
}

TEST(MascotReaderTextures, WellFormedPngsOfEveryKindStillLoad)
{
    const auto good = fourByFour();
    auto chunks = chunksOf(good);
    auto withText = chunks;
    withText.insert(withText.begin() + 1, PngChunk { "tEXt", { 'k', 0, 'v' } });
    auto trailing = good;
    trailing.insert(trailing.end(), { 1, 2, 3 });
    // The image data in two chunks, the first of them empty.
    auto split = chunks;
    // After the two inserts the order is an empty IDAT, the first three data bytes, then the rest.
    for (size_t i = 0; i < split.size(); ++i)
        if (split[i].type == "IDAT")
        {
            auto& data = split[i].data;
            const std::vector<uint8_t> rest(data.begin() + 3, data.end());
            data.resize(3);
            split.insert(split.begin() + (long) i + 1, PngChunk { "IDAT", rest });
            split.insert(split.begin() + (long) i, PngChunk { "IDAT", {} });
            break;
        }
    // Eight grey pixels at 1 bit, and a palette image with transparency.
    std::vector<uint8_t> greyRaw { 0, 0xA5 };
    std::vector<uint8_t> paletteRaw;
    // Two rows, each with filter 0 and palette indices 0, 1, 1, 0. The palette has two entries,
    // and tRNS gives the first one alpha 128.
    for (int y = 0; y < 2; ++y)
        paletteRaw.insert(paletteRaw.end(), { 0, 0, 1, 1, 0 });

    const struct
    {
        const char* what;
        std::vector<uint8_t> png;
        int width, height;
    } cases[] = {
        { "as JUCE writes it", good, 4, 4 },
        { "with a text chunk", pngFrom(withText), 4, 4 },
        { "with bytes after IEND", trailing, 4, 4 },
        { "with split image data", pngFrom(split), 4, 4 },
        { "with every row filter", rgbaPng(5, 5, { 0, 1, 2, 3, 4 }), 5, 5 },
        { "with data past the last row", rgbaPng(3, 2, { 0 }, 7), 3, 2 },
        { "interlaced", rgbaPng(1, 1, { 0 }, 0, 1), 1, 1 },
        { "1-bit grey", pngFrom({ { "IHDR", ihdr(8, 1, 1, 0) }, { "IDAT", deflated(greyRaw) }, { "IEND", {} } }), 8, 1 },
        { "palette",
          pngFrom({ { "IHDR", ihdr(4, 2, 8, 3) }, { "PLTE", { 255, 0, 0, 0, 0, 255 } }, { "tRNS", { 128 } },
                    { "IDAT", deflated(paletteRaw) }, { "IEND", {} } }),
          4, 2 },
        { "4096 pixels wide", pngOf(juce::Image(juce::Image::ARGB, 4096, 1, true)), 4096, 1 },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        auto model = loadWithTexture(c.png, error);
        ASSERT_NE(model, nullptr) << c.what << ": " << error;
        EXPECT_EQ(model->texture.width, c.width) << c.what;
        EXPECT_EQ(model->texture.height, c.height) << c.what;
    }
}

// A header may claim any size; the decoder would allocate for it up front.
TEST(MascotReaderTextures, TexturesPastTheSizeLimitAreRefused)
{
    const auto chunks = chunksOf(fourByFour());
    // Only IHDR changes, while the image data stays 4 x 4, so the error shows the size is checked
    // before decoding.
    for (const auto& [width, height] : { std::pair<uint32_t, uint32_t> { 30000, 30000 }, { 1000000, 1000000 }, { 4097, 1 }, { 1, 4097 },
                                         { 0x7FFFFFFF, 0x7FFFFFFF } })
    {
        auto c = chunks;
        c.front().data = ihdr(width, height);
        juce::String error;
        EXPECT_EQ(loadWithTexture(pngFrom(c), error), nullptr) << width << " x " << height;
        EXPECT_EQ(error, "texture too large") << width << " x " << height;
    }
}

// Channels that share their key accessors share one decoded copy of it:
// 1,500 channels over one accessor hold its keys once.
TEST(MascotReader, ChannelsSharingAnAccessorShareItsKeys)
{
    auto square = makeSkinnedSquare();
    std::vector<float> times, rotations;
    for (int k = 0; k < 2000; ++k)
    {
        // 2000 keys at k/100 seconds, so the last is 19.99. Every rotation is the identity.
        times.push_back((float) k / 100.0f);
        rotations.insert(rotations.end(), { 0.0f, 0.0f, 0.0f, 1.0f });
    }
    const int input = square.glb.addFloats(times, "SCALAR", 1);
    const int output = square.glb.addFloats(rotations, "VEC4", 4);
    juce::Array<juce::var> channels;
    for (int i = 0; i < 1500; ++i)
        channels.add(jsonObject({ { "sampler", 0 }, { "target", jsonObject({ { "node", i % 2 }, { "path", "rotation" } }) } }));
    setMember(square.animation(0), "samplers", jsonArray({ jsonObject({ { "input", input }, { "output", output } }) }));
    setMember(square.animation(0), "channels", channels);

    auto model = loadOrFail(square);
    ASSERT_NE(model, nullptr);
    const auto& clip = model->clips[0];
    ASSERT_EQ(clip.channels.size(), 1500u);
    EXPECT_EQ(clip.end, 19.99f);
    // Counts distinct buffers by their first element's address: 2000 times plus 8000 rotation
    // values make 10000.
    std::set<const float*> stored;
    size_t floatsHeld = 0;
    for (const auto& channel : clip.channels)
    {
        ASSERT_EQ(channel.times.size(), 2000u);
        ASSERT_EQ(channel.values.size(), 8000u);
        for (const float* data : { &channel.times[0], &channel.values[0] })
            if (stored.insert(data).second)
                floatsHeld += data == &channel.times[0] ? channel.times.size() : channel.values.size();
    }
    EXPECT_EQ(stored.size(), 2u) << "one copy of the times and one of the rotations";
    EXPECT_EQ(floatsHeld, 10000u);

    // The shared keys sample as their own copies would.
    auto pose = restPose(*model);
    // Time 5 lies between keys, where the rotations are still the identity, so w must read 1.
    sampleClip(*model, 0, 5.0f, 1.0f, pose);
    EXPECT_EQ(pose[1].rotation[3], 1.0f);
}

// The eyes-closed texture goes through the same check: one the decoder would
// stop at, or one past the size limit, falls back to the model's texture.
TEST(MascotReaderTextures, BrokenBlinkTexturesFallBackToTheModelTexture)
{
    const auto square = makeSkinnedSquare().bytes();
    // A 2 x 2 RGBA PNG; each case below breaks it in one way.
    const auto good = rgbaPng(2, 2);
    auto huge = chunksOf(good);
    // Only the header claims the huge size; the data is still 2 x 2.
    huge.front().data = ihdr(30000, 30000);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        { "cut short", { good.begin(), good.end() - 13 } },
        { "30000 x 30000", pngFrom(huge) },
        { "a row filter past Paeth", rgbaPng(2, 2, { 5 }) },
    };
    for (const auto& [what, png] : cases)
    {
        // A broken blink texture must not stop the model from loading. Its pixels are replaced by
        // the model's own texture.
        MascotAssets assets(square.data(), square.size(), png.data(), png.size());
        ASSERT_NE(assets.model, nullptr) << what;
        EXPECT_EQ(assets.blinkTexture.pixels, assets.model->texture.pixels) << what;
    }
    MascotAssets assets(square.data(), square.size(), good.data(), good.size());
    ASSERT_NE(assets.model, nullptr);
    // A valid blink texture is decoded and kept, so its pixels differ from the model's.
    EXPECT_NE(assets.blinkTexture.pixels, assets.model->texture.pixels) << "a good one is used";
}
