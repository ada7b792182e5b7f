#pragma once
// A sample bank built by hand in a temporary folder and registered in a context's sample-bank registry, for the
// tests of the sample step and the sample lane.
#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Object/Context.h"
#include "Progress/ProgressItem.h"
#include "core/Bank/PCM/BankTestSupport.h"
#include "core/Bank/PCM/FlatBankRows.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace SampleStepTest
{
namespace rows = FlatBankRows;

constexpr int kVendor = 2; // "User"
constexpr int kBankId = 9;

/** The multisamples of the bank, by index. A zone from key 64 up has original key 72, the others 60. */
enum MultiSampleIndex
{
    StereoBoth = 0,   // one stereo zone playing both channels; 3 valid start offsets (0, 1, 7, 8)
    Mono,             // one mono zone
    StereoOneChannel, // two stereo zones, each selecting the left channel
    AllReverse,       // two zones, both samples always reverse
    NoStartOffsets,   // a stereo zone; no valid start offsets
    NumMultiSamples
};

enum SampleIndex
{
    MonoSample = 0, // 16-bit mono, 10000 frames, last frame 1999, loop from 1000, additional start at frame 100
    StereoSample,   // 16-bit stereo over the same data, last frame 1999
    ReverseSample,  // the mono data, always reverse
};

inline rows::BankRow SampleStepBank()
{
    rows::BankRow bank;
    bank.bankId = kBankId;
    bank.vendorName = "User";
    bank.name = "Steps";
    // Caches: mono frames 0-3999 (bytes 0-7999), stereo frames 0-1999 (bytes 0-7999), each in file 0.
    const rows::DataSourceRow mono = {0,  0,    10000,         48000, 2, 1, rows::fb::Compression_Uncompressed,
                                      {}, 0.0f, {{0, 0, 7999}}};
    const rows::DataSourceRow stereo = {0,  0,    5000,          48000, 2, 2, rows::fb::Compression_Uncompressed,
                                        {}, 0.0f, {{0, 0, 7999}}};
    const rows::SampleRow monoSample = {mono, 0, 0,    1000,  2000,  0,     0,     {100},
                                        0,    0, 0.0f, false, false, false, false, {}};
    rows::SampleRow stereoSample = monoSample;
    stereoSample.source = stereo;
    rows::SampleRow reverseSample = monoSample;
    reverseSample.alwaysReverse = true;
    bank.samples = {monoSample, stereoSample, reverseSample};

    const auto zone = [](uint16_t sample, rows::fb::ChannelSelect channel, int8_t bottom, int8_t top) {
        return rows::ZoneRow{sample, channel, bottom, top,         int8_t(bottom < 64 ? 60 : 72),
                             false,  0.0f,    {},     std::nullopt};
    };
    const auto both = rows::fb::ChannelSelect_Stereo;
    const auto left = rows::fb::ChannelSelect_Left;
    bank.multiSamples = {
        {"Stereo Both", std::nullopt, {}, {"User"}, 3, {zone(StereoSample, both, 0, 127)}},
        {"Mono", std::nullopt, {}, {"User"}, 3, {zone(MonoSample, both, 0, 127)}},
        {"Stereo Left",
         std::nullopt,
         {},
         {"User"},
         3,
         {zone(StereoSample, left, 0, 63), zone(StereoSample, left, 64, 127)}},
        {"All Reverse",
         std::nullopt,
         {},
         {"User"},
         3,
         {zone(ReverseSample, both, 0, 63), zone(ReverseSample, both, 64, 127)}},
        {"No Offsets", std::nullopt, {}, {"User"}, 0, {zone(StereoSample, both, 0, 127)}},
    };
    return bank;
}

inline std::string SampleStepPcmData()
{
    std::string bytes(40000, '\0');
    for(size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 300) & 0xFF);
    return bytes;
}

/** The bank's files in a temporary folder and the bank registered in the context's registry under its key. With
    preload the bank loads its preload cache first (the product and collection must ask for preloading). */
class RegisteredBank
{
public:
    RegisteredBank(Orvane::Context& context, bool preload) : context(context)
    {
        const std::string data = SampleStepPcmData();
        WritePcm(0, data);
        if(preload)
            WritePcm(-2, data);
        auto bank = BankTest::MakeBank(&context, rows::Build(SampleStepBank()), sandbox.root.string());
        if(preload)
        {
            Orvane::ProgressItem progress("Preload", 40000);
            EXPECT_TRUE(bank->PreloadSampleCache(&progress, nullptr));
        }
        flat = bank.get();
        Registry().AddBank(Key(), std::move(bank));
    }

    static uint32_t Key() { return (uint32_t(kVendor) << 16) | uint32_t(kBankId); }
    Orvane::SampleBankManager& Registry() { return context.GetSampleBankManager(); }
    Orvane::MultiSampleBase* MultiSample(int index) const { return flat->GetMultiSample(index); }
    Poco::UUID Uuid(int index) const { return MultiSample(index)->GetUuid(); }
    /** The use count of the start cache of a sample (its only cache). */
    int CacheUseCount(int sample) const
    {
        return flat->GetSample(sample)->GetMutableSampleDataSource()->GetStartCache(0)->GetUseCount();
    }
    Orvane::SampleStartCache* Cache(int sample) const
    {
        return flat->GetSample(sample)->GetMutableSampleDataSource()->GetStartCache(0);
    }

    Orvane::FileTest::Sandbox sandbox;
    Orvane::Context& context;
    Orvane::SampleBankFlat* flat = nullptr; // owned by the registry until deleted there

private:
    void WritePcm(int index, const std::string& data)
    {
        Orvane::MonolithicPcmFile file(sandbox.root.string(), "Bank", kVendor, kBankId, index, 0);
        EXPECT_TRUE(file.WriteHeader(true));
        file.WritePcmData(data.data(), static_cast<int>(data.size()));
        file.WriteObjectInfo();
        EXPECT_TRUE(file.Close());
    }
};
} // namespace SampleStepTest
