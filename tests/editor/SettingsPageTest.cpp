// The Settings page: the check button while a check runs, the status line
// (also after a failed check), the about text's size and credits, and which
// address the download button hands to the browser, and how.

#include "EditorWindowSupport.h"

#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "PageCards.h"
#include "ProductConfig.h"
#include "TestEnvironment.h"
#include "UpdateService.h"
#include "WebAddress.h"

#include <csignal>

using namespace editortest;

namespace
{
// Answers one manifest request on 127.0.0.1, but only once release() is called.
class SlowManifestServer : private juce::Thread
{
public:
    // Binds to port 0 on loopback so the system picks a free port, which url() reads back, and
    // starts the thread at once so run() is already waiting for a connection when the test sends a
    // request.
    explicit SlowManifestServer(std::string manifestBody) : juce::Thread("slow manifest"), body(std::move(manifestBody))
    {
        // When a client has already closed its end, the write in run() would otherwise raise
        // SIGPIPE and end the whole test process. That happens with the silent server, whose
        // client gives up before the reply.
        std::signal(SIGPIPE, SIG_IGN);
        listening = listener.createListener(0, "127.0.0.1");
        startThread();
    }

    // The order matters. The exit flag is set first, then released is signalled so a run() blocked
    // in wait() returns. Closing the listener makes waitForNextConnection return null. stopThread
    // then waits up to 5 s.
    ~SlowManifestServer() override
    {
        signalThreadShouldExit();
        released.signal();
        listener.close();
        stopThread(5000);
    }

    // run() ignores the request path and sends the same body to any request.
    juce::String url() const { return "http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/version.json"; }
    void release() { released.signal(); }
    bool isListening() const { return listening; }

private:
    // Serves at most one connection, then the thread ends. It reads one chunk of the request
    // without parsing it and holds the reply until release(). Content-Length is body.size() in
    // bytes, and Connection: close tells the client no second request is served.
    void run() override
    {
        std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
        if (client == nullptr)
            return;
        char request[2048];
        client->read(request, sizeof(request), false);
        // The wait gives up after 10 s even without release(). A server that is never released
        // still writes its reply then, by which time its client has given up.
        released.wait(10000);
        const auto reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                           + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        client->write(reply.data(), (int) reply.size());
        // Keeps the socket open briefly so the client can read the reply before the socket is
        // destroyed.
        juce::Thread::sleep(100);
    }

    std::string body;
    juce::StreamingSocket listener;
    // Stays false if createListener failed. Tests assert it before they use url().
    bool listening = false;
    juce::WaitableEvent released;
};

// Builds a cache as if a check had just finished: stamped with the current time, with
// remoteVersion 0.2.0 when an update is available and 0.1.0 otherwise.
UpdateCheck::Cache updateWith(const juce::String& notes, const juce::String& downloadUrl, bool available = true,
                              bool failed = false)
{
    UpdateCheck::Cache cache;
    cache.lastCheckedAtMs = juce::Time::currentTimeMillis();
    cache.updateAvailable = available;
    cache.remoteVersion = available ? "0.2.0" : "0.1.0";
    cache.notes = notes;
    cache.downloadUrl = downloadUrl;
    cache.lastCheckFailed = failed;
    return cache;
}

// Looks up the settings page's index in pages instead of assuming its position.
void showSettings(NuboEditor& editor)
{
    editor.showPage(editor.pages.indexOf(editor.settingsPage.get()));
}
} // namespace

