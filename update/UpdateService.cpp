/*
 * The service seeds latestResult from the cache file, starts checks on request and turns each
 * delivered result into a change broadcast; a static cache hands one instance to all holders.
 */
#include "UpdateService.h"

#include "SharedCache.h"

namespace UpdateCheck
{
Service::Service()
    : productConfig (getProductConfig()),
      checker (std::make_unique<Checker> (productConfig)),
      latestResult (loadCache (productConfig))
{
}

Service::~Service()
{
    // Stopping before the reset means the lambda capturing this is never called once destruction
    // begins.
    checker->stop();
    checker.reset();
}

void Service::checkForUpdates (bool force)
{
    checker->start (force, [this] (Cache cache) { handleResult (std::move (cache)); });
    sendChangeMessage();
}

void Service::handleResult (Cache cache)
{
    latestResult = std::move (cache);
    sendChangeMessage();
}

bool Service::isChecking() const noexcept
{
    return checker != nullptr && checker->isRunning();
}
} // namespace UpdateCheck

std::shared_ptr<UpdateCheck::Service> getSharedUpdateService()
{
    static SharedCache<UpdateCheck::Service> cache;
    return cache.getOrCreate();
}
