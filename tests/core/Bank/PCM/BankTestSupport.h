#pragma once
#include "Bank/PCM/FlatSampleBankVerifier.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Engine/ProductBase.h"
#include "FlatBankRows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace BankTest
{
/** The product object of the tests: answers the two preload queries as set, and installs itself as the process's
    product for its lifetime. */
class TestProduct : public Orvane::ProductBase
{
public:
    TestProduct()
    {
        previous = sInstance;
        sInstance = this;
    }
    ~TestProduct() override { sInstance = previous; }

    bool ShouldPreloadSampleBanks() const override { return preload.load(); }
    bool ShouldKeepReleasedSampleStartCache(Orvane::Context*, bool) const override { return keepReleased.load(); }

    std::atomic<bool> preload{false};
    std::atomic<bool> keepReleased{false};

private:
    ProductBase* previous;
};

/** Sets the collection preload flag that banks ask for their own collection, for its lifetime. */
class CollectionPreloadFlag
{
public:
    explicit CollectionPreloadFlag(bool flag)
    {
        sFlag = flag;
        Orvane::SampleBankBase::sCollectionPreloadFlagHook = [](const Orvane::VelkUuid&) { return sFlag; };
    }
    ~CollectionPreloadFlag() { Orvane::SampleBankBase::sCollectionPreloadFlagHook = nullptr; }

private:
    static inline bool sFlag = false;
};

/** The buffer checked as the bank loader checks it, copied into memory of the C allocator, and the bank built over
    it as the loader builds it. Null when the buffer fails verification. */
inline std::unique_ptr<Orvane::SampleBankFlat> MakeBank(Orvane::Context* context, const std::vector<uint8_t>& bytes,
                                                        const std::string& folder)
{
    void* buffer = std::malloc(bytes.size());
    std::memcpy(buffer, bytes.data(), bytes.size());
    if(Orvane::FlatSampleBankVerifier::GetVerifiedBank(buffer, bytes.size()) == nullptr)
    {
        std::free(buffer);
        ADD_FAILURE() << "the bank buffer fails verification";
        return nullptr;
    }
    return std::make_unique<Orvane::SampleBankFlat>(context, buffer, folder, false);
}
} // namespace BankTest
