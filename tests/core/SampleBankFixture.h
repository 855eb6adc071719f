#pragma once
// A tiny sample bank built in memory: one one-block sample per name, enough for
// preset documents to resolve their tones.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

inline std::vector<uint8_t> makeBankBytes(std::initializer_list<std::string> names)
{
    std::vector<uint8_t> bytes { 'N', 'U', 'V', 'O' };
    auto u8 = [&bytes](uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); };
    auto u16 = [&u8](uint32_t v) { u8(v & 0xff); u8((v >> 8) & 0xff); };
    auto u32 = [&u16](uint32_t v) { u16(v & 0xffff); u16(v >> 16); };

    u32(1);
    u32(static_cast<uint32_t>(names.size()));
    for (const auto& name : names)
    {
        u16(static_cast<uint32_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        u32(22050);      // rate
        u8(60);          // root key
        u8(0);           // reserved
        u32(0);          // fine tune
        u32(0xffffffff); // no loop
        u32(1);          // one block
        bytes.insert(bytes.end(), 16, 0);
        bytes[bytes.size() - 15] = 1; // flags of the last block: loop end
    }
    return bytes;
}
