#pragma once
#include <mutex>

namespace Orvane
{
class Context;

/** The product that embeds the engine. The engine only asks it questions; a process without a product object (no
    instance installed) gets the answers a plain engine needs, given with each caller. */
class ProductBase
{
public:
    virtual ~ProductBase() = default;

    // Whether value changes made by undo actions may glide to their value instead of jumping there.
    virtual bool AllowsSmoothingOfUndoActionChanges() const { return false; }

    // Whether flat sample banks may preload their precache file at all; without a product, no.
    virtual bool ShouldPreloadSampleBanks() const { return false; }
    // Whether a sample start cache whose last use was released stays suggested for reuse (true) or drops its data
    // at once (false); asked for the cache's context with the release's force flag. Without a product, dropped.
    virtual bool ShouldKeepReleasedSampleStartCache(Context* context, bool force) const
    {
        (void) context;
        (void) force;
        return false;
    }
    // Whether the product's clock may stamp sound-database records made in the context; without a product, no
    // (the stamps are then left at 0).
    virtual bool IsDateTimeValid(Context* context) const
    {
        (void) context;
        return false;
    }

    // Whether a stored modulator list places its modulators by their stored 1-based ids; without a product, no.
    virtual bool AreStoredModulatorsPlacedByIds() const { return false; }

    // The process-wide product object; null unless a product installs one.
    static ProductBase* sInstance;
    static std::mutex sMutex;
};
} // namespace Orvane