TEST(SettingsPage, CheckButtonShowsARunningCheckAndTheResultArrives)
{
    PrivateHome home;
    SlowManifestServer server(R"({ "version": "0.2.0", "notes": "Line one\r\nLine two", "downloadUrl": "https://example.com/get" })");
    ASSERT_TRUE(server.isListening());
    // Points the update service at the local server. no_proxy keeps the loopback request from
    // being routed through a proxy set in the environment.
    ScopedEnv url("PIXWICK_VERSION_URL", server.url().toStdString());
    ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");

    NuboFxProcessor processor;
    NuboEditor editor(processor);
    auto& page = *editor.settingsPage;
    EXPECT_EQ(page.checkButton.getButtonText(), "Check"); // opening the editor starts no check
    EXPECT_TRUE(page.checkButton.isEnabled());
    EXPECT_FALSE(processor.updateService->isChecking());

    // Index 1 is taken to be the settings page here. Because the server holds its reply until
    // release(), the running state can be observed without racing the result.
    editor.showPage(1); // showing the page starts a check
    EXPECT_TRUE(processor.updateService->isChecking());
    EXPECT_EQ(page.checkButton.getButtonText(), "Checking...");
    EXPECT_FALSE(page.checkButton.isEnabled());
    EXPECT_EQ(page.latestButton.getButtonText(), "Get Latest Version");

    server.release();
    ASSERT_TRUE(pumpUntil([&] { return processor.updateService->latest().updateAvailable; }, 10000));
    // The button is updated through the message loop after the service result, so the test pumps
    // again. A timeout here is reported by the expectations below.
    pumpUntil([&] { return page.checkButton.isEnabled(); }, 2000);
    EXPECT_EQ(page.checkButton.getButtonText(), "Check");
    EXPECT_TRUE(page.checkButton.isEnabled());
    EXPECT_EQ(page.latestButton.getButtonText(), "Download Update");
    // The CRLF in the notes comes out as two spaces: "Line one\r\nLine two" becomes "Line one
    // Line two".
    EXPECT_EQ(page.statusText(), juce::String::fromUTF8("Update available: 0.2.0 \xe2\x80\x94 Line one  Line two"));

    // Showing the page again asks again, but inside the interval no check starts;
    // "Check" starts one regardless.
    editor.showPage(1);
    // The result has only just arrived, so the default check interval has not passed.
    EXPECT_FALSE(processor.updateService->isChecking());
    EXPECT_EQ(page.checkButton.getButtonText(), "Check");
    // Calls the handler directly, skipping the button's own click handling.
    page.checkButton.onClick();
    EXPECT_TRUE(processor.updateService->isChecking());
    // isChecking() turns true at once, but the label changes only after the message loop runs.
    EXPECT_TRUE(pumpUntil([&] { return page.checkButton.getButtonText() == "Checking..."; }, 2000));
    EXPECT_FALSE(page.checkButton.isEnabled());
}

TEST(SettingsPage, StatusLineJoinsNoteLinesAndDropsEmptyNotes)
{
    PrivateHome home;
    NuboInstrumentProcessor processor;
    // A bare SettingsPage with no editor. A fresh private home has no cache, so the page starts
    // out up to date.
    SettingsPage page(processor);
    auto& service = *processor.updateService;
    EXPECT_EQ(page.statusText(), "You're up to date.");
    struct Case
    {
        const char* notes;
        const char* status;
        bool failed = false;
    };
    // Notes made only of whitespace count as empty, so no separator is appended after the version.
    const Case cases[] = {
        { "Faster\r\nFixes", "Update available: 0.2.0 \xe2\x80\x94 Faster  Fixes" },
        { "  \r\n  ", "Update available: 0.2.0" },
        { "", "Update available: 0.2.0" },
        // A failed check with an update known from before: the failure, then the known update.
        { "Faster\r\nFixes", "Couldn't check for updates. Update available: 0.2.0 \xe2\x80\x94 Faster  Fixes", true },
        { "", "Couldn't check for updates. Update available: 0.2.0", true },
    };
    for (const auto& c : cases)
    {
        // The status is read right after handleResult with no pumping, so statusText() follows the
        // service's state directly. The button label is checked only after pumpFor.
        service.handleResult(updateWith(c.notes, {}, true, c.failed));
        EXPECT_EQ(page.statusText(), juce::String::fromUTF8(c.status)) << c.notes;
    }
    pumpFor(20);
    EXPECT_EQ(page.latestButton.getButtonText(), "Download Update");
    service.handleResult(updateWith("", "", false));
    pumpFor(20);
    EXPECT_EQ(page.statusText(), "You're up to date.");
    EXPECT_EQ(page.latestButton.getButtonText(), "Get Latest Version");
    // A failure with no update known shows only the failure sentence.
    service.handleResult(updateWith("", "", false, true));
    EXPECT_EQ(page.statusText(), "Couldn't check for updates.");

    // The about text credits our own synthesis, the recordings and the font truthfully.
    for (const char* words : { "our own synthesis", "FluidR3", "MIT License", "Rubik Mono One",
                               "SIL Open Font License 1.1", "no game audio or sample ROMs" })
        EXPECT_TRUE(SettingsPage::aboutText.contains(words)) << words;
    EXPECT_FALSE(SettingsPage::aboutText.contains("from scratch"));
}

// Each check pressed in one plug-in, then the page opened afresh in the other
// from the cache file alone: a failure says so both times, keeps what was known,
// and the next check that gets an answer shows the result again.
TEST(SettingsPage, FailedCheckSaysSoNowAndWhenReopenedUntilACheckSucceeds)
{
    PrivateHome home;
    ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
    // Removes any interval override so the default interval applies. The second block of each step
    // relies on a check that has just run being inside it.
    ScopedEnv interval("PIXWICK_UPDATE_CHECK_INTERVAL_MS", std::nullopt);
    // Both processor kinds read and write this one file under the private home, which lets each
    // step's second block see what the first recorded.
    const auto cacheFile = home.folder.getChildFile(".config/Chirpwell/update_check.json");

    // A loopback port that was just free: the connection is refused at once.
    int closedPort = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }
    SlowManifestServer newer(R"({ "version": "0.2.0", "notes": "Faster" })");
    // A client that connects gets no bytes back until the server's 10 s fallback, so the check
    // fails by the client timing out.
    SlowManifestServer silent("{}"); // never released: accepts, then says nothing until the client gives up
    SlowManifestServer same(R"({ "version": "0.1.0" })");
    ASSERT_TRUE(newer.isListening() && silent.isListening() && same.isListening());
    // newer and same answer as soon as they are asked.
    newer.release();
    same.release();

    const auto knownUpdate = juce::String::fromUTF8("Update available: 0.2.0 \xe2\x80\x94 Faster");
    struct Step
    {
        const char* label;
        juce::String address;
        bool instrument;
        juce::String status;
        bool failed;
        const char* remoteVersion;
    };
    // The steps depend on each other through the cache file. The missing local file fails with
    // nothing known. The answering server then records 0.2.0. The refused port and the silent
    // server both fail but keep remoteVersion 0.2.0, so the failure sentence comes before the
    // known update. The same-version server finally replaces it with 0.1.0.
    const Step steps[] = {
        { "missing file", home.folder.getChildFile("missing.json").getFullPathName(), true,
          "Couldn't check for updates.", true, "" },
        { "a server that answers", newer.url(), false, knownUpdate, false, "0.2.0" },
        { "nothing listening", "http://127.0.0.1:" + juce::String(closedPort) + "/version.json", true,
          "Couldn't check for updates. " + knownUpdate, true, "0.2.0" },
        { "a server that never answers", silent.url(), false, "Couldn't check for updates. " + knownUpdate, true, "0.2.0" },
        { "a server that answers with this version", same.url(), true, "You're up to date.", false, "0.1.0" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.label);
        // The address stays set for both blocks of the step.
        ScopedEnv url("PIXWICK_VERSION_URL", step.address.toStdString());
        {
            // step.instrument picks the processor kind for the first block, and the second block
            // uses the opposite one.
            auto processor = makeProcessor(step.instrument);
            NuboEditor editor(*processor);
            auto& page = *editor.settingsPage;
            const auto& service = *processor->updateService;
            // Completion is detected by lastCheckedAtMs changing, because a failed check stamps
            // the time too. The 15 s limit covers the silent server.
            const auto before = service.latest().lastCheckedAtMs;
            page.checkButton.onClick();
            EXPECT_TRUE(service.isChecking());
            // The web stream gives up on a silent server after about 4 s.
            ASSERT_TRUE(pumpUntil([&] { return service.latest().lastCheckedAtMs != before; }, 15000));
            EXPECT_EQ(page.statusText(), step.status);
            EXPECT_EQ(page.checkButton.getButtonText(), "Check");
            // The label follows the remembered remoteVersion, so it still offers the download
            // after the two failures.
            EXPECT_EQ(page.latestButton.getButtonText(), step.remoteVersion == juce::String("0.2.0") ? "Download Update" : "Get Latest Version");

            // Checks the file itself, down to the exact timestamp the service holds, not just what
            // the page shows.
            const auto saved = juce::JSON::parse(cacheFile.loadFileAsString());
            EXPECT_EQ((bool) saved["lastCheckFailed"], step.failed);
            EXPECT_EQ(saved["remoteVersion"].toString(), step.remoteVersion);
            EXPECT_EQ((juce::int64) saved["lastCheckedAtMs"], service.latest().lastCheckedAtMs);
        }
        {
            // Opened later in the other plug-in: within the interval no check runs,
            // and the page shows what the cache file recorded.
            auto other = makeProcessor(!step.instrument);
            NuboEditor editor(*other);
            showSettings(editor);
            EXPECT_FALSE(other->updateService->isChecking());
            EXPECT_EQ(editor.settingsPage->statusText(), step.status);
        }
    }
}

