#pragma once
// The mascot's in-memory model and its reader: one skinned triangle mesh with
// one base-colour texture and three named animation clips, read from the
// embedded binary glTF 2.0 container. Also the small quaternion and matrix
// helpers and the image-to-texture conversion the other mascot code shares.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

// 4 x 4 float matrix, column-major (elements 12, 13, 14 hold the translation),
// applied to column vectors.
struct Matrix4
{
    float m[16] {};
};

// A node's transform relative to its parent; the rotation is a unit quaternion
// stored x, y, z, w.
struct NodeTransform
{
    float translation[3] { 0.0f, 0.0f, 0.0f };
    float rotation[4] { 0.0f, 0.0f, 0.0f, 1.0f };
    float scale[3] { 1.0f, 1.0f, 1.0f };
};

struct ModelVertex
{
    float position[3] {};
    float uv[2] {};
    uint8_t joints[4] {}; // indices into MascotModel::joints, not node indices
    float weights[4] {};
};

struct ModelNode
{
    juce::String name;
    int parent = -1;
    NodeTransform transform;
};

// The key times or values of a channel: floats that never change once read.
// Channels that read the same accessor share one copy of them.
class KeyFloats
{
public:
    KeyFloats() = default;
    KeyFloats(std::vector<float> floats) : shared(std::make_shared<const std::vector<float>>(std::move(floats))) {}
    KeyFloats(std::initializer_list<float> floats) : KeyFloats(std::vector<float>(floats)) {}
    explicit KeyFloats(std::shared_ptr<const std::vector<float>> floats) : shared(std::move(floats)) {}

    size_t size() const noexcept { return shared != nullptr ? shared->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    const float& operator[](size_t i) const noexcept { return (*shared)[i]; }
    const float& front() const noexcept { return shared->front(); }
    const float& back() const noexcept { return shared->back(); }
    const float* begin() const noexcept { return shared != nullptr ? shared->data() : nullptr; }
    const float* end() const noexcept { return begin() + size(); }

private:
    std::shared_ptr<const std::vector<float>> shared;
};

struct AnimationChannel
{
    int node = 0;
    int path = 0; // 0 translation, 1 rotation, 2 scale
    bool step = false;
    KeyFloats times;
    KeyFloats values; // 3 floats per key (translation, scale) or 4 (rotation, x y z w)
};

struct AnimationClip
{
    bool valid = false;
    float start = 0.0f;
    float end = 0.0f;
    std::vector<AnimationChannel> channels;
};

// Pixels are 0xAARRGGBB, not premultiplied, row by row from the top.
struct MascotTexture
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// The skinning inputs of a model's vertices, packed by prepareSkinning so the
// skinning loop reads less than half of what whole vertices hold: per vertex
// its position and the first weight above 0, then only the influences whose
// weights are above 0, in vertex and influence order.
struct PackedInfluences
{
    std::vector<float> positionsAndFirstWeight; // x, y, z, first weight above 0 (0 when none) per vertex
    std::vector<uint8_t> counts;                // influences with weight above 0 per vertex
    std::vector<uint8_t> joints;                // their joints, vertex after vertex
    std::vector<float> laterWeights;            // the weights of all but each vertex's first
};

struct MascotModel
{
    std::vector<ModelVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<bool> openTriangles;
    std::vector<ModelNode> nodes;
    std::vector<int> nodeOrder;
    std::vector<int> joints;
    std::vector<Matrix4> inverseBind;
    AnimationClip clips[3]; // 0 "Idle", 1 "Listen", 2 "Wave"
    MascotTexture texture;
    std::vector<Matrix4> nodeMatrices;  // skinning scratch: global matrix per node
    std::vector<Matrix4> jointMatrices; // skinning scratch: skinning matrix per joint
    PackedInfluences packedInfluences;  // from vertices, when prepared (see prepareSkinning)
};

// The parts of a binary container that exist only while it is read. binData
// points into the caller's bytes; nothing is copied.
struct GlbDocument
{
    juce::var json;
    const uint8_t* binData = nullptr;
    size_t binSize = 0;

    // The first byte of a buffer view inside the binary chunk with the view's
    // byte length and stride, or null when the view does not exist or does
    // not fit inside the chunk.
    const uint8_t* bufferViewData(int viewIndex, int64_t& byteLength, int64_t& byteStride) const;
};

// Reads the model. On failure returns null and replaces error with a short
// message; on success error is left as it was.
std::unique_ptr<MascotModel> loadMascotModel(const void* bytes, size_t size, juce::String& error);

// The little-endian 32-bit value at the given address.
uint32_t readU32(const void* address);

// Fills out with count x components floats of an accessor. expectedComponents 0
// accepts any element type. False when the accessor cannot be read.
bool readAccessor(const GlbDocument& document, int accessorIndex, int expectedComponents, std::vector<float>& out);

NodeTransform readNodeTransform(const juce::var& node);

// Unpremultiplied ARGB words of an image; the empty texture for a null image.
MascotTexture imageToTexture(const juce::Image& image);

// Quaternions are x, y, z, w.
std::array<float, 4> nlerpQuaternion(const float* a, const float* b, float t);
std::array<float, 4> multiplyQuaternions(const float* a, const float* b);
Matrix4 multiplyMatrices(const Matrix4& a, const Matrix4& b);
