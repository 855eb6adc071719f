/*
 * Reads a binary glTF 2 container into a skinned MascotModel. It walks the chunks for the JSON
 * text and the binary data and parses the JSON under a nesting limit. It then reads the node
 * hierarchy, the first skinned mesh's vertices, indices and skin, the base-colour PNG texture, and
 * the clips named Idle, Listen and Wave. Every JSON number goes through jsonInteger and jsonIndex
 * range checks, and every binary read goes through the bounds checks of bufferViewData and
 * readAccessor. readModel signals any failure by throwing Failure, which loadMascotModel alone
 * catches, giving a null model and a message. Quaternion and matrix helpers are defined alongside.
 */
#include "MascotModel.h"

#include "MascotSkinning.h"

#include "InputSafety.h"
#include "PngCheck.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

namespace
{
constexpr uint32_t glbMagic = 0x46546C67;     // "glTF"
constexpr uint32_t jsonChunkType = 0x4E4F534A; // "JSON"
constexpr uint32_t binChunkType = 0x004E4942;  // "BIN\0"

// JUCE's JSON reader descends once per level of nesting, so deeply nested text
// could exhaust the stack. The members read here nest six levels deep; text
// nesting deeper than this is refused before it is parsed.
constexpr int maxJsonNesting = 64;

// Whole-number JSON members as 64-bit integers. Fractions are truncated toward
// zero; a value that no 64-bit integer can hold reads as the lowest one, which
// every range check below rejects.
int64_t jsonInteger(const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = static_cast<double>(value);
        // The bounds lie just inside the 64-bit range, so the cast never overflows; 3.9 reads as 3
        // and -3.9 as -3.
        if (! std::isfinite(d) || d <= -9.2e18 || d >= 9.2e18)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    // Values other than doubles use juce::var's own 64-bit conversion.
    return static_cast<juce::int64>(value);
}

// A missing member, or an object that is not a JSON object, gives the fallback.
int64_t jsonInteger(const juce::var& object, const char* name, int64_t fallback)
{
    const juce::Identifier id(name);
    if (auto* dynamic = object.getDynamicObject(); dynamic != nullptr && dynamic->hasProperty(id))
        return jsonInteger(dynamic->getProperty(id));
    return fallback;
}

// An index into something of the given size, or -1 when it lies outside.
int jsonIndex(const juce::var& object, const char* name, int64_t fallback, int size)
{
    const int64_t v = jsonInteger(object, name, fallback);
    // For example, index 5 in an array of 3 gives -1, and so does a fallback of -1 when the member
    // is absent.
    return v >= 0 && v < size ? static_cast<int>(v) : -1;
}

// Null when the member is missing or is not an array.
const juce::Array<juce::var>* arrayMember(const juce::var& object, const char* name)
{
    return object.getProperty(juce::Identifier(name), juce::var()).getArray();
}

int arraySize(const juce::Array<juce::var>* array)
{
    return array != nullptr ? array->size() : 0;
}

// Element i of an array member, or a void var when there is none.
juce::var arrayEntry(const juce::var& object, const char* name, int i)
{
    auto* array = arrayMember(object, name);
    if (array == nullptr || i < 0 || i >= array->size())
        return {};
    return array->getReference(i);
}

bool isNumber(const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Reads "count" numbers from an array member of exactly that length.
bool readFloats(const juce::var& object, const char* name, float* out, int count)
{
    // All-or-nothing: every element is checked to be a number before any is written, so `out` is
    // untouched on failure.
    auto* array = arrayMember(object, name);
    if (array == nullptr || array->size() != count)
        return false;
    for (auto& v : *array)
        if (! isNumber(v))
            return false;
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(static_cast<double>(array->getReference(i)));
    return true;
}

uint16_t readU16(const uint8_t* p)
{
    // Little-endian, as the binary chunk stores it.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

float readF32(const uint8_t* p)
{
    // Copies the bits rather than casting pointers, which reads a float from any byte address.
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Truncation toward zero for finite values a 64-bit integer can hold; false for
// every other value (NaN, infinities, huge magnitudes).
bool truncateChecked(float value, int64_t& out)
{
    if (! std::isfinite(value) || value <= -9.2e18f || value >= 9.2e18f)
        return false;
    out = static_cast<int64_t>(value);
    return true;
}

// Carries a fixed message from the throw in readModel to the catch in loadMascotModel.
struct Failure
{
    const char* message;
};

// The animations' key accessors, each read once however many channels share
// it (a file can point any number of channels at one large accessor), keyed
// by accessor index and expected components; floats is null when the
// accessor cannot be read.
class KeyAccessors
{
public:
    // The floats are shared by every channel that uses the accessor; `finite` is worked out once
    // when they are read.
    struct Keys
    {
        std::shared_ptr<const std::vector<float>> floats;
        bool finite = true;
    };

    explicit KeyAccessors(const GlbDocument& d) : document(d) {}

    const Keys& get(int accessor, int components)
    {
        // Keyed by accessor and component count, so one accessor asked for with two counts is read
        // twice. A failed read stays stored with null floats and is not retried.
        const auto [entry, added] = read.try_emplace({ accessor, components });
        if (added)
        {
            std::vector<float> floats;
            if (readAccessor(document, accessor, components, floats))
            {
                for (float f : floats)
                    entry->second.finite = entry->second.finite && std::isfinite(f);
                entry->second.floats = std::make_shared<const std::vector<float>>(std::move(floats));
            }
        }
        // std::map keeps references valid across later insertions, so a caller may hold the times
        // while the values are looked up.
        return entry->second;
    }

private:
    const GlbDocument& document;
    std::map<std::pair<int, int>, Keys> read;
};

// Fills the three clip slots by animation name and ignores any other name; a clip's start begins
// at the largest float and its end at 0, so the first channel's key times replace them.
void readAnimations(const GlbDocument& document, MascotModel& model)
{
    auto* animations = arrayMember(document.json, "animations");
    if (animations == nullptr)
        return;
    KeyAccessors keyAccessors(document);

    const char* const clipNames[3] = { "Idle", "Listen", "Wave" };
    const int nodeCount = static_cast<int>(model.nodes.size());

    for (auto& animation : *animations)
    {
        const auto name = animation.getProperty("name", juce::var()).toString();
        int c = -1;
        for (int i = 0; i < 3; ++i)
            if (name == clipNames[i])
                c = i;
        if (c < 0)
            continue;

        auto& clip = model.clips[c];
        clip.start = std::numeric_limits<float>::max();
        clip.end = 0.0f;

        if (auto* channels = arrayMember(animation, "channels"))
        {
            auto* samplers = arrayMember(animation, "samplers");
            for (auto& channel : *channels)
            {
                // A channel without "sampler" uses sampler 0, and an animation without samplers
                // gives a size of 0, so every channel is skipped.
                const int samplerIndex = jsonIndex(channel, "sampler", 0, arraySize(samplers));
                if (samplerIndex < 0)
                    continue;
                const auto& sampler = samplers->getReference(samplerIndex);
                const auto target = channel.getProperty("target", juce::var());
                const auto path = target.getProperty("path", juce::var()).toString();
                const int node = jsonIndex(target, "node", -1, nodeCount);

                AnimationChannel out;
                int components = 0;
                // Paths map to 0, 1 and 2 with 3, 4 and 3 components; any other path leaves
                // components at 0 and the channel is skipped.
                if (path == "translation")
                    out.path = 0, components = 3;
                else if (path == "rotation")
                    out.path = 1, components = 4;
                else if (path == "scale")
                    out.path = 2, components = 3;
                if (components == 0 || node < 0)
                    continue;
                out.node = node;
                // Only "STEP" selects step keys; a missing or other interpolation counts as
                // linear.
                out.step = sampler.getProperty("interpolation", "LINEAR").toString() == "STEP";

                // Bounded only by int range here; readAccessor fails for an index past the
                // accessors array.
                const int input = jsonIndex(sampler, "input", -1, std::numeric_limits<int>::max());
                const int output = jsonIndex(sampler, "output", -1, std::numeric_limits<int>::max());
                const auto& times = keyAccessors.get(input, 1);
                const auto& values = keyAccessors.get(output, components);
                // Values must hold one key's components per time: 10 rotation times need 40
                // values, so outputs with three entries per key are refused.
                if (times.floats == nullptr || values.floats == nullptr
                    || values.floats->size() != times.floats->size() * static_cast<size_t>(components))
                    continue;

                // Key times that are not finite would leave the clip without a
                // usable length: such a channel is left out like any bad one.
                if (! times.finite)
                    continue;
                out.times = KeyFloats(times.floats);
                out.values = KeyFloats(values.floats);

                // The times hold at least one key, since readAccessor refuses a count below 1.
                clip.start = std::min(clip.start, out.times.front());
                clip.end = std::max(clip.end, out.times.back());
                clip.channels.push_back(std::move(out));
            }
        }
        // A clip is valid only when at least one channel survived the checks.
        clip.valid = ! clip.channels.empty();
    }
}

std::unique_ptr<MascotModel> readModel(const uint8_t* bytes, size_t size)
{
    // Header: magic, version, total length (not used). Anything shorter than the
    // twelve header bytes is not a container.
    if (bytes == nullptr || size < 12 || readU32(bytes) != glbMagic || readU32(bytes + 4) != 2)
        throw Failure { "not a glTF 2 binary" };

    // The last JSON chunk and the last binary chunk count. The JSON text is
    // parsed once the walk has found both, which gives the same outcome as
    // parsing every JSON chunk on the way.
    GlbDocument document;
    const uint8_t* jsonText = nullptr;
    uint64_t jsonLength = 0;
    // offset never exceeds size (see the break below) and size is at least 12, so the subtraction
    // cannot wrap.
    for (uint64_t offset = 12; size - offset >= 8;)
    {
        // The 32-bit length is widened, so dataStart plus length cannot wrap.
        const uint64_t length = readU32(bytes + offset);
        const uint32_t type = readU32(bytes + offset + 4);
        const uint64_t dataStart = offset + 8;
        // A chunk running past the end stops the walk; chunks found before it still count.
        if (dataStart + length > size)
            break;
        if (type == jsonChunkType)
        {
            jsonText = bytes + dataStart;
            jsonLength = length;
        }
        else if (type == binChunkType)
        {
            document.binData = bytes + dataStart;
            document.binSize = static_cast<size_t>(length);
        }
        // The next chunk starts on a 4-byte boundary: data from 20 with length 5 ends at 25, and
        // the next chunk begins at 28.
        offset = (dataStart + length + 3) & ~uint64_t { 3 };
        if (offset > size)
            break;
    }
    // juce::String::fromUTF8 takes an int length, which the upper bound keeps within range.
    if (jsonText != nullptr && document.binData != nullptr && jsonLength > 0
        && jsonLength <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
    {
        const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(jsonText), static_cast<int>(jsonLength));
        if (jsonNestsWithin(text, maxJsonNesting))
            document.json = juce::JSON::parse(text);
    }

    // JUCE counts arrays as objects too: only a JSON object has a DynamicObject.
    if (document.json.getDynamicObject() == nullptr || document.binData == nullptr)
        throw Failure { "missing JSON or binary chunk" };

    const auto& json = document.json;
    auto model = std::make_unique<MascotModel>();

    // Nodes and their hierarchy.
    auto* nodes = arrayMember(json, "nodes");
    // A missing "nodes" member gives no nodes, so the mesh search below fails.
    const int nodeCount = arraySize(nodes);
    model->nodes.resize(static_cast<size_t>(nodeCount));
    for (int i = 0; i < nodeCount; ++i)
    {
        const auto& node = nodes->getReference(i);
        model->nodes[(size_t) i].name = node.getProperty("name", juce::var()).toString();
        model->nodes[(size_t) i].transform = readNodeTransform(node);
    }
    // A node listed as a child by several parents keeps the last one's index.
    for (int i = 0; i < nodeCount; ++i)
        if (auto* children = arrayMember(nodes->getReference(i), "children"))
            for (auto& child : *children)
                if (const int64_t c = jsonInteger(child); c >= 0 && c < nodeCount)
                    model->nodes[(size_t) c].parent = i;
    // Each node without a parent starts a subtree walk through appendNodeSubtree.
    for (int i = 0; i < nodeCount; ++i)
        if (model->nodes[(size_t) i].parent < 0)
            appendNodeSubtree(i, *model);

    // The first node with a mesh and a skin.
    int64_t meshIndex = -1, skinIndex = -1;
    // The search stops at the first node with both members and a non-negative mesh; a bad skin
    // index there fails the load instead of moving on to another node.
    for (int i = 0; i < nodeCount; ++i)
    {
        const auto& node = nodes->getReference(i);
        auto* object = node.getDynamicObject();
        if (object == nullptr || ! object->hasProperty("mesh") || ! object->hasProperty("skin"))
            continue;
        const int64_t m = jsonInteger(object->getProperty("mesh"));
        if (m < 0)
            continue;
        meshIndex = m;
        skinIndex = jsonInteger(object->getProperty("skin"));
        break;
    }
    auto* meshes = arrayMember(json, "meshes");
    auto* skins = arrayMember(json, "skins");
    if (meshIndex < 0 || meshIndex >= arraySize(meshes) || skinIndex < 0 || skinIndex >= arraySize(skins))
        throw Failure { "no skinned mesh" };
    const auto& mesh = meshes->getReference((int) meshIndex);
    const auto& skin = skins->getReference((int) skinIndex);

    // The first primitive's attributes.
    const auto primitive = arrayEntry(mesh, "primitives", 0);
    // Only the mesh's first primitive is read.
    const auto attributes = primitive.getProperty("attributes", juce::var());
    if (primitive.isVoid() || attributes.isVoid())
        throw Failure { "unreadable mesh attributes" };
    // Lets jsonIndex take any non-negative int, leaving readAccessor to check it against the
    // accessors actually present.
    constexpr int anyIndex = std::numeric_limits<int>::max();
    std::vector<float> positions, uvs, jointValues, weights, indexValues;
    // Each attribute must have the expected type (VEC3, VEC2, VEC4, VEC4 and SCALAR), so an
    // accessor of another type fails the load.
    if (! readAccessor(document, jsonIndex(attributes, "POSITION", -1, anyIndex), 3, positions)
        || ! readAccessor(document, jsonIndex(attributes, "TEXCOORD_0", -1, anyIndex), 2, uvs)
        || ! readAccessor(document, jsonIndex(attributes, "JOINTS_0", -1, anyIndex), 4, jointValues)
        || ! readAccessor(document, jsonIndex(attributes, "WEIGHTS_0", -1, anyIndex), 4, weights)
        || ! readAccessor(document, jsonIndex(primitive, "indices", -1, anyIndex), 1, indexValues))
        throw Failure { "unreadable mesh attributes" };

    // For 100 vertices there must be 200 UV, 400 joint and 400 weight values, and the indices must
    // form whole triangles.
    const size_t vertexCount = positions.size() / 3;
    if (uvs.size() != 2 * vertexCount || jointValues.size() != 4 * vertexCount || weights.size() != 4 * vertexCount
        || indexValues.size() % 3 != 0)
        throw Failure { "mesh attributes disagree in length" };

    // Vertices. A joint value keeps the low 8 bits of its integer part; one that
    // has no integer part to keep is remembered and fails the joint check below.
    bool unusableJointValue = false;
    model->vertices.resize(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
    {
        auto& vertex = model->vertices[v];
        for (int k = 0; k < 3; ++k)
        {
            vertex.position[k] = positions[3 * v + (size_t) k];
            // Every pose, bound and drawn corner derives from the positions.
            if (! std::isfinite(vertex.position[k]))
                throw Failure { "vertex position not finite" };
        }
        for (int k = 0; k < 2; ++k)
            vertex.uv[k] = uvs[2 * v + (size_t) k];
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            int64_t joint = 0;
            if (! truncateChecked(jointValues[4 * v + (size_t) k], joint))
                unusableJointValue = true;
            // For example, 257.7 truncates to 257 and keeps joint 1.
            vertex.joints[k] = static_cast<uint8_t>(static_cast<uint64_t>(joint) & 0xFF);
            vertex.weights[k] = weights[4 * v + (size_t) k];
            sum += vertex.weights[k];
        }
        // Weights are scaled to sum to 1, so 0.2, 0.2, 0, 0 becomes 0.5, 0.5, 0, 0; all-zero
        // weights are left as they are.
        if (sum > 0.0f)
            for (float& w : vertex.weights)
                w /= sum;
    }

    // Indices keep the low 32 bits of their integer part.
    model->indices.reserve(indexValues.size());
    for (float value : indexValues)
    {
        int64_t index = 0;
        if (! truncateChecked(value, index))
            throw Failure { "index out of range" };
        // A negative index wraps here, so -1 becomes 4294967295 and is refused by the vertex count
        // check.
        const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(index));
        if (low >= vertexCount)
            throw Failure { "index out of range" };
        model->indices.push_back(low);
    }

    markOpenSurfaces(*model);

    // Skin.
    std::vector<int64_t> jointNodes;
    if (auto* jointArray = arrayMember(skin, "joints"))
        for (auto& j : *jointArray)
            jointNodes.push_back(jsonInteger(j));
    std::vector<float> inverseBind;
    // Exactly one 16-float matrix per listed joint, and at least one joint.
    if (jointNodes.empty()
        || ! readAccessor(document, jsonIndex(skin, "inverseBindMatrices", -1, anyIndex), 16, inverseBind)
        || inverseBind.size() != 16 * jointNodes.size())
        throw Failure { "unreadable skin" };
    for (size_t k = 0; k < jointNodes.size(); ++k)
    {
        // Joints and their matrices are appended in the skin's order, which is the order the
        // vertices' joint numbers refer to.
        if (jointNodes[k] < 0 || jointNodes[k] >= nodeCount)
            throw Failure { "joint out of range" };
        model->joints.push_back(static_cast<int>(jointNodes[k]));
        Matrix4 m;
        std::memcpy(m.m, inverseBind.data() + 16 * k, sizeof m.m);
        model->inverseBind.push_back(m);
    }

    // Checked only now because the joint count is known only after the skin is read.
    if (unusableJointValue)
        throw Failure { "vertex joint out of range" };
    for (auto& vertex : model->vertices)
        for (uint8_t j : vertex.joints)
            if (j >= model->joints.size())
                throw Failure { "vertex joint out of range" };
    prepareSkinning(*model);

    // The material's base-colour image, stored in a buffer view.
    const auto material = arrayEntry(json, "materials", (int) jsonIndex(primitive, "material", 0, anyIndex));
    // A primitive without "material" uses material 0; with no materials array the material is void
    // and the texture index becomes -1.
    const auto colourTexture = material.getProperty("pbrMetallicRoughness", juce::var()).getProperty("baseColorTexture", juce::var());
    // The texture index defaults to 0 when the member is absent.
    const int textureIndex = material.isVoid() ? -1 : jsonIndex(colourTexture, "index", 0, anyIndex);
    const auto texture = arrayEntry(json, "textures", textureIndex);
    const auto image = texture.isVoid() ? juce::var() : arrayEntry(json, "images", jsonIndex(texture, "source", 0, anyIndex));
    if (! image.isVoid())
    {
        int64_t length = 0, stride = 0;
        const int view = jsonIndex(image, "bufferView", -1, anyIndex);
        // Views shorter than five bytes are skipped and leave the texture empty.
        if (auto* data = document.bufferViewData(view, length, stride); data != nullptr && length >= 5)
        {
            // Only a PNG the decoder will read without error is decoded (see PngCheck).
            const auto check = checkPng(data, static_cast<size_t>(length), maxTextureSide);
            // An oversized image fails the load with its own message; other rejected data leaves
            // the texture empty, which fails the check below.
            if (check == PngCheck::tooLarge)
                throw Failure { "texture too large" };
            if (check == PngCheck::wellFormed)
                model->texture = imageToTexture(juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(length)));
        }
    }
    // A model is only accepted with a texture of at least one pixel.
    if (model->texture.width < 1 || model->texture.height < 1)
        throw Failure { "unreadable texture" };

    readAnimations(document, *model);
    return model;
}
} // namespace

// Little-endian whatever the host's byte order.
uint32_t readU32(const void* address)
{
    const auto* p = static_cast<const uint8_t*>(address);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
         | (static_cast<uint32_t>(p[3]) << 24);
}

// The output lengths are written only on success; a missing view or one outside the binary chunk
// gives null.
const uint8_t* GlbDocument::bufferViewData(int viewIndex, int64_t& byteLength, int64_t& byteStride) const
{
    const auto view = arrayEntry(json, "bufferViews", viewIndex);
    if (view.isVoid())
        return nullptr;
    const int64_t offset = jsonInteger(view, "byteOffset", 0);
    const int64_t length = jsonInteger(view, "byteLength", 0);
    const int64_t stride = jsonInteger(view, "byteStride", 0);
    // Every bound is checked on non-negative 64-bit values, so no sum can wrap.
    if (offset < 0 || length < 0 || stride < 0 || static_cast<uint64_t>(offset) > binSize
        || static_cast<uint64_t>(length) > binSize - static_cast<uint64_t>(offset))
        return nullptr;
    byteLength = length;
    byteStride = stride;
    return binData + offset;
}

// An expectedComponents of 0 accepts any of the listed types.
bool readAccessor(const GlbDocument& document, int accessorIndex, int expectedComponents, std::vector<float>& out)
{
    const auto accessor = arrayEntry(document.json, "accessors", accessorIndex);
    if (accessor.isVoid())
        return false;

    const auto type = accessor.getProperty("type", juce::var()).toString();
    int components = 0;
    if (type == "SCALAR")
        components = 1;
    else if (type == "VEC2")
        components = 2;
    else if (type == "VEC3")
        components = 3;
    else if (type == "VEC4")
        components = 4;
    else if (type == "MAT4")
        components = 16;
    if (components == 0 || (expectedComponents != 0 && expectedComponents != components))
        return false;

    const int64_t count = jsonInteger(accessor, "count", 0);
    if (count <= 0)
        return false;

    const int64_t componentType = jsonInteger(accessor, "componentType", 0);
    // Component size by code: 5125 and 5126 take four bytes, 5122 and 5123 two, and any other code
    // one.
    const int64_t componentSize = (componentType == 5125 || componentType == 5126) ? 4
                                : (componentType == 5122 || componentType == 5123) ? 2
                                                                                   : 1;

    int64_t viewLength = 0, viewStride = 0;
    const int viewIndex = jsonIndex(accessor, "bufferView", -1, std::numeric_limits<int>::max());
    const uint8_t* view = document.bufferViewData(viewIndex, viewLength, viewStride);
    if (view == nullptr)
        return false;

    const int64_t offset = jsonInteger(accessor, "byteOffset", 0);
    if (offset < 0)
        return false;
    const int64_t elementSize = components * componentSize;
    // A view without a stride is tightly packed: three 4-byte components give a stride of 12.
    const int64_t stride = viewStride >= 1 ? viewStride : elementSize;

    // offset + (count - 1) * stride + elementSize <= viewLength, without overflow:
    // all terms are non-negative and the view length is below 2^63.
    const auto end = static_cast<unsigned __int128>(offset)
                   + static_cast<unsigned __int128>(count - 1) * static_cast<unsigned __int128>(stride)
                   + static_cast<unsigned __int128>(elementSize);
    // For example, offset 0, count 10, stride 12 and element size 12 end at byte 120, which must
    // not exceed the view length.
    if (end > static_cast<unsigned __int128>(viewLength))
        return false;

    // Only four codes are read; 5122 and unknown codes are refused here after the bounds check.
    if (componentType != 5121 && componentType != 5123 && componentType != 5125 && componentType != 5126)
        return false;
    // Normalisation applies only to the one- and two-byte codes; 5125 is read as a plain integer
    // and 5126 as a float.
    const bool normalized = static_cast<bool>(accessor.getProperty("normalized", false));

    out.resize(static_cast<size_t>(count) * static_cast<size_t>(components));
    for (int64_t e = 0; e < count; ++e)
    {
        // Stays within the view, by the bound checked above.
        const uint8_t* element = view + offset + e * stride;
        for (int c = 0; c < components; ++c)
        {
            const uint8_t* p = element + c * componentSize;
            float value = 0.0f;
            switch (componentType)
            {
                case 5121: value = normalized ? static_cast<float>(*p) / 255.0f : static_cast<float>(*p); break;
                case 5123: value = normalized ? static_cast<float>(readU16(p)) / 65535.0f : static_cast<float>(readU16(p)); break;
                case 5125: value = static_cast<float>(readU32(p)); break;
                default: value = readF32(p); break;
            }
            out[static_cast<size_t>(e * components + c)] = value;
        }
    }
    return true;
}

// Each of the three members is read on its own; a missing or malformed one keeps NodeTransform's
// default.
NodeTransform readNodeTransform(const juce::var& node)
{
    NodeTransform t;
    NodeTransform read;
    if (readFloats(node, "translation", read.translation, 3))
        std::memcpy(t.translation, read.translation, sizeof t.translation);
    if (readFloats(node, "rotation", read.rotation, 4))
        std::memcpy(t.rotation, read.rotation, sizeof t.rotation);
    if (readFloats(node, "scale", read.scale, 3))
        std::memcpy(t.scale, read.scale, sizeof t.scale);
    return t;
}

// A null image gives a default texture; otherwise pixels are stored unpremultiplied in native
// ARGB, row by row at x + y * width.
MascotTexture imageToTexture(const juce::Image& image)
{
    MascotTexture texture;
    if (image.isNull())
        return texture;
    const auto argb = image.convertedToFormat(juce::Image::ARGB);
    texture.width = argb.getWidth();
    texture.height = argb.getHeight();
    texture.pixels.resize(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height));
    const juce::Image::BitmapData bitmap(argb, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < texture.height; ++y)
        for (int x = 0; x < texture.width; ++x)
        {
            const auto* pixel = reinterpret_cast<const juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
            texture.pixels[static_cast<size_t>(x + y * texture.width)] = pixel->getUnpremultiplied().getNativeARGB();
        }
    return texture;
}