// The about text keeps all its credits and is laid out at full size: at 75 %
// its letters stay at least 9 px high.
TEST(SettingsPage, AboutTextIsReadableAndWhole)
{
    PrivateHome home;
    for (const bool instrument : { true, false })
    {
        auto processor = makeProcessor(instrument);
        NuboEditor editor(*processor);
        const auto& page = *editor.settingsPage;
        // The layout checks below assume this default page size.
        ASSERT_EQ(page.getWidth(), 892);
        ASSERT_EQ(page.getHeight(), 562);

        auto glyphs = page.aboutLayout();
        ASSERT_GT(glyphs.getNumGlyphs(), 0);
        // cards[2] holds the about text. Every non-whitespace glyph must lie inside its body, with
        // a half-pixel allowance for rounding.
        const auto body = cardBody(page.cards[2]).toFloat();
        juce::String shown;
        // Starts above any real glyph height, so the first measured glyph replaces it.
        float smallest = 1000.0f;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        {
            const auto& glyph = glyphs.getGlyph(i);
            shown << juce::String::charToString(glyph.getCharacter());
            if (glyph.isWhitespace())
                continue;
            smallest = juce::jmin(smallest, glyph.getBounds().getHeight());
            EXPECT_TRUE(body.expanded(0.5f).contains(glyph.getBounds())) << i << " " << glyph.getBounds().toString();
        }
        // 12 px at full size is what keeps the 9 px stated above at 75 %: 12 × 0.75 = 9.
        EXPECT_GE(smallest, 12.0f);

        // Every word is laid out (no ellipsis, nothing cut), credits included.
        EXPECT_EQ(shown.removeCharacters(" "), SettingsPage::aboutText.removeCharacters(" "));
        for (const char* words : { "FluidR3", "MIT License", "Rubik Mono One", "SIL Open Font License 1.1" })
            EXPECT_TRUE(shown.contains(words)) << words;

        // The cards above keep room below their controls.
        EXPECT_GE(page.cards[0].getBottom(), page.sizeBox.getBottom() + 40);
        EXPECT_GE(page.cards[1].getBottom(), page.latestButton.getBottom() + 3 * 13 + 40);
    }
}

