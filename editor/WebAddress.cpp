/*
 * Checks that a web address is well formed, picks what the download button opens, and starts the
 * browser only on addresses that pass the check. Both chooseDownloadTarget and openInBrowser rely
 * on isWellFormedWebAddress; the first also requires https and otherwise falls back to the
 * configured download page.
 */
#include "WebAddress.h"

#include "ProductConfig.h"
#include "UpdateChecker.h"

namespace
{
bool isHexDigit(juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAllowedCharacter(juce::juce_wchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // RFC 3986 unreserved and reserved characters without the single quote and "$".
    return juce::String("-._~:/?#[]@!&()*+,;=%").containsChar(c);
}
} // namespace

bool isWellFormedWebAddress(const juce::String& address)
{
    juce::String rest;
    if (address.startsWithIgnoreCase("https://"))
        rest = address.substring(8);
    else if (address.startsWithIgnoreCase("http://"))
        rest = address.substring(7);
    else
        return false;

    // The authority runs to the first "/", "?" or "#" and must name a host.
    const int end = rest.indexOfAnyOf("/?#");
    const auto authority = end < 0 ? rest : rest.substring(0, end);
    const auto host = authority.fromLastOccurrenceOf("@", false, false).upToFirstOccurrenceOf(":", false, false);
    if (host.isEmpty())
        return false;

    // The scan covers the whole address, scheme included; the scheme's letters, ":" and "/" are
    // all allowed characters.
    for (auto p = address.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (!isAllowedCharacter(c))
            return false;
        if (c == '%')
        {
            // Both hex digits are consumed here, so "%41" passes, and "%4" at the end or "%zz"
            // fails.
            if (p.isEmpty() || !isHexDigit(p.getAndAdvance()) || p.isEmpty() || !isHexDigit(p.getAndAdvance()))
                return false;
        }
    }
    return true;
}

juce::String chooseDownloadTarget(const UpdateCheck::Cache& latest, const ProductConfig& config)
{
    // With no update the target is empty, fails the https test, and the configured page is
    // returned.
    const auto target = latest.updateAvailable ? latest.downloadUrl.trim() : juce::String();
    if (target.startsWithIgnoreCase("https://") && isWellFormedWebAddress(target))
        return target;
    return config.downloadPageUrl;
}

std::unique_ptr<juce::ChildProcess> openInBrowser(const juce::String& address, bool& started)
{
    started = false;
    if (!isWellFormedWebAddress(address))
        return nullptr;
#if JUCE_LINUX || JUCE_BSD
    auto process = std::make_unique<juce::ChildProcess>();
    // The address is passed as its own argument, not through a shell. A process is returned only
    // when it started, so the caller can collect it later.
    started = process->start(juce::StringArray { "xdg-open", address }, 0);
    return started ? std::move(process) : nullptr;
#else
    // The browser is launched through JUCE, so there is no process to keep and null is returned
    // even on success.
    started = juce::URL(address).launchInDefaultBrowser();
    return nullptr;
#endif
}
