// The update check end to end: product configuration and environment
// overrides, the cache file, the background checker against a real HTTP server
// on 127.0.0.1 and against local files, and the process-wide update service.
#include "ProductConfig.h"
#include "UpdateChecker.h"
#include "UpdateService.h"
#include "TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// JUCE's own message pump step (Linux); the test runner is the message thread.
namespace juce
{
// Declared here so the test can run one step of the message loop itself. pumpUntil treats a false
// return as nothing dispatched and sleeps.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using UpdateCheck::Cache;
using UpdateCheck::Checker;

namespace
{

// Runs the message loop until done() or the time limit; returns done().
template <typename Predicate>
bool pumpUntil (Predicate done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // done() is tested before the clock, so a predicate that already holds returns true even with
    // a timeout of 0.
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        // When no message was dispatched, the loop sleeps 2 ms instead of spinning at full speed.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

void pumpFor (int ms)
{
    // A predicate that never holds turns pumpUntil into a fixed-length pump. It lets any posted
    // callback arrive before a test asserts that none did.
    pumpUntil ([] { return false; }, ms);
}

//==============================================================================
// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 with canned replies.
class TinyHttpServer : private juce::Thread
{
public:
    // Each Reply is the canned answer for one request path. Only status 200 gets the reason phrase
    // OK; every other status is sent as Error.
    struct Reply
    {
        int status = 200;
        std::string body;
        int delayMs = 0;     // wait before answering
        bool silent = false; // never answer; hold the connection until the client leaves
        bool noLength = false; // no Content-Length: the body ends when the connection closes
    };

    TinyHttpServer() : juce::Thread ("test http server")
    {
        std::signal (SIGPIPE, SIG_IGN); // a client that hangs up mid-body must not end the run
        // Port 0 lets the system pick a free loopback port, and url() reads it back, so tests
        // never need a fixed port. listening only records whether that bind succeeded.
        listening = listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~TinyHttpServer() override
    {
        // The exit flag is seen within about 20 ms by the accept loop and by every wait in serve.
        // The listener is closed only after the thread has stopped.
        signalThreadShouldExit();
        stopThread (5000);
        listener.close();
    }

    bool isListening() const { return listening; }

    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
    }

    void setReply (const std::string& path, Reply reply)
    {
        // The server thread reads replies while the test thread writes them, so both go through
        // lock. Setting a path again replaces its reply.
        const juce::ScopedLock sl (lock);
        replies[path] = std::move (reply);
    }

    std::string lastRequest() const
    {
        const juce::ScopedLock sl (lock);
        return lastRequestHead;
    }

    int requestCount() const
    {
        const juce::ScopedLock sl (lock);
        return requests;
    }

private:
    // Connections are polled with 20 ms waits so the exit flag is checked often. Each connection
    // is served to the end before the next is accepted, so one slow or silent reply holds up every
    // later request.
    void run() override
    {
        while (! threadShouldExit())
        {
            // A result of 1 means a connection is waiting. A timeout (0) or an error just goes
            // round again.
            if (listener.waitUntilReady (true, 20) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client != nullptr)
                serve (*client);
        }
    }

    // True when the client has hung up (or the server is closing).
    bool clientGone (juce::StreamingSocket& client)
    {
        if (threadShouldExit())
            return true;

        // Any nonzero result means readable or failed. A read of zero or fewer bytes then means
        // the peer has closed. Extra bytes the client sends are read and discarded.
        if (client.waitUntilReady (true, 20) != 0)
        {
            char probe[64];
            return client.read (probe, sizeof (probe), false) <= 0;
        }

        return false;
    }

    // serve reads the request head up to the blank line and takes the path from it. It records the
    // request, looks up the canned reply, waits for any delay or silence, writes the response,
    // then lingers until the client leaves.
    void serve (juce::StreamingSocket& client)
    {
        std::string head;
        const auto deadline = juce::Time::getMillisecondCounter() + 3000;

        while (head.find ("\r\n\r\n") == std::string::npos)
        {
            // A client that never finishes its head is dropped after 3 s or after 16384 bytes, so
            // it cannot hold the thread forever.
            if (threadShouldExit() || juce::Time::getMillisecondCounter() > deadline || head.size() > 16384)
                return;

            if (client.waitUntilReady (true, 20) == 1)
            {
                char buffer[1024];
                const int n = client.read (buffer, sizeof (buffer), false);
                if (n <= 0)
                    return;
                head.append (buffer, (std::size_t) n);
            }
        }

        // The path is the second token of the request line. For "GET /case0.json HTTP/1.1",
        // pathStart is 4 and path is "/case0.json". Any query string stays part of the path, and
        // unregistered paths get the 404 default.
        const auto pathStart = head.find (' ') + 1;
        const auto path = head.substr (pathStart, head.find (' ', pathStart) - pathStart);

        Reply reply { 404, "{}", 0, false };
        {
            // The head and count are recorded before any delay. This lets requestCount() reach 1
            // while a slow reply is still pending, which is how tests know a download is under
            // way.
            const juce::ScopedLock sl (lock);
            lastRequestHead = head;
            ++requests;
            if (auto it = replies.find (path); it != replies.end())
                reply = it->second;
        }

        const auto answerAt = juce::Time::getMillisecondCounter() + (juce::uint32) reply.delayMs;

        // A silent reply waits until the client hangs up or the server exits. A delayed one waits
        // until answerAt. Checking clientGone every ~20 ms lets a cancelled client end the wait
        // early.
        while (reply.silent || juce::Time::getMillisecondCounter() < answerAt)
            if (clientGone (client))
                return;

        // For a 200 reply with body "{}" this yields "HTTP/1.1 200 OK", the JSON content type,
        // "Content-Length: 2", "Connection: close", a blank line and then the body.
        std::string response = "HTTP/1.1 " + std::to_string (reply.status) + (reply.status == 200 ? " OK" : " Error")
                             + "\r\nContent-Type: application/json\r\n"
                             + (reply.noLength ? std::string() : "Content-Length: " + std::to_string (reply.body.size()) + "\r\n")
                             + "Connection: close\r\n\r\n" + reply.body;

        // write may send only part of the response, so the loop continues from the offset. A
        // failed write ends serving; with SIGPIPE ignored it returns an error instead of killing
        // the process.
        for (std::size_t sent = 0; sent < response.size();)
        {
            const int n = client.write (response.data() + sent, (int) (response.size() - sent));
            if (n <= 0)
                return;
            sent += (std::size_t) n;
        }

        if (reply.noLength)
            return; // closing the connection ends the body

        // Let the client read everything before the socket closes.
        const auto lingerEnd = juce::Time::getMillisecondCounter() + 2000;
        // Spins until the client closes or 2 s pass. Each clientGone call waits up to 20 ms, so
        // the loop does not burn the CPU.
        while (juce::Time::getMillisecondCounter() < lingerEnd && ! clientGone (client)) {}
    }

    juce::StreamingSocket listener;
    bool listening = false;
    // lock guards replies, lastRequestHead and requests, which both the test thread and the server
    // thread touch.
    juce::CriticalSection lock;
    std::map<std::string, Reply> replies;
    std::string lastRequestHead;
    int requests = 0;
};

// manifestJson("0.2.0") gives {"version": "0.2.0"}. extra is pasted just before the closing brace,
// so it must begin with a comma to add keys.
std::string manifestJson (const std::string& version, const std::string& extra = {})
{
    return "{\"version\": \"" + version + "\"" + extra + "}";
}

//==============================================================================
// Every test gets a fresh HOME (so update_check.json lands in a temporary
// folder), no overrides and no proxy for the loopback server.
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both checks must pass before any test runs, so no test reads or writes a cache file
        // outside the temporary HOME.
        ASSERT_TRUE (temporaryHome.created);
        ASSERT_EQ (UpdateCheck::updateCheckFile (config), home.getChildFile (".config/Chirpwell/update_check.json"));
    }