// Negating b when the dot product is negative takes the shorter way round, as q and -q are the
// same rotation. For a = (0, 0, 0, 1), b = (0, 0, 0, -1) and t = 0.5, the result is a again. A
// zero or NaN length gives the identity.
std::array<float, 4> nlerpQuaternion(const float* a, const float* b, float t)
{
    const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const float sign = dot < 0.0f ? -1.0f : 1.0f;
    std::array<float, 4> q;
    for (int i = 0; i < 4; ++i)
        q[(size_t) i] = a[i] + (sign * b[i] - a[i]) * t;
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (! (length > 0.0f))
        return { 0.0f, 0.0f, 0.0f, 1.0f };
    for (float& c : q)
        c /= length;
    return q;
}

// Components are (x, y, z, w) with w last; the result applies b first, then a.
std::array<float, 4> multiplyQuaternions(const float* a, const float* b)
{
    const float ax = a[0], ay = a[1], az = a[2], aw = a[3];
    const float bx = b[0], by = b[1], bz = b[2], bw = b[3];
    return { aw * bx + ax * bw + ay * bz - az * by,
             aw * by - ax * bz + ay * bw + az * bx,
             aw * bz + ax * by - ay * bx + az * bw,
             aw * bw - ax * bx - ay * by - az * bz };
}

Matrix4 multiplyMatrices(const Matrix4& a, const Matrix4& b)
{
    // Column k of the product sums a's columns weighted by b's column k, four
    // rows at once; each row's sum starts at 0 and adds its terms in order.
    typedef float Floats4 __attribute__((vector_size(16)));
    // Reads a's 16 floats as four columns of four.
    Floats4 columns[4];
    std::memcpy(columns, a.m, sizeof(columns));
    Matrix4 r;
    for (int k = 0; k < 4; ++k)
    {
        Floats4 sum {};
        for (int j = 0; j < 4; ++j)
        {
            const float f = b.m[4 * k + j];
            sum = sum + columns[j] * Floats4 { f, f, f, f };
        }
        std::memcpy(r.m + 4 * k, &sum, sizeof(sum));
    }
    return r;
}

// Only Failure is caught; `error` is written only when loading fails.
std::unique_ptr<MascotModel> loadMascotModel(const void* bytes, size_t size, juce::String& error)
{
    try
    {
        return readModel(static_cast<const uint8_t*>(bytes), size);
    }
    catch (const Failure& failure)
    {
        error = failure.message;
        return nullptr;
    }
}
