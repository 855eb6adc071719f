/*
 * Serialisation runs in one direction: addView appends bytes to bin after zero padding and records
 * a bufferView, addAccessor and addFloats put an accessor over that view, and bytes() writes the
 * JSON text and bin into a fresh container on each call. Indices returned by append, addView and
 * addAccessor are what other JSON members refer to. A JSON edit made after bytes() shows only in
 * the next bytes() call. SkinnedSquare keeps the accessor and view indices that makeSkinnedSquare
 * produced, so a test can find the piece it wants to change. The free helpers read and write
 * members of the same shared var tree.
 */
#pragma once
// Builds small binary glTF files for reader tests: a JSON document held as a
// JUCE var tree that tests change freely, a binary chunk, and the container
// around them. makeSkinnedSquare() gives a complete model the mascot reader
// accepts; a test mutates one thing and checks the outcome.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

// Each pair becomes a property of a new DynamicObject, and the returned var holds that object by
// reference count. If a name appears twice, setProperty overwrites it, so the later value wins.
inline juce::var jsonObject(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    for (auto& [name, value] : members)
        object->setProperty(name, value);
    return juce::var(object);
}

// Copies the items into a juce::Array held by the returned var, in the given order.
inline juce::var jsonArray(std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> array;
    for (auto& item : items)
        array.add(item);
    return juce::var(array);
}

// Member access that follows the var tree by reference: changes land in the document.
inline juce::var member(const juce::var& object, const char* name)
{
    // A missing name, or an object that is not an object, gives a void var. Chained calls such as
    // member(member(...)) then stay void rather than throwing.
    return object.getProperty(name, juce::var());
}

inline juce::var entry(const juce::var& object, const char* name, int index)
{
    // Expects the member to be an array that holds index. The element comes back as a var that
    // shares its DynamicObject, so setMember and removeMember on the result edit the document
    // itself.
    return member(object, name).getArray()->getReference(index);
}

inline void setMember(const juce::var& object, const char* name, const juce::var& value)
{
    // The target must hold a DynamicObject, which is every var made by jsonObject or reached
    // through member and entry.
    object.getDynamicObject()->setProperty(name, value);
}

inline void removeMember(const juce::var& object, const char* name)
{
    // Lets a row drop a member the reader needs, to check either its default or its error message.
    object.getDynamicObject()->removeProperty(name);
}

struct GlbBuilder
{
    // Starts as an empty object; list() adds the top-level arrays on first use.
    juce::var json = jsonObject({});
    // The single binary buffer, referred to as buffer 0 by every view; byteOffset values are
    // positions in it.
    std::vector<uint8_t> bin;

    // Creates the named top-level array when it is absent or holds something else, then returns it
    // from the document.
    juce::var list(const char* name)
    {
        if (! member(json, name).isArray())
            setMember(json, name, juce::Array<juce::var>());
        return member(json, name);
    }

    // The item added through the returned var is the one that later entry() calls read back, so
    // the array is shared rather than copied. The result is the new item's index, which glTF
    // members use as a reference; the first "nodes" append returns 0.
    int append(const char* name, const juce::var& item)
    {
        auto array = list(name);
        array.getArray()->add(item);
        return array.getArray()->size() - 1;
    }

    // A buffer view over new bytes, aligned to 4 in the binary chunk.
    int addView(const void* data, size_t size, int stride = 0)
    {
        // Pads with zero bytes to the next multiple of 4. For example, a bin of 50 bytes gets two
        // zeros, and the new view starts at 52.
        while (bin.size() % 4 != 0)
            bin.push_back(0);
        // byteOffset is taken after padding, so it points at the first copied byte; byteLength is
        // the unpadded size.
        auto view = jsonObject({ { "buffer", 0 }, { "byteOffset", (int) bin.size() }, { "byteLength", (int) size } });
        // byteStride is written only for a positive stride, so tightly packed views carry no
        // stride member.
        if (stride > 0)
            setMember(view, "byteStride", stride);
        const auto* bytes = static_cast<const uint8_t*>(data);
        bin.insert(bin.end(), bytes, bytes + size);
        return append("bufferViews", view);
    }

    // An accessor over new, tightly packed values of one component type.
    template <typename T>
    int addAccessor(const std::vector<T>& values, int componentType, const char* type, int components)
    {
        // The view gets values.size() * sizeof(T) bytes, and count is whole elements. Twelve
        // floats with 3 components give count 4 of VEC3.
        const int view = addView(values.data(), values.size() * sizeof(T));
        return append("accessors", jsonObject({ { "bufferView", view },
                                                { "componentType", componentType },
                                                { "count", (int) (values.size() / (size_t) components) },
                                                { "type", type } }));
    }