    juce::File cacheFile() const { return home.getChildFile (".config/Chirpwell/update_check.json"); }

    // The earlier result uses recognisable values and a stamp of 1000. A rejected check is
    // detected by these values surviving and the stamp moving past 1000.
    static Cache earlierResult()
    {
        Cache cache;
        cache.lastCheckedAtMs = 1000;
        cache.updateAvailable = true;
        cache.remoteVersion = "0.0.9";
        cache.notes = "earlier notes";
        cache.downloadUrl = "https://earlier.example/get";
        return cache;
    }

    // One forced check of `address`: the result the callback received, if any.
    std::optional<Cache> checkOnce (const juce::String& address, int timeoutMs = 10000)
    {
        // The override lasts only for this call. The checker is started as forced, and a refused
        // start returns nullopt at once.
        ScopedEnv url ("PIXWICK_VERSION_URL", address.toStdString());
        Checker checker (config);
        std::optional<Cache> result;

        if (! checker.start (true, [&] (Cache c) { result = std::move (c); }))
            return std::nullopt;

        pumpUntil ([&] { return result.has_value(); }, timeoutMs);
        // Once the callback has delivered a result, the checker must report that it is no longer
        // running.
        EXPECT_FALSE (checker.isRunning());
        return result;
    }

    // Held by value so a test can copy and change it without touching the product configuration.
    ProductConfig config = getProductConfig();
    TemporaryHome temporaryHome;
    // A reference into temporaryHome, so it must be declared after it; members are initialised in
    // declaration order.
    const juce::File& home = temporaryHome.folder;
    // Keeps requests to the loopback server from being sent to a proxy configured in the
    // environment.
    ScopedEnv noProxy { "no_proxy", "127.0.0.1,localhost" };
    // Both overrides are cleared for every test, so the surrounding shell's settings cannot change
    // any result.
    ScopedEnv noUrl { "PIXWICK_VERSION_URL", std::nullopt };
    ScopedEnv noInterval { "PIXWICK_UPDATE_CHECK_INTERVAL_MS", std::nullopt };
};

void expectSameCache (const Cache& a, const Cache& b)
{
    EXPECT_EQ (a.lastCheckedAtMs, b.lastCheckedAtMs);
    EXPECT_EQ (a.updateAvailable, b.updateAvailable);
    EXPECT_EQ (a.remoteVersion, b.remoteVersion);
    EXPECT_EQ (a.notes, b.notes);
    EXPECT_EQ (a.downloadUrl, b.downloadUrl);
    EXPECT_EQ (a.lastCheckFailed, b.lastCheckFailed);
}
} // namespace

