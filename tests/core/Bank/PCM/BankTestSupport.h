#pragma once
#include "Bank/PCM/FlatSampleBankVerifier.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "FlatBankRows.h"
#include "TestProduct.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace BankTest
{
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