    int addFloats(const std::vector<float>& values, const char* type, int components)
    {
        // 5126 is the glTF component type for 32-bit floats.
        return addAccessor(values, 5126, type, components);
    }

    std::vector<uint8_t> jsonChunkText() const
    {
        // The second argument asks JUCE for single-line JSON. The spaces added below pad the text
        // to a multiple of 4, as the glTF JSON chunk expects.
        const auto text = juce::JSON::toString(json, true).toStdString();
        std::vector<uint8_t> bytes(text.begin(), text.end());
        while (bytes.size() % 4 != 0)
            bytes.push_back(' ');
        return bytes;
    }

    static void putU32(std::vector<uint8_t>& out, uint32_t v)
    {
        // Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    // data is taken by value, so the zero padding never touches the caller's vector. The length
    // word written is the padded length.
    static void putChunk(std::vector<uint8_t>& out, uint32_t type, std::vector<uint8_t> data)
    {
        while (data.size() % 4 != 0)
            data.push_back(0);
        putU32(out, (uint32_t) data.size());
        putU32(out, type);
        out.insert(out.end(), data.begin(), data.end());
    }

    // Chunk type words that the reader matches; container() accepts any other value, which the
    // chunk-walk test uses for unknown chunks.
    static constexpr uint32_t jsonType = 0x4E4F534A;
    static constexpr uint32_t binType = 0x004E4942;

    // Header, then the given chunks; the total length is filled in.
    static std::vector<uint8_t> container(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks)
    {
        // The 12-byte header is the magic word, version 2 and a length placeholder. The reader
        // refuses a file when the first or second word differs.
        std::vector<uint8_t> out;
        putU32(out, 0x46546C67);
        putU32(out, 2);
        putU32(out, 0);
        // Chunks are written in the order given; nothing here sorts them or checks for duplicates,
        // so tests can build unusual layouts.
        for (auto& [type, data] : chunks)
            putChunk(out, type, data);
        // The total includes the header and the padded chunks. It overwrites the placeholder at
        // offset 8.
        const auto total = (uint32_t) out.size();
        std::memcpy(out.data() + 8, &total, 4);
        return out;
    }

    std::vector<uint8_t> bytes() const
    {
        // The JSON chunk first, then the binary chunk. It is rebuilt from json and bin on each
        // call.
        return container({ { jsonType, jsonChunkText() }, { binType, bin } });
    }
};

// Encodes the image with JUCE's PNG writer and returns the bytes, which tests place into a view.
inline std::vector<uint8_t> pngOf(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return { data, data + out.getDataSize() };
}

// A square of four vertices (two triangles) skinned to two joints, "root" and
// its child "head"; a 2 x 2 texture; an "Idle" clip that turns "head".
struct SkinnedSquare
{
    // Owns the builder; the index fields below point into its accessors and bufferViews.
    GlbBuilder glb;
    // Accessor indices, each -1 until makeSkinnedSquare assigns it.
    int positions = -1, uvs = -1, joints = -1, weights = -1, indices = -1, inverseBind = -1;
    // times and rotations are accessor indices; imageView is a bufferView index, not an accessor.
    int times = -1, rotations = -1, imageView = -1;

    // ARGB words for the texels at (0,0), (1,0), (0,1), (1,1). Only the last one is not fully
    // opaque.
    static constexpr uint32_t texels[4] = { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF };

    // Shortcuts into the document that return shared vars, so a mutation through them changes what
    // bytes() writes next.
    juce::var primitive() const { return entry(entry(glb.json, "meshes", 0), "primitives", 0); }
    juce::var attributes() const { return member(primitive(), "attributes"); }
    juce::var accessor(int i) const { return entry(glb.json, "accessors", i); }
    juce::var view(int i) const { return entry(glb.json, "bufferViews", i); }
    juce::var node(int i) const { return entry(glb.json, "nodes", i); }
    juce::var skin() const { return entry(glb.json, "skins", 0); }
    juce::var animation(int i) const { return entry(glb.json, "animations", i); }