TEST(SettingsPage, OnlyWellFormedWebAddressesAreOpened)
{
    struct Case
    {
        const char* address;
        bool wellFormed;
    };
    // Per this table, only http and https with a non-empty host pass, in either letter case, with
    // user info and a port allowed. Spaces, quotes, backslashes, backticks, $, control characters,
    // non-ASCII characters and percent signs not followed by two hex digits all fail.
    const Case cases[] = {
        { "https://example.com/get?v=0.2.0&os=linux#top", true },
        { "HTTPS://EXAMPLE.COM/GET", true },
        { "http://example.com/", true },
        { "https://example.com/a%20b", true },
        { "https://user@example.com:8443/x", true },
        { "https://", false },
        { "https:///path", false },
        { "ftp://example.com/", false },
        { "https://example.com/\"; touch /tmp/x; \"", false },
        { "https://example.com/$(touch /tmp/x)", false },
        { "https://example.com/`id`", false },
        { "https://example.com/a b", false },
        { "https://example.com/a'b", false },
        { "https://example.com/a\\b", false },
        { "https://example.com/a\nb", false },
        { "https://example.com/%zz", false },
        { "https://example.com/%4", false },
        { "https://example.com/\xc3\xa9", false },
        { "javascript:alert(1)", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWellFormedWebAddress(juce::String::fromUTF8(c.address)), c.wellFormed) << c.address;
}

TEST(SettingsPage, DownloadButtonStartsTheBrowserWithOneArgumentAndNoShell)
{
    PrivateHome home;
    // A fake browser launcher first in PATH that records its arguments.
    const auto bin = home.folder.getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory().wasOk());
    const auto log = home.folder.getChildFile("launched.txt");
    const auto marker = home.folder.getChildFile("pwned");
    const auto fake = bin.getChildFile("xdg-open");
    // The fake launcher appends "argument count|first argument" for each call. A log line
    // "1|address" therefore shows exactly one argument with the address unchanged.
    ASSERT_TRUE(fake.replaceWithText("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE(fake.setExecutePermission(true));
    // Putting bin first makes this launcher win the PATH lookup. /usr/bin stands in if PATH is
    // unset.
    ScopedEnv path("PATH", (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin")).toStdString());

    NuboFxProcessor processor;
    SettingsPage page(processor);
    auto& service = *processor.updateService;
    // The configured download page is the fallback target in the cases below.
    const auto downloadPage = service.config().downloadPageUrl;
    const auto hostile = "https://example.com/\"$(touch " + marker.getFullPathName() + ")`touch " + marker.getFullPathName() + "`";

    struct Case
    {
        juce::String downloadUrl;
        bool available;
        juce::String opened;
    };
    // A download address is opened only when an update is available and the address is https.
    // Surrounding spaces are trimmed, and letter case is kept. Plain http falls back to the
    // download page even though isWellFormedWebAddress accepts it, as do an empty address and the
    // address with shell syntax.
    const Case cases[] = {
        { "https://example.com/get", true, "https://example.com/get" },
        { "  HTTPS://EXAMPLE.COM/GET  ", true, "HTTPS://EXAMPLE.COM/GET" },
        { "http://example.com/get", true, downloadPage },
        { "", true, downloadPage },
        { "https://example.com/get", false, downloadPage },
        { hostile, true, downloadPage },
    };
    int launches = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.downloadUrl.toStdString());
        // The pure chooser and the real button path are both checked against the same expected
        // address.
        EXPECT_EQ(chooseDownloadTarget(updateWith({}, c.downloadUrl, c.available), service.config()), c.opened);
        service.handleResult(updateWith({}, c.downloadUrl, c.available));
        page.latestButton.onClick();
        ++launches;
        // The launch is asynchronous, so the test waits until the log has one line per launch so
        // far. trim drops the final newline so no empty line is counted.
        ASSERT_TRUE(pumpUntil([&] { return juce::StringArray::fromLines(log.loadFileAsString().trim()).size() == launches; },
                              5000));
        EXPECT_EQ(juce::StringArray::fromLines(log.loadFileAsString().trim())[launches - 1], "1|" + c.opened);
    }

    // The hostile address never reaches a shell, even when handed straight to the launcher.
    bool started = true;
    // The direct call returns null and clears started for this address. The short sleep gives any
    // spawned process time to create the marker before its absence is checked.
    EXPECT_EQ(openInBrowser(hostile, started), nullptr);
    EXPECT_FALSE(started);
    juce::Thread::sleep(100);
    EXPECT_FALSE(marker.exists());
}
