#pragma once
// Opening a web address in the user's browser. Addresses come from a manifest
// on the network, so only well-formed http(s) addresses are opened, and the
// browser is started with an argument list, never through a shell.

#include <juce_core/juce_core.h>

#include <memory>

namespace UpdateCheck
{
struct Cache;
}
struct ProductConfig;

// An "http://" or "https://" address (scheme in any letter case) with a host,
// made only of the characters RFC 3986 allows in a URI, less those a shell or
// a command line could take for something else: no quotes, blanks, backticks,
// "$", backslashes or control characters; every "%" starts an escape of two
// hex digits.
bool isWellFormedWebAddress(const juce::String& address);

// What the Settings page's download button opens: the download address of a
// known update when it is a well-formed https address (blanks at the ends
// trimmed), otherwise the product's download page.
juce::String chooseDownloadTarget(const UpdateCheck::Cache& latest, const ProductConfig& config);

// Starts the system's browser on the address; false when the address is not
// well-formed or the browser could not be started. On Linux this runs
// "xdg-open" with the address as its one argument; the returned process (null
// when none was started) is kept by the caller only to collect it later.
std::unique_ptr<juce::ChildProcess> openInBrowser(const juce::String& address, bool& started);
