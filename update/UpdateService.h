#pragma once
// The process-wide owner of the update check: the product configuration, the
// background checker and the latest result. Listeners get a change message
// when a check is requested (started or not) and when a result arrives.

#include "ProductConfig.h"
#include "UpdateChecker.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace UpdateCheck
{
class Service : public juce::ChangeBroadcaster
{
public:
    // Reads update_check.json once, on the constructing thread.
    Service();

    // Stops the checker first: a download is cancelled, the worker joined, and
    // a result still on its way is dropped instead of reaching this object.
    ~Service() override;

    // Message thread. Asks the checker to start (forced: regardless of the
    // interval) and always sends a change message, so listeners refresh.
    void checkForUpdates (bool force);

    // Message thread: a delivered result becomes the latest one.
    void handleResult (Cache cache);

    bool isChecking() const noexcept;
    const Cache& latest() const noexcept { return latestResult; }
    const ProductConfig& config() const noexcept { return productConfig; }

private:
    ProductConfig productConfig;
    std::unique_ptr<Checker> checker;
    Cache latestResult;

    JUCE_DECLARE_NON_COPYABLE (Service)
};
} // namespace UpdateCheck

// The module's one service while any holder keeps it; a new one (reading the
// cache file again) once all holders have let go.
std::shared_ptr<UpdateCheck::Service> getSharedUpdateService();
