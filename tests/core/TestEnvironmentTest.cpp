// The temporary folders that tests run in: unique even when many are made at once.
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

// Eight threads each make forty folders with one prefix at the same time. Every folder must exist,
// be empty and have its own full path, so 8 × 40 = 320 distinct paths are expected.
TEST(TestEnvironment, FoldersMadeAtTheSameTimeAreAllDistinct)
{
    // Several threads making folders with one prefix at once stand in for test
    // processes that ctest starts together.
    constexpr int threads = 8, perThread = 40;
    std::vector<std::vector<juce::File>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&made, t] {
            for (int i = 0; i < perThread; ++i)
                made[(size_t) t].push_back(makeUniqueTemporaryFolder("chirp-env-test"));
        });
    for (auto& w : workers)
        w.join();

    // A set keeps one entry per path, so two folders that share a path leave fewer than 320
    // entries for the size check below.
    std::set<juce::String> paths;
    for (const auto& list : made)
        for (const auto& folder : list)
        {
            ASSERT_TRUE(folder.isDirectory()) << folder.getFullPathName();
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
            paths.insert(folder.getFullPathName());
        }
    EXPECT_EQ(paths.size(), (size_t) threads * perThread);
    for (const auto& list : made)
        for (const auto& folder : list)
            folder.deleteRecursively();
}

// Inner and outer homes must get different folders. HOME points at whichever home is innermost.
// Leaving each scope removes that home's folder and restores the previous HOME.
TEST(TestEnvironment, NestedHomesAreSeparateAndRemovedInTurn)
{
    const auto homeBefore = juce::SystemStats::getEnvironmentVariable("HOME", {});
    juce::File outerFolder, innerFolder;
    {
        TemporaryHome outer;
        ASSERT_TRUE(outer.created);
        // The folders are copied out so they can still be checked after each TemporaryHome has
        // been destroyed.
        outerFolder = outer.folder;
        {
            TemporaryHome inner;
            ASSERT_TRUE(inner.created);
            innerFolder = inner.folder;
            EXPECT_NE(inner.folder, outer.folder);
            EXPECT_EQ(juce::SystemStats::getEnvironmentVariable("HOME", {}), inner.folder.getFullPathName());
            // A nested subfolder makes the inner home non-empty, so the check below that it is
            // gone needs a recursive removal.
            ASSERT_TRUE(inner.folder.getChildFile(".config/Chirpwell").createDirectory().wasOk());
        }
        EXPECT_FALSE(innerFolder.exists());
        EXPECT_TRUE(outerFolder.isDirectory());
        EXPECT_EQ(juce::SystemStats::getEnvironmentVariable("HOME", {}), outer.folder.getFullPathName());
    }
    EXPECT_FALSE(outerFolder.exists());
    EXPECT_EQ(juce::SystemStats::getEnvironmentVariable("HOME", {}), homeBefore);
}
