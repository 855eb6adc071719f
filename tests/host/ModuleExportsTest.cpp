// What each module shows the process that loads it: its VST3 entry points and
// nothing else, and it leaves the process again when closed.
#include "HostFixture.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>
#include <elf.h>

#include <set>
#include <string>

namespace
{
// Result of one scan: the exported names, with the GNU unique ones also listed apart, since a
// module holding such a symbol is one that glibc does not unload on dlclose, which the second test
// checks.
struct DynamicSymbols
{
    std::set<std::string> defined; // global and weak symbols the module defines
    std::set<std::string> unique;  // GNU unique ones among them
    // Set once a dynamic symbol table has been walked to its end; stays false when the file can't
    // be loaded, is shorter than an ELF header, isn't 64-bit ELF, or its section table runs past
    // the file's end.
    bool read = false;
};

// Reads the dynamic symbol table of a 64-bit ELF shared object.
DynamicSymbols readDynamicSymbols(const juce::File& file)
{
    DynamicSymbols result;
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data) || data.getSize() < sizeof(Elf64_Ehdr))
        return result;
    const auto* bytes = static_cast<const char*>(data.getData());
    const size_t size = data.getSize();
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
    // The section table must lie wholly inside the loaded bytes before any header in it is read;
    // e_shentsize must match so indexing sections[s] lands on real headers.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_shentsize != sizeof(Elf64_Shdr)
        || header->e_shoff + (size_t) header->e_shnum * sizeof(Elf64_Shdr) > size)
        return result;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    for (int s = 0; s < header->e_shnum; ++s)
    {
        const auto& table = sections[s];
        // sh_link of a dynamic symbol table names its string section; a link out of range skips
        // the table rather than reading a wrong header.
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= header->e_shnum)
            continue;
        const auto& names = sections[table.sh_link];
        // A table or string section running past the file ends the scan, returning what was
        // gathered so far.
        if (table.sh_offset + table.sh_size > size || names.sh_offset + names.sh_size > size)
            return result;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + table.sh_offset);
        // The entry count is the section size over the 24-byte Elf64_Sym, so an sh_size of 96
        // gives 4 entries; entry 0 is the null symbol, undefined, and is skipped below.
        for (size_t i = 0; i < table.sh_size / sizeof(Elf64_Sym); ++i)
        {
            const auto& sym = symbols[i];
            const int binding = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports, and local ones are not visible to the loader, so only
            // defined global, weak or GNU unique symbols count; st_name must index inside the
            // string section.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.sh_size
                || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
                continue;
            const std::string name(bytes + names.sh_offset + sym.st_name);
            result.defined.insert(name);
            if (binding == STB_GNU_UNIQUE)
                result.unique.insert(name);
        }
        result.read = true;
    }
    return result;
}

// For a bundle path B and name "ChirpwellFX" this gives B/Contents/x86_64-linux/ChirpwellFX.so.
juce::File moduleBinary(const char* bundle, const char* name)
{
    return juce::File(bundle).getChildFile("Contents/x86_64-linux").getChildFile(juce::String(name) + ".so");
}

struct ModuleCase
{
    const char* bundle;
    const char* name;
};
// Both tests loop over these two modules, each a bundle path and the binary's name inside it.
const ModuleCase modules[] = { { CHIRP_INSTRUMENT_BUNDLE, "Chirpwell" }, { CHIRP_FX_BUNDLE, "ChirpwellFX" } };
} // namespace

TEST(ModuleExports, OnlyTheEntryPointsAndNoUniqueSymbol)
{
    for (const auto& m : modules)
    {
        SCOPED_TRACE(m.name);
        const auto symbols = readDynamicSymbols(moduleBinary(m.bundle, m.name));
        ASSERT_TRUE(symbols.read);
        // Comparing whole sets fails on an extra export as well as on a missing entry point.
        EXPECT_EQ(symbols.defined, (std::set<std::string> { "GetPluginFactory", "ModuleEntry", "ModuleExit" }));
        // Unique names are joined with spaces, so a failure prints them, such as "a b ".
        std::string unique;
        for (const auto& name : symbols.unique)
            unique += name + " ";
        EXPECT_EQ(unique, "");
    }
}

TEST(ModuleExports, ClosingAModuleUnloadsIt)
{
    // A private copy of each module, so that no other load in this process
    // (JUCE's hosting keeps the modules it opened) holds the same file.
    const auto folder = makeUniqueTemporaryFolder("chirp-module");
    ASSERT_TRUE(folder.isDirectory());
    for (const auto& m : modules)
    {
        SCOPED_TRACE(m.name);
        const auto copy = folder.getChildFile(juce::String(m.name) + ".so");
        ASSERT_TRUE(moduleBinary(m.bundle, m.name).copyFileTo(copy));
        const auto path = copy.getFullPathName().toStdString();

        // RTLD_NOW resolves every import at once, so a missing one fails here; RTLD_LOCAL keeps
        // the module's symbols out of the global scope.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // As a host uses it: entry, factory, exit.
        auto entry = (bool (*)(void*)) dlsym(handle, "ModuleEntry");
        auto exit = (bool (*)()) dlsym(handle, "ModuleExit");
        auto getFactory = (Steinberg::IPluginFactory * (*) ()) dlsym(handle, "GetPluginFactory");
        ASSERT_TRUE(entry != nullptr && exit != nullptr && getFactory != nullptr);
        // ModuleEntry receives the library handle and must succeed before the factory is asked
        // for.
        ASSERT_TRUE(entry(handle));
        auto* factory = getFactory();
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(factory->countClasses(), 2);
        // The reference GetPluginFactory handed out is dropped before ModuleExit, in the order a
        // host follows.
        factory->release();
        EXPECT_TRUE(exit());
        // dlclose returns 0 when it succeeds.
        EXPECT_EQ(dlclose(handle), 0);

        // With RTLD_NOLOAD, dlopen returns a handle only for a module already loaded, so nullptr
        // proves the close unloaded it.
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module is still loaded after dlclose";
    }
    folder.deleteRecursively();
}
