#pragma once
#include "Engine/ProductBase.h"

#include <atomic>

namespace EngineTestKit
{
/** The product of the tests, installed for its lifetime (the one installed before it comes back after it). It
    answers as no product does until a test sets an answer; each is settable from any thread. */
class TestProduct : public Orvane::ProductBase
{
public:
    TestProduct();
    ~TestProduct() override;

    bool AllowsSmoothingOfUndoActionChanges() const override { return smoothing.load(); }
    bool ShouldPreloadSampleBanks() const override { return preload.load(); }
    bool ShouldKeepReleasedSampleStartCache(Orvane::Context*, bool) const override { return keepReleased.load(); }
    bool IsDateTimeValid(Orvane::Context*) const override { return dateTimeValid.load(); }
    bool AreStoredModulatorsPlacedByIds() const override { return placedByIds.load(); }

    std::atomic<bool> smoothing{false};
    std::atomic<bool> preload{false};
    std::atomic<bool> keepReleased{false};
    std::atomic<bool> dateTimeValid{false};
    std::atomic<bool> placedByIds{false};

private:
    Orvane::ProductBase* previous;
};
} // namespace EngineTestKit