//==============================================================================
TEST_F (UpdateCheckTest, ProductConfigurationIsFixed)
{
    const auto& c = getProductConfig();
    // The same object is returned on every call, not a fresh copy.
    EXPECT_EQ (&c, &getProductConfig());
    EXPECT_EQ (c.familyName, "Pixwick");
    EXPECT_EQ (c.productName, "Chirpwell");
    EXPECT_EQ (c.appFolderName, "Chirpwell");
    EXPECT_EQ (c.envPrefix, "PIXWICK");
    EXPECT_EQ (c.currentVersion, "0.1.0");
    EXPECT_TRUE (c.versionUrl.startsWith ("https://") && c.versionUrl.endsWith ("/chirpwell/version.json"));
    EXPECT_TRUE (c.downloadPageUrl.startsWith ("https://") && c.downloadPageUrl.endsWith ("/chirpwell/#download"));
    // The manifest address and the download page must share one domain.
    EXPECT_EQ (juce::URL (c.versionUrl).getDomain(), juce::URL (c.downloadPageUrl).getDomain());
}

TEST_F (UpdateCheckTest, EnvironmentOverrides)
{
    {
        ScopedEnv unset ("PIXWICK_VERSION_URL", std::nullopt);
        EXPECT_EQ (config.envOverride ("VERSION_URL", {}), "");
        EXPECT_EQ (config.envOverride ("VERSION_URL", "fallback"), "fallback");
    }
    {
        ScopedEnv empty ("PIXWICK_VERSION_URL", "");
        EXPECT_EQ (config.envOverride ("VERSION_URL", "fallback"), ""); // set but empty is not unset
    }
    {
        ScopedEnv blanks ("PIXWICK_VERSION_URL", "  /x y  ");
        EXPECT_EQ (config.envOverride ("VERSION_URL", {}), "  /x y  "); // unchanged; callers trim
    }

    struct Case
    {
        std::optional<std::string> value;
        juce::int64 expectedMs;
    };

    // Unset, empty or blank values give the default 86400000 (24 h). Surrounding blanks and a
    // leading plus are accepted, and digits are read up to the first other character, so "12abc"
    // gives 12. Zero, negatives and non-numbers give 0, and a value too big for int64 saturates to
    // its maximum.
    const Case intervals[] = {
        { std::nullopt, 86400000 },
        { "", 86400000 },
        { " \t ", 86400000 },
        { "  5000  ", 5000 },
        { "+250", 250 },
        { "12abc", 12 },
        { "0", 0 },
        { "-3", 0 },
        { "abc", 0 },
        { "- 5", 0 },
        { "99999999999999999999999", std::numeric_limits<juce::int64>::max() },
    };

    for (const auto& c : intervals)
    {
        SCOPED_TRACE (c.value.value_or ("<unset>"));
        ScopedEnv interval ("PIXWICK_UPDATE_CHECK_INTERVAL_MS", c.value);
        EXPECT_EQ (UpdateCheck::checkIntervalMs (config), c.expectedMs);
    }
}

//==============================================================================
TEST_F (UpdateCheckTest, CacheFileLayoutAndReload)
{
    EXPECT_FALSE (cacheFile().exists());
    // With no file at all, every field reads as its default.
    expectSameCache (UpdateCheck::loadCache (config), Cache {}); // no file: defaults

    Cache cache;
    cache.lastCheckedAtMs = 1700000000123;
    cache.updateAvailable = true;
    cache.remoteVersion = "1.2.0";
    cache.notes = juce::String::fromUTF8 ("Faster \"crush\"\r\nCaf\xC3\xA9");
    cache.downloadUrl = "https://dl.example/get";

    ASSERT_TRUE (UpdateCheck::saveCache (config, cache)); // creates the Chirpwell folder

    juce::MemoryBlock written;
    ASSERT_TRUE (cacheFile().loadFileAsData (written));
    // The expected layout uses CR LF line ends, a two-space indent and a fixed key order with
    // lastCheckFailed last.
    EXPECT_EQ (written.toString(),
               "{\r\n"
               "  \"lastCheckedAtMs\": 1700000000123,\r\n"
               "  \"updateAvailable\": true,\r\n"
               "  \"remoteVersion\": \"1.2.0\",\r\n"
               "  \"notes\": \"Faster \\\"crush\\\"\\r\\nCaf\\u00e9\",\r\n"
               "  \"downloadUrl\": \"https://dl.example/get\",\r\n"
               "  \"lastCheckFailed\": false\r\n"
               "}");

    expectSameCache (UpdateCheck::loadCache (config), cache);

    // A failed attempt is marked, the last known values stay readable beside it.
    cache.lastCheckFailed = true;
    ASSERT_TRUE (UpdateCheck::saveCache (config, cache));
    EXPECT_TRUE (cacheFile().loadFileAsString().contains ("\"downloadUrl\": \"https://dl.example/get\",\r\n  \"lastCheckFailed\": true\r\n}"));
    expectSameCache (UpdateCheck::loadCache (config), cache);

    // A file written before the mark existed reads as it always did: not failed.
    ASSERT_TRUE (cacheFile().replaceWithText ("{\r\n  \"lastCheckedAtMs\": 1700000000123,\r\n  \"updateAvailable\": true,\r\n"
                                              "  \"remoteVersion\": \"1.2.0\",\r\n  \"notes\": \"\",\r\n  \"downloadUrl\": \"\"\r\n}"));
    const auto older = UpdateCheck::loadCache (config);
    EXPECT_EQ (older.lastCheckedAtMs, 1700000000123);
    EXPECT_TRUE (older.updateAvailable);
    EXPECT_EQ (older.remoteVersion, "1.2.0");
    EXPECT_FALSE (older.lastCheckFailed);
}