    // Serialises the current state, including every edit made so far.
    std::vector<uint8_t> bytes() const { return glb.bytes(); }
};

inline SkinnedSquare makeSkinnedSquare()
{
    // Nodes come before the views because nothing in them depends on buffer data. Each later
    // append uses the indices returned before it.
    SkinnedSquare s;
    auto& g = s.glb;
    setMember(g.json, "asset", jsonObject({ { "version", "2.0" } }));

    // Node 0 is the only root and lists node 1 as its child.
    g.append("nodes", jsonObject({ { "name", "root" }, { "children", jsonArray({ 1 }) } }));
    g.append("nodes", jsonObject({ { "name", "head" }, { "translation", jsonArray({ 0.0, 1.0, 0.0 }) } }));
    // Node 2 carries mesh 0 and skin 0, which makes it the skinned mesh node the reader looks for.
    g.append("nodes", jsonObject({ { "name", "square" }, { "mesh", 0 }, { "skin", 0 } }));

    // A unit square in the z = 0 plane: (0,0), (1,0), (1,1), (0,1).
    s.positions = g.addFloats({ 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 }, "VEC3", 3);
    s.uvs = g.addFloats({ 0, 0, 1, 0, 1, 1, 0, 1 }, "VEC2", 2);
    // Unsigned bytes (glTF type 5121), four slots per vertex. Vertex 1 lists joints 0 and 1;
    // vertices 2 and 3 have joint 1 in slot 0.
    s.joints = g.addAccessor(std::vector<uint8_t> { 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, 5121, "VEC4", 4);
    // Paired with the joints above: vertex 0 follows root, vertex 1 is split half and half, and
    // vertices 2 and 3 follow head alone.
    s.weights = g.addFloats({ 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, "VEC4", 4);
    // Unsigned shorts (5123): two triangles, 0-1-2 and 0-2-3.
    s.indices = g.addAccessor(std::vector<uint16_t> { 0, 1, 2, 0, 2, 3 }, 5123, "SCALAR", 1);
    // Column-major 4 x 4 matrices. The first is the identity for root. The second has translation
    // (0, -1, 0) in elements 12 to 14, which undoes head's +1 y translation.
    s.inverseBind = g.addFloats({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                  1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1 },
                                "MAT4", 16);

    g.append("meshes", jsonObject({ { "primitives", jsonArray({ jsonObject({
                                        { "attributes", jsonObject({ { "POSITION", s.positions },
                                                                     { "TEXCOORD_0", s.uvs },
                                                                     { "JOINTS_0", s.joints },
                                                                     { "WEIGHTS_0", s.weights } }) },
                                        { "indices", s.indices },
                                        { "material", 0 } }) }) } }));
    // Joint slot 0 is node 0 and slot 1 is node 1; inverse bind matrix i belongs to slot i.
    g.append("skins", jsonObject({ { "joints", jsonArray({ 0, 1 }) }, { "inverseBindMatrices", s.inverseBind } }));

    juce::Image image(juce::Image::ARGB, 2, 2, true);
    // Texel i goes to (i % 2, i / 2), so i = 3 lands at (1,1).
    for (int i = 0; i < 4; ++i)
        image.setPixelAt(i % 2, i / 2, juce::Colour(SkinnedSquare::texels[i]));
    const auto png = pngOf(image);
    // The PNG bytes sit in their own view, and image 0 refers to that view with a MIME type.
    s.imageView = g.addView(png.data(), png.size());
    g.append("images", jsonObject({ { "bufferView", s.imageView }, { "mimeType", "image/png" } }));
    g.append("textures", jsonObject({ { "source", 0 } }));
    // Material 0 refers to texture 0, which refers to image 0.
    g.append("materials", jsonObject({ { "pbrMetallicRoughness",
                                         jsonObject({ { "baseColorTexture", jsonObject({ { "index", 0 } }) } }) } }));

    // Two key times, 0 and 1. They become the clip's start and end.
    s.times = g.addFloats({ 0.0f, 1.0f }, "SCALAR", 1);
    // Quaternions in x, y, z, w order: the identity first, then x = w = 0.7071, a quarter turn
    // about x.
    s.rotations = g.addFloats({ 0, 0, 0, 1, 0.70710678f, 0, 0, 0.70710678f }, "VEC4", 4);
    // The sampler has no interpolation member, and its channel targets node 1's rotation.
    g.append("animations",
             jsonObject({ { "name", "Idle" },
                          { "samplers", jsonArray({ jsonObject({ { "input", s.times }, { "output", s.rotations } }) }) },
                          { "channels", jsonArray({ jsonObject({ { "sampler", 0 },
                                                                 { "target", jsonObject({ { "node", 1 }, { "path", "rotation" } }) } }) }) } }));
    return s;
}
