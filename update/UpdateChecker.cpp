#include "UpdateChecker.h"

#include "InputSafety.h"
#include "UserFolder.h"
#include "VersionManifest.h"

#include <juce_events/juce_events.h>

#include <limits>
#include <system_error>

namespace UpdateCheck
{
namespace
{
// Serialises update_check.json within this module. The two plug-ins are
// separate modules with separate locks and may touch the file at the same time.
juce::CriticalSection updateCacheLock;

// The cache holds the values of one manifest; even with every character
// escaped it stays far below this.
constexpr std::size_t maxCacheFileBytes = 1024 * 1024;

// JUCE's JSON reader recurses once per level; a corrupt cache file must not
// take the host's message thread down with it.
constexpr int maxCacheNesting = 16;

juce::int64 toInt64 (const juce::var& v)
{
    // A double outside the int64 range would make the plain conversion undefined.
    if (v.isDouble())
    {
        const double d = v;
        if (! (d == d))
            return 0;
        if (d >= 9.2e18)
            return std::numeric_limits<juce::int64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<juce::int64>::min();
        return (juce::int64) d;
    }

    return (juce::int64) v;
}

juce::String stringFromUtf8Bytes (const std::string& bytes)
{
    // The reader is fed decoded text and writes its escapes as UTF-8, so the
    // bytes are well-formed; the range form stops at an escaped NUL.
    return juce::String (juce::CharPointer_UTF8 (bytes.c_str()),
                         juce::CharPointer_UTF8 (bytes.c_str() + bytes.size()));
}

bool isWebAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
}

// The worker's fetch over http(s): bounded in size and cancellable by stop().
bool fetchOverWeb (const juce::URL& url, Checker::Shared& shared, std::string& bytes)
{
    juce::WebInputStream stream (url, false);
    stream.withExtraHeaders ("Accept: application/json\r\n")
          .withConnectionTimeout (4000)
          .withNumRedirectsToFollow (2);

    {
        const juce::ScopedLock sl (shared.lock);
        if (shared.stopping)
            return false;
        shared.activeStream = &stream;
    }

    bool good = false;

    if (stream.connect (nullptr) && ! stream.isError())
    {
        const int status = stream.getStatusCode();
        const auto announced = stream.getTotalLength();

        if (status >= 200 && status <= 299 && announced <= (juce::int64) maxManifestBytes)
        {
            good = true;
            char buffer[4096];

            while (! stream.isExhausted())
            {
                const int n = stream.read (buffer, (int) sizeof (buffer));
                if (n <= 0)
                    break;

                bytes.append (buffer, (std::size_t) n);

                if (bytes.size() > maxManifestBytes)
                {
                    good = false;
                    break;
                }
            }

            // A transfer cut short (time-out, cancellation) is not a manifest.
            if (stream.isError())
                good = false;
        }
    }

    const juce::ScopedLock sl (shared.lock);
    shared.activeStream = nullptr;
    return good && ! bytes.empty();
}
} // namespace

//==============================================================================
juce::File updateCheckFileIn (const juce::File& appDataFolder, const ProductConfig& config)
{
    // An empty File would turn into a path at the file-system root.
    if (appDataFolder.getFullPathName().isEmpty() || config.appFolderName.isEmpty())
        return {};

    return appDataFolder.getChildFile (config.appFolderName).getChildFile ("update_check.json");
}

juce::File updateCheckFile (const ProductConfig& config)
{
    return updateCheckFileIn (userAppDataDirectory(), config);
}

Cache loadCacheFile (const juce::File& file)
{
    const juce::ScopedLock sl (updateCacheLock);
    Cache cache;
    std::string bytes;

    if (! readRegularFile (file, maxCacheFileBytes, bytes))
        return cache;

    const auto parsed = parseJsonText (textFromBytes (bytes), maxCacheNesting);

    if (auto* object = parsed.getDynamicObject())
    {
        cache.lastCheckedAtMs = toInt64 (object->getProperty ("lastCheckedAtMs"));
        cache.updateAvailable = (bool) object->getProperty ("updateAvailable");
        cache.remoteVersion = object->getProperty ("remoteVersion").toString();
        cache.notes = object->getProperty ("notes").toString();
        cache.downloadUrl = object->getProperty ("downloadUrl").toString();
        cache.lastCheckFailed = (bool) object->getProperty ("lastCheckFailed");
    }

    return cache;
}

bool saveCacheFile (const juce::File& file, const Cache& cache)
{
    const juce::ScopedLock sl (updateCacheLock);

    if (file.getFullPathName().isEmpty())
        return false;

    auto* object = new juce::DynamicObject();
    const juce::var document (object);
    object->setProperty ("lastCheckedAtMs", cache.lastCheckedAtMs);
    object->setProperty ("updateAvailable", cache.updateAvailable);
    object->setProperty ("remoteVersion", cache.remoteVersion);
    object->setProperty ("notes", cache.notes);
    object->setProperty ("downloadUrl", cache.downloadUrl);
    object->setProperty ("lastCheckFailed", cache.lastCheckFailed);

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;

    return file.replaceWithText (juce::JSON::toString (document));
}

Cache loadCache (const ProductConfig& config)
{
    return loadCacheFile (updateCheckFile (config));
}

