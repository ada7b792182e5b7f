#pragma once
#include <mutex>

namespace Orvane
{
/** The product that embeds the engine. The engine only asks it questions; a process without a product object (no
    instance installed) gets the answers a plain engine needs, given with each caller. */
class ProductBase
{
public:
    virtual ~ProductBase() = default;

    // Whether value changes made by undo actions may glide to their value instead of jumping there.
    virtual bool AllowsSmoothingOfUndoActionChanges() const { return false; }

    // The process-wide product object; null unless a product installs one.
    static ProductBase* sInstance;
    static std::mutex sMutex;
};
} // namespace Orvane
