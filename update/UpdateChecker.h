#pragma once
// The background version check and its cache file, update_check.json.
//
// A check loads the cached result, fetches the version manifest (a local file,
// a file address or HTTP(S)), reads it, stamps the time of the attempt, saves
// the cache and hands the result to the message thread. A failed check keeps
// the earlier values but takes the new time stamp, so the next automatic check
// waits a full interval, and is marked as failed (lastCheckFailed), so the
// settings page says so instead of showing the earlier result as fresh; the
// next check that succeeds clears the mark. A stopped checker cancels a
// running download, never delivers a result and refuses new checks.

#include "ProductConfig.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace UpdateCheck
{
// The latest update-check result, as stored in update_check.json.
struct Cache
{
    juce::int64 lastCheckedAtMs = 0; // start of the last attempt, ms since 1970 UTC; 0 = never
    bool updateAvailable = false;
    juce::String remoteVersion;
    juce::String notes;
    juce::String downloadUrl;
    // The attempt at lastCheckedAtMs fetched or read no manifest; the other
    // fields are the last known result. Files written before the key existed
    // read as false.
    bool lastCheckFailed = false;
};

// Largest manifest the checker accepts; anything longer fails the check.
constexpr std::size_t maxManifestBytes = 64 * 1024;

// The automatic check interval without an override: 24 hours.
constexpr juce::int64 defaultCheckIntervalMs = 86400000;

// <application-data folder>/<appFolderName>/update_check.json. An empty File
// when the application-data folder is unknown: then nothing is read or written.
juce::File updateCheckFile (const ProductConfig& config);
juce::File updateCheckFileIn (const juce::File& appDataFolder, const ProductConfig& config);

// Read and write the cache file under the module's cache lock. A missing,
// unreadable or malformed file reads as defaults; saving returns whether the
// file was written (never when the folder is unknown or cannot be created).
Cache loadCache (const ProductConfig& config);
bool saveCache (const ProductConfig& config, const Cache& cache);
Cache loadCacheFile (const juce::File& file);
bool saveCacheFile (const juce::File& file, const Cache& cache);

// The minimum time between automatic checks: PIXWICK_UPDATE_CHECK_INTERVAL_MS
// when set (its leading integer; below 1 means 0), else 24 hours.
juce::int64 checkIntervalMs (const ProductConfig& config);

class Checker
{
public:
    // State shared by the checker, its running worker and a result on its way
    // to the message thread; it lives until the last of them lets go.
    struct Shared
    {
        juce::CriticalSection lock;
        juce::WebInputStream* activeStream = nullptr; // the download in progress, under lock
        bool stopping = false;                        // set once by stop(), under lock
        std::atomic<bool> running { false };
    };

    using Callback = std::function<void (Cache)>;

    explicit Checker (ProductConfig configToUse);
    ~Checker();

    Checker (const Checker&) = delete;
    Checker& operator= (const Checker&) = delete;

    // Message thread. Starts a check on a worker thread and returns true, or
    // returns false (dropping the callback) when stopped, when a check is
    // running, or, unless forced, when the last check is younger than the
    // interval. The callback runs on the message thread, never after stop().
    bool start (bool force, Callback callback);

    // Message thread. Cancels a running download, joins the worker and makes
    // every later start() refuse; results still on their way are dropped.
    void stop();

    bool isRunning() const noexcept { return shared->running.load(); }

private:
    static void run (std::shared_ptr<Shared> shared, ProductConfig config, Callback callback);
    static void deliverResult (const std::shared_ptr<Shared>& shared, const Callback& callback, const Cache& cache);

    ProductConfig config;
    std::shared_ptr<Shared> shared;
    std::thread worker;
};

// Worker thread. Fetches the manifest's bytes from PIXWICK_VERSION_URL or the
// configured address: an absolute path or a file address names a local file
// (regular files only), http and https go through a cancellable web stream.
// True when at least one byte and no more than maxManifestBytes were read.
bool fetchManifest (const ProductConfig& config, Checker::Shared& shared, std::string& bytes);
} // namespace UpdateCheck