bool saveCache (const ProductConfig& config, const Cache& cache)
{
    return saveCacheFile (updateCheckFile (config), cache);
}

juce::int64 checkIntervalMs (const ProductConfig& config)
{
    const auto text = config.envOverride ("UPDATE_CHECK_INTERVAL_MS", {}).trim();

    if (text.isEmpty())
        return defaultCheckIntervalMs;

    // The leading decimal integer: an optional sign, then digits up to the
    // first other character. No digits read as 0; huge values saturate.
    auto p = text.getCharPointer();
    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;
    constexpr auto limit = std::numeric_limits<juce::int64>::max();

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const int digit = (int) (*p - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }

    return (negative || value < 1) ? 0 : value;
}

//==============================================================================
Checker::Checker (ProductConfig configToUse)
    : config (std::move (configToUse)),
      shared (std::make_shared<Shared>())
{
}

Checker::~Checker()
{
    stop();
}

bool Checker::start (bool force, Callback callback)
{
    {
        const juce::ScopedLock sl (shared->lock);
        if (shared->stopping)
            return false;
    }

    if (! force)
    {
        const auto now = juce::Time::currentTimeMillis();
        const auto last = loadCache (config).lastCheckedAtMs;

        // A stamp of 0 (never) or one in the future never holds a check back.
        if (last >= 1 && now >= last && now - last < checkIntervalMs (config))
            return false;
    }

    if (shared->running.exchange (true))
        return false;

    if (worker.joinable())
        worker.join();

    try
    {
        worker = std::thread (&Checker::run, shared, config, std::move (callback));
    }
    catch (const std::system_error&)
    {
        shared->running = false;
        return false;
    }

    return true;
}

void Checker::stop()
{
    {
        const juce::ScopedLock sl (shared->lock);
        shared->stopping = true;

        if (shared->activeStream != nullptr)
            shared->activeStream->cancel();
    }

    if (worker.joinable())
        worker.join();
}

void Checker::run (std::shared_ptr<Shared> shared, ProductConfig config, Callback callback)
{
    auto cache = loadCache (config);
    const auto now = juce::Time::currentTimeMillis();

    std::string bytes;
    juce::String text;
    Manifest manifest;
    ManifestParser parser;

    // The fetched bytes are read as text the way JUCE reads any text file or
    // download: a byte-order mark selects UTF-8 or UTF-16, and bytes that are
    // not valid UTF-8 are taken as Windows-1252. The strict reader then sees
    // well-formed UTF-8, so non-ASCII notes never turn into stray characters.
    // A NUL would end the decoded text early and hide whatever follows it from
    // the strict reader: such bytes are no manifest.
    if (fetchManifest (config, *shared, bytes) && ! holdsNulCharacter (bytes))
        text = textFromBytes (bytes);

    const bool accepted = text.isNotEmpty() && parser.parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), manifest);

    if (accepted)
    {
        cache.remoteVersion = stringFromUtf8Bytes (manifest.version);
        cache.notes = stringFromUtf8Bytes (manifest.notes);

        // Only a web address is offered as the download; anything else (a
        // script, a local program) is replaced by the product's download page.
        const auto download = stringFromUtf8Bytes (manifest.downloadUrl);
        cache.downloadUrl = download.isEmpty() || isWebAddress (download) ? download : config.downloadPageUrl;

        cache.updateAvailable = isNewerVersion (parseVersion (config.currentVersion), parseVersion (manifest.version));
    }

    // Failed or not, the attempt is stamped, so the next automatic check waits;
    // a failure keeps the last known values but is marked as one.
    cache.lastCheckedAtMs = now;
    cache.lastCheckFailed = ! accepted;

    const juce::ScopedLock sl (shared->lock);

    if (! shared->stopping)
        saveCache (config, cache);

    // Cleared before posting, so listeners reacting to the result see no check running.
    shared->running = false;

    if (! shared->stopping && callback)
        juce::MessageManager::callAsync ([shared, callback, cache] { deliverResult (shared, callback, cache); });
}

void Checker::deliverResult (const std::shared_ptr<Shared>& shared, const Callback& callback, const Cache& cache)
{
    const juce::ScopedLock sl (shared->lock);

    if (! shared->stopping)
        callback (cache);
}

//==============================================================================
bool fetchManifest (const ProductConfig& config, Checker::Shared& shared, std::string& bytes)
{
    bytes.clear();

    auto address = config.envOverride ("VERSION_URL", {}).trim();

    if (address.isEmpty())
        address = config.versionUrl;

    if (address.isEmpty())
        return false;

    if (juce::File::isAbsolutePath (address))
    {
        const juce::File file (address);

        if (file.exists() && ! file.isDirectory())
            return readRegularFile (file, maxManifestBytes, bytes) && ! bytes.empty();
    }

    const juce::URL url (address);
    const auto scheme = url.getScheme();

    if (scheme == "file")
        return readRegularFile (url.getLocalFile(), maxManifestBytes, bytes) && ! bytes.empty();

    if (scheme.equalsIgnoreCase ("https") || scheme.equalsIgnoreCase ("http"))
        return fetchOverWeb (url, shared, bytes);

    return false;
}
} // namespace UpdateCheck