TEST_F (UpdateCheckTest, BrokenCacheFilesReadAsDefaults)
{
    // The cases are text that is not JSON, a top-level array, 100000 unclosed brackets and a
    // number far beyond int64.
    const std::pair<const char*, std::string> cases[] = {
        { "not JSON", "lastCheckedAtMs = 5" },
        { "an array", "[1, 2, 3]" },
        { "deeply nested", std::string (100000, '[') },
        { "huge number", R"({"lastCheckedAtMs": 1e300})" },
    };

    for (const auto& [label, text] : cases)
    {
        SCOPED_TRACE (label);
        ASSERT_TRUE (cacheFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (cacheFile().replaceWithText (text));
        const auto cache = UpdateCheck::loadCache (config);
        EXPECT_FALSE (cache.updateAvailable);
        EXPECT_TRUE (cache.remoteVersion.isEmpty());
        EXPECT_TRUE (cache.notes.isEmpty() && cache.downloadUrl.isEmpty());
        // Either clamped value is accepted for the out-of-range number; every other field must
        // stay default.
        EXPECT_TRUE (cache.lastCheckedAtMs == 0 || cache.lastCheckedAtMs == std::numeric_limits<juce::int64>::max());
    }

    // Missing keys read as their defaults while the others are kept.
    ASSERT_TRUE (cacheFile().replaceWithText (R"({"remoteVersion": "2.0.0"})"));
    const auto partial = UpdateCheck::loadCache (config);
    EXPECT_EQ (partial.lastCheckedAtMs, 0);
    EXPECT_EQ (partial.remoteVersion, "2.0.0");

    // A folder or a FIFO where the file should be: defaults, and no hang.
    ASSERT_TRUE (cacheFile().deleteFile());
    // Opening a FIFO with no writer can block, so this case checks that loading returns defaults
    // instead of hanging.
    ASSERT_EQ (::mkfifo (cacheFile().getFullPathName().toRawUTF8(), 0600), 0);
    expectSameCache (UpdateCheck::loadCache (config), Cache {});
    ASSERT_TRUE (cacheFile().deleteFile());
    ASSERT_TRUE (cacheFile().createDirectory());
    expectSameCache (UpdateCheck::loadCache (config), Cache {});
}

TEST_F (UpdateCheckTest, NothingIsWrittenWithoutAnApplicationDataFolder)
{
    // An empty application-data folder gives an empty cache file. Saving to it must fail and must
    // leave nothing at /Chirpwell.
    EXPECT_EQ (UpdateCheck::updateCheckFileIn (juce::File(), config), juce::File());
    EXPECT_FALSE (UpdateCheck::saveCacheFile (juce::File(), earlierResult()));
    EXPECT_FALSE (juce::File ("/Chirpwell").exists());
    expectSameCache (UpdateCheck::loadCacheFile (juce::File()), Cache {});

    // A folder that cannot be created (a file is in the way): nothing written.
    const auto blocker = home.getChildFile ("blocked");
    // A regular file named blocked stands where the Chirpwell folder would have to be created.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (UpdateCheck::saveCacheFile (UpdateCheck::updateCheckFileIn (blocker, config), earlierResult()));
}

//==============================================================================
TEST_F (UpdateCheckTest, ChecksAgainstAnHttpServer)
{
    TinyHttpServer server;
    ASSERT_TRUE (server.isListening());

    struct Case
    {
        const char* label;
        TinyHttpServer::Reply reply;
        bool accepted; // false: the earlier values stay
        bool updateAvailable;
        const char* remoteVersion;
        juce::String downloadUrl;
    };

    // atLimit is the manifest padded with spaces to exactly maxManifestBytes. atLimit + " " is one
    // byte over, and both are tried with and without Content-Length.
    const std::string atLimit = manifestJson ("0.2.0") + std::string (UpdateCheck::maxManifestBytes - manifestJson ("0.2.0").size(), ' ');
    // deep(100) is 100 opening brackets followed by 100 closing ones, nested too deep to be
    // accepted.
    const auto deep = [] (int levels) { return std::string ((std::size_t) levels, '[') + std::string ((std::size_t) levels, ']'); };

    // Accepted cases show that downloadUrl is trimmed and an uppercase HTTP scheme is kept. Other
    // schemes become the product download page, and "v0.1.0" counts as the current version. An
    // unparsable version is stored but never offered as an update. Non-200 statuses are rejected
    // even with a valid body.
    const Case cases[] = {
        { "newer", { 200, manifestJson ("0.2.0", R"(, "notes": "New\nthings", "downloadUrl": "  https://dl.example/0.2.0  ")") },
          true, true, "0.2.0", "https://dl.example/0.2.0" },
        { "same", { 200, manifestJson ("v0.1.0") }, true, false, "v0.1.0", "" },
        { "older", { 200, manifestJson ("0.0.5", R"(, "downloadUrl": "HTTP://dl.example/old")") },
          true, false, "0.0.5", "HTTP://dl.example/old" },
        { "unparsable version", { 200, manifestJson ("soon") }, true, false, "soon", "" },
        { "download address of another scheme", { 200, manifestJson ("0.3.0", R"j(, "downloadUrl": "javascript:alert(1)")j") },
          true, true, "0.3.0", getProductConfig().downloadPageUrl },
        { "download address that is a local program", { 200, manifestJson ("0.3.0", R"(, "downloadUrl": "file:///bin/sh")") },
          true, true, "0.3.0", getProductConfig().downloadPageUrl },
        { "exactly the size limit", { 200, atLimit }, true, true, "0.2.0", "" },
        { "exactly the size limit, no length given", { 200, atLimit, 0, false, true }, true, true, "0.2.0", "" },
        { "one byte over the size limit", { 200, atLimit + " " }, false, false, "", "" },
        { "one byte over the size limit, no length given", { 200, atLimit + " ", 0, false, true }, false, false, "", "" },
        { "far over the size limit", { 200, manifestJson ("0.2.0", ", \"notes\": \"" + std::string (300000, 'x') + "\"") },
          false, false, "", "" },
        { "nesting too deep", { 200, manifestJson ("0.2.0", ", \"x\": " + deep (100)) }, false, false, "", "" },
        { "not a manifest", { 200, "<html>maintenance</html>" }, false, false, "", "" },
        { "empty body", { 200, "" }, false, false, "", "" },
        { "not found", { 404, manifestJson ("0.2.0") }, false, false, "", "" },
        { "server error", { 500, manifestJson ("0.2.0") }, false, false, "", "" },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The earlier result is restored before every case, so a rejected check shows as those
        // values surviving.
        ASSERT_TRUE (UpdateCheck::saveCache (config, earlierResult()));

        // Each case gets its own path, so a reply set for an earlier case can never answer a later
        // one.
        const std::string path = "/case" + std::to_string (n++) + ".json";
        server.setReply (path, c.reply);

        const auto before = juce::Time::currentTimeMillis();
        const auto result = checkOnce (server.url (path));
        ASSERT_TRUE (result.has_value());

        // Only the "newer" manifest carries notes. The stamp in expected is never compared, since
        // it is checked against the clock instead.
        const Cache expected = c.accepted ? Cache { 0, c.updateAvailable, c.remoteVersion,
                                                    c.label == std::string ("newer") ? "New\nthings" : "", c.downloadUrl, false }
                                          : earlierResult();
        EXPECT_GE (result->lastCheckedAtMs, before); // failed or not, the attempt is stamped
        EXPECT_LE (result->lastCheckedAtMs, juce::Time::currentTimeMillis());
        EXPECT_EQ (result->updateAvailable, expected.updateAvailable);
        EXPECT_EQ (result->remoteVersion, expected.remoteVersion);
        EXPECT_EQ (result->notes, expected.notes);
        EXPECT_EQ (result->downloadUrl, expected.downloadUrl);
        EXPECT_EQ (result->lastCheckFailed, ! c.accepted); // a failure is marked as one

        // What was delivered is what was saved.
        expectSameCache (UpdateCheck::loadCache (config), *result);
    }

    const auto request = server.lastRequest();
    // Only the last request is inspected: it must be a GET of a case path that asks for JSON.
    EXPECT_EQ (request.rfind ("GET /case", 0), 0u);
    EXPECT_NE (request.find ("Accept: application/json\r\n"), std::string::npos);
}

TEST_F (UpdateCheckTest, ChecksLocalFilesAndRefusesOtherSources)
{
    // The folder name holds a space, so the path and file-address forms must cope with it.
    const auto manifest = home.getChildFile ("manifest dir/version.json");
    ASSERT_TRUE (manifest.getParentDirectory().createDirectory());
    ASSERT_TRUE (manifest.replaceWithText (manifestJson ("0.4.0", R"(, "notes": "From disk")")));

    const auto fifo = home.getChildFile ("manifest.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto big = home.getChildFile ("big.json");
    // The padding alone equals the limit, so the file is surely over it.
    ASSERT_TRUE (big.replaceWithText (manifestJson ("0.4.0") + std::string (UpdateCheck::maxManifestBytes, ' ')));

    // A loopback port that was just free: the connection is refused at once.
    int closedPort = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }

    struct Case
    {
        const char* label;
        juce::String address;
        bool accepted;
    };

    // Accepted sources are an absolute path, with or without surrounding blanks, and a file
    // address. Missing files, folders, FIFOs, endless devices, oversized files, other schemes,
    // relative paths and a refused connection all count as failures.
    const Case cases[] = {
        { "absolute path", manifest.getFullPathName(), true },
        { "absolute path with blanks around it", "  " + manifest.getFullPathName() + "\t", true },
        { "file address", juce::URL (manifest).toString (false), true },
        { "missing file", home.getChildFile ("missing.json").getFullPathName(), false },
        { "folder", manifest.getParentDirectory().getFullPathName(), false },
        { "FIFO", fifo.getFullPathName(), false },
        { "FIFO as a file address", juce::URL (fifo).toString (false), false },
        { "endless device", "/dev/zero", false },
        { "oversized file", big.getFullPathName(), false },
        { "ftp address", "ftp://127.0.0.1/version.json", false },
        { "relative path", "version.json", false },
        { "nothing listening at the web address", "http://127.0.0.1:" + juce::String (closedPort) + "/version.json", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_TRUE (UpdateCheck::saveCache (config, earlierResult()));
        const auto result = checkOnce (c.address);
        ASSERT_TRUE (result.has_value());
        // Failed or not, every attempt moves the stamp past the earlier 1000.
        EXPECT_GT (result->lastCheckedAtMs, 1000);
        EXPECT_EQ (result->remoteVersion, c.accepted ? "0.4.0" : "0.0.9");
        EXPECT_EQ (result->notes, c.accepted ? "From disk" : "earlier notes");
        EXPECT_EQ (result->updateAvailable, true); // newer now, or kept from before
        EXPECT_EQ (result->lastCheckFailed, ! c.accepted);
        expectSameCache (UpdateCheck::loadCache (config), *result);
    }

    // Without an override, and with a blank one, the configured address is used.
    auto localConfig = config;
    localConfig.versionUrl = manifest.getFullPathName();
    Checker::Shared shared;

    // Both no override and a blank override fall back to the configured versionUrl. With that also
    // empty, fetching must fail.
    for (const std::optional<std::string> value : { std::optional<std::string>(), std::optional<std::string> ("   ") })
    {
        SCOPED_TRACE (value.has_value() ? "blank override" : "no override");
        ScopedEnv override ("PIXWICK_VERSION_URL", value);
        std::string bytes;
        localConfig.versionUrl = manifest.getFullPathName();
        EXPECT_TRUE (UpdateCheck::fetchManifest (localConfig, shared, bytes));
        EXPECT_EQ (bytes, manifestJson ("0.4.0", R"(, "notes": "From disk")"));
        localConfig.versionUrl = {};
        EXPECT_FALSE (UpdateCheck::fetchManifest (localConfig, shared, bytes));
    }
}

// The fetched manifest is read as text the way any text file or download is:
// a byte-order mark selects UTF-8 or UTF-16, and bytes that are not valid
// UTF-8 are Windows-1252 characters (a manifest saved by an older editor).
TEST_F (UpdateCheckTest, ManifestTextIsDecodedBeforeReading)
{
    const auto utf16 = [] (const std::string& ascii, bool bigEndian)
    {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : ascii)
            out += bigEndian ? std::string { '\0', c } : std::string { c, '\0' };
        return out;
    };

    const std::pair<const char*, std::string> cases[] = {
        { "UTF-8", manifestJson ("0.4.0", ", \"notes\": \"caf\xC3\xA9 \xE2\x82\xAC\"") },
        { "UTF-8 with byte-order mark", "\xEF\xBB\xBF" + manifestJson ("0.4.0", ", \"notes\": \"caf\xC3\xA9 \xE2\x82\xAC\"") },
        { "Windows-1252", manifestJson ("0.4.0", ", \"notes\": \"caf\xE9 \x80\"") },
        { "UTF-16 little-endian", utf16 (manifestJson ("0.4.0", R"(, "notes": "caf\u00e9 \u20ac")"), false) },
        { "UTF-16 big-endian", utf16 (manifestJson ("0.4.0", R"(, "notes": "caf\u00e9 \u20ac")"), true) },
    };

    const auto file = home.getChildFile ("version.json");

    for (const auto& [label, bytes] : cases)
    {
        SCOPED_TRACE (label);
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto result = checkOnce (file.getFullPathName());
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (result->remoteVersion, "0.4.0");
        // All five encodings must decode to the same notes, "café €".
        EXPECT_EQ (result->notes, juce::String::fromUTF8 ("caf\xC3\xA9 \xE2\x82\xAC"));
        EXPECT_TRUE (result->updateAvailable);
    }
}

// The web stream gives up on a server that accepts and then stays silent after
// about 4 s; the attempt is a failure and is saved as one, and the next check
// that gets an answer clears the mark.
TEST_F (UpdateCheckTest, SilentServerTimesOut)
{
    TinyHttpServer server;
    server.setReply ("/silent", { 200, "", 0, true });
    server.setReply ("/v", { 200, manifestJson ("0.1.0") });
    ASSERT_TRUE (UpdateCheck::saveCache (config, earlierResult()));

    const auto started = juce::Time::getMillisecondCounter();
    // The test allows 30 s for a result but expects one in under 15 s, since the web stream gives
    // up on its own.
    const auto result = checkOnce (server.url ("/silent"), 30000);
    ASSERT_TRUE (result.has_value());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 15000u);
    EXPECT_GT (result->lastCheckedAtMs, 1000);
    EXPECT_EQ (result->remoteVersion, "0.0.9");
    EXPECT_TRUE (result->updateAvailable);
    EXPECT_TRUE (result->lastCheckFailed);
    expectSameCache (UpdateCheck::loadCache (config), *result);

    // The next answered check clears the failure mark. Version 0.1.0 equals the current version,
    // so no update is offered.
    const auto answered = checkOnce (server.url ("/v"));
    ASSERT_TRUE (answered.has_value());
    EXPECT_FALSE (answered->lastCheckFailed);
    EXPECT_FALSE (answered->updateAvailable);
    EXPECT_EQ (answered->remoteVersion, "0.1.0");
    EXPECT_FALSE (UpdateCheck::loadCache (config).lastCheckFailed);
}

//==============================================================================
TEST_F (UpdateCheckTest, IntervalRuleForAutomaticAndForcedChecks)
{
    const auto manifest = home.getChildFile ("version.json");
    ASSERT_TRUE (manifest.replaceWithText (manifestJson ("0.2.0")));
    ScopedEnv url ("PIXWICK_VERSION_URL", manifest.getFullPathName().toStdString());

    const auto now = juce::Time::currentTimeMillis();
    int delivered = 0;
    auto count = [&delivered] (Cache) { ++delivered; };

    struct Case
    {
        const char* label;
        std::optional<juce::int64> lastCheckedAgoMs; // nullopt: key missing
        std::optional<std::string> interval;
        bool automaticRuns;
    };

    // With the default 24 h interval, a check 1 h ago blocks an automatic run and 25 h ago allows
    // it. A missing or future stamp always allows one, as do intervals of 0, negatives and
    // letters. With " 5000 ", one second ago blocks and ten seconds ago allows.
    const Case cases[] = {
        { "one hour ago, default interval", 3600000, std::nullopt, false },
        { "25 hours ago, default interval", 25 * 3600000LL, std::nullopt, true },
        { "never checked", std::nullopt, std::nullopt, true },
        { "stamp in the future", -3600000, std::nullopt, true },
        { "one hour ago, interval 0", 3600000, "0", true },
        { "just now, interval 0", 0, "0", true },
        { "just now, negative interval", 0, "-3", true },
        { "just now, interval of letters", 0, "abc", true },
        { "one second ago, interval 5000 with blanks", 1000, " 5000 ", false },
        { "ten seconds ago, interval 5000", 10000, "5000", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ScopedEnv interval ("PIXWICK_UPDATE_CHECK_INTERVAL_MS", c.interval);

        if (c.lastCheckedAgoMs)
        {
            Cache cache;
            cache.lastCheckedAtMs = now - *c.lastCheckedAgoMs;
            ASSERT_TRUE (UpdateCheck::saveCache (config, cache));
        }
        else
        {
            // A cache file without lastCheckedAtMs stands for never checked.
            ASSERT_TRUE (cacheFile().replaceWithText (R"({"updateAvailable": false})"));
        }

        Checker checker (config);
        delivered = 0;
        // An automatic start returns whether it began a check under the interval rule.
        EXPECT_EQ (checker.start (false, count), c.automaticRuns);

        if (! c.automaticRuns)
        {
            EXPECT_FALSE (checker.isRunning());
            EXPECT_TRUE (checker.start (true, count)); // a forced check ignores the interval
        }

        // Exactly one result must arrive per case, whether from the automatic or the forced start.
        EXPECT_TRUE (pumpUntil ([&] { return delivered == 1; }, 5000));
    }
}

TEST_F (UpdateCheckTest, OneCheckAtATimeAndStopIsPrompt)
{
    TinyHttpServer server;
    // A 30 s delay keeps the download in progress long enough for the start and stop checks below.
    server.setReply ("/slow", { 200, manifestJson ("0.2.0"), 30000, false });
    ScopedEnv url ("PIXWICK_VERSION_URL", server.url ("/slow").toStdString());
    // Interval 0 means the interval never blocks, so the refused starts below are refused only
    // because a check is running.
    ScopedEnv interval ("PIXWICK_UPDATE_CHECK_INTERVAL_MS", "0");

    int delivered = 0;
    auto count = [&delivered] (Cache) { ++delivered; };

    Checker checker (config);
    ASSERT_TRUE (checker.start (true, count));
    EXPECT_TRUE (checker.isRunning());
    EXPECT_FALSE (checker.start (true, count));  // a check is running
    EXPECT_FALSE (checker.start (false, count));

    // The server has the request once its count is 1, so the stop below interrupts a live
    // download.
    ASSERT_TRUE (pumpUntil ([&] { return server.requestCount() == 1; }, 5000));

    // The download is in progress; stop cancels it instead of waiting 30 s.
    const auto stopStart = juce::Time::getMillisecondCounter();
    checker.stop();
    EXPECT_LT (juce::Time::getMillisecondCounter() - stopStart, 5000u);
    EXPECT_FALSE (checker.isRunning());

    pumpFor (200);
    EXPECT_EQ (delivered, 0);
    EXPECT_FALSE (cacheFile().exists()); // a stopped check writes nothing
    EXPECT_FALSE (checker.start (true, count)); // and a stopped checker starts nothing
}

TEST_F (UpdateCheckTest, ResultPostedBeforeStopIsDropped)
{
    const auto manifest = home.getChildFile ("version.json");
    ASSERT_TRUE (manifest.replaceWithText (manifestJson ("0.2.0")));
    ScopedEnv url ("PIXWICK_VERSION_URL", manifest.getFullPathName().toStdString());

    int delivered = 0;
    Checker checker (config);
    ASSERT_TRUE (checker.start (true, [&delivered] (Cache) { ++delivered; }));

    // Without pumping messages the result can only be posted, not delivered.
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    // This loop never dispatches messages, so a finished check's result stays posted but
    // undelivered.
    while (checker.isRunning() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (2);
    ASSERT_FALSE (checker.isRunning());

    // Stopping after the result was posted must drop it. The cache was already saved before the
    // stop, so the file keeps the new version.
    checker.stop();
    pumpFor (200);
    EXPECT_EQ (delivered, 0);
    EXPECT_EQ (UpdateCheck::loadCache (config).remoteVersion, "0.2.0"); // saved before the stop
}

//==============================================================================
namespace
{
// Records what a listener sees at each change message.
struct ServiceWatcher : juce::ChangeListener
{
    // Registers on construction and removes itself on destruction, so the service never calls a
    // destroyed watcher.
    explicit ServiceWatcher (UpdateCheck::Service& s) : service (s) { service.addChangeListener (this); }
    ~ServiceWatcher() override { service.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        ++changes;
        // Records the service's state at the moment of each change message, not at the end of the
        // test.
        sawChecking.push_back (service.isChecking());
        sawVersion.push_back (service.latest().remoteVersion);
    }

    UpdateCheck::Service& service;
    int changes = 0;
    std::vector<bool> sawChecking;
    std::vector<juce::String> sawVersion;
};
} // namespace

TEST_F (UpdateCheckTest, ServiceIsSharedWhileHoldersLive)
{
    const auto manifest = home.getChildFile ("version.json");
    ASSERT_TRUE (manifest.replaceWithText (manifestJson ("0.5.0")));
    ScopedEnv url ("PIXWICK_VERSION_URL", manifest.getFullPathName().toStdString());

    std::weak_ptr<UpdateCheck::Service> first;
    {
        auto a = getSharedUpdateService();
        auto b = getSharedUpdateService();
        ASSERT_NE (a, nullptr);
        // While a holder lives, every request returns the same service.
        EXPECT_EQ (a, b);
        EXPECT_EQ (a->config().currentVersion, "0.1.0");
        EXPECT_TRUE (a->latest().remoteVersion.isEmpty());

        first = a;
        // A forced check of the local manifest; the pump waits until latest() shows its version.
        a->checkForUpdates (true);
        ASSERT_TRUE (pumpUntil ([&] { return a->latest().remoteVersion == "0.5.0"; }, 5000));
    }
    EXPECT_TRUE (first.expired()); // the last holder took it down

    // A new service reads what the previous one's check saved.
    auto next = getSharedUpdateService();
    // No check runs here; these values come from the cache file the earlier service saved.
    EXPECT_TRUE (next->latest().updateAvailable);
    EXPECT_EQ (next->latest().remoteVersion, "0.5.0");
    EXPECT_GT (next->latest().lastCheckedAtMs, 0);
}

TEST_F (UpdateCheckTest, ServiceBroadcastsRequestsAndResults)
{
    TinyHttpServer server;
    // The 1 s delay keeps the check running long enough to observe the repeated request.
    server.setReply ("/v", { 200, manifestJson ("0.6.0"), 1000, false });
    ScopedEnv url ("PIXWICK_VERSION_URL", server.url ("/v").toStdString());

    auto service = getSharedUpdateService();
    ServiceWatcher watcher (*service);

    // A check is requested and runs; pressing Check again starts nothing new.
    service->checkForUpdates (false);
    EXPECT_TRUE (service->isChecking());
    // The first change message must come while the check is still running.
    ASSERT_TRUE (pumpUntil ([&] { return watcher.changes == 1; }, 2000));
    EXPECT_TRUE (watcher.sawChecking[0]);

    // A forced request during a running check still broadcasts, but the single request count below
    // shows no second download began.
    service->checkForUpdates (true);
    ASSERT_TRUE (pumpUntil ([&] { return watcher.changes == 2; }, 2000));
    EXPECT_TRUE (watcher.sawChecking[1]);

    // The result: the listener sees no check running and the new values.
    ASSERT_TRUE (pumpUntil ([&] { return watcher.changes == 3; }, 10000));
    // The third message carries the result: nothing running and the new version visible.
    EXPECT_FALSE (watcher.sawChecking[2]);
    EXPECT_EQ (watcher.sawVersion[2], "0.6.0");
    EXPECT_EQ (server.requestCount(), 1);

    // Showing the page again within the interval: no check, but a change message each time.
    for (int i = 0; i < 2; ++i)
    {
        // Now within the default interval, each automatic request starts nothing but still sends
        // one change message.
        service->checkForUpdates (false);
        EXPECT_FALSE (service->isChecking());
        ASSERT_TRUE (pumpUntil ([&] { return watcher.changes == 4 + i; }, 2000));
    }
    // Extra pumping gives any late request time to show up in the count.
    pumpFor (100);
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateCheckTest, ReleasingTheServiceDuringADownloadCancelsIt)
{
    TinyHttpServer server;
    server.setReply ("/slow", { 200, manifestJson ("0.7.0"), 30000, false });
    ScopedEnv url ("PIXWICK_VERSION_URL", server.url ("/slow").toStdString());

    auto service = getSharedUpdateService();
    auto watcher = std::make_unique<ServiceWatcher> (*service);
    service->checkForUpdates (true);
    // Waits until the download is under way and the watcher has seen the start message.
    ASSERT_TRUE (pumpUntil ([&] { return server.requestCount() == 1 && watcher->changes == 1; }, 5000));
    // The watcher is destroyed before the service is released, so its reference never outlives the
    // service.
    watcher.reset();

    const auto releaseStart = juce::Time::getMillisecondCounter();
    // Releasing the last holder mid-download must return promptly, and the cancelled check must
    // save nothing.
    service.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - releaseStart, 5000u);

    pumpFor (200);
    EXPECT_FALSE (cacheFile().exists());
}
