#pragma once
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "SubRate/Streaming/StreamingBuffer.h"

#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace StreamingTest
{
/** A bank without views whose PCM data file 0 lies in the sandbox. */
class StreamBank : public Orvane::SampleBankBase
{
public:
    explicit StreamBank(const std::string& folder) : SampleBankBase(nullptr, 2, 7, folder) {}
    std::string GetBankName() const override { return "Stream"; }
    int GetNumMultiSamples() const override { return 0; }
    int GetNumSamples() const override { return 0; }
    Orvane::MultiSampleBase* GetMultiSample(int) const override { return nullptr; }
    Orvane::SampleBase* GetSample(int) const override { return nullptr; }
};

/** PCM data at fileOffset bytes into the data area of the bank's file 0: channels x sampleBytes per frame. The
    streaming side asks for the file offset while it fills, which lets a test act at that moment (onFill). */
class StreamSource : public Orvane::SampleDataSourceBase
{
public:
    StreamSource(Orvane::SampleBankBase* bank, int channels, int sampleBytes, uint32_t fileOffset,
                 CompressionType compression = Uncompressed)
        : SampleDataSourceBase(bank), channels(channels), sampleBytes(sampleBytes), fileOffset(fileOffset),
          compression(compression)
    {
    }

    uint32_t GetFileOffsetBytes() const override
    {
        if(onFill)
            onFill();
        return fileOffset;
    }
    uint32_t GetNumSampleFrames() const override { return 0; }
    int GetNumChannels() const override { return channels; }
    int GetSampleSizeBytes() const override { return sampleBytes; }
    int32_t GetBasePitch() const override { return 0; }
    uint32_t GetSampleRateHz() const override { return 48000; }
    CompressionType GetCompressionType() const override { return compression; }
    void GetMuLawCoefficients(int, int16_t& a, int16_t& b) const override { a = b = 0; }
    float GetNormalizationFactor(int) const override { return 1.0f; }

    int FrameBytes() const { return channels * sampleBytes; }

    std::function<void()> onFill;

private:
    int channels;
    int sampleBytes;
    uint32_t fileOffset;
    CompressionType compression;
};

/** A PCM data file of the bank whose bytes never repeat with a short period; Frame(f) gives frame f's bytes. */
class StreamFile
{
public:
    static constexpr int kHeaderBytes = 64;

    StreamFile(const Orvane::FileTest::Sandbox& sandbox, int frames, int frameBytes, uint32_t fileOffset)
        : bank(sandbox.base.string()), frameBytes(frameBytes), dataStart(kHeaderBytes + fileOffset)
    {
        bytes.resize(size_t(dataStart) + size_t(frames) * size_t(frameBytes));
        for(size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + i / 253 * 7 + 1) & 0xff);
        Orvane::FileTest::Sandbox::Write(bank.GetPcmFilePath(0), bytes);
    }

    std::string Frame(int frame) const
    {
        return bytes.substr(size_t(dataStart) + size_t(frame) * size_t(frameBytes), size_t(frameBytes));
    }

    StreamBank bank;

private:
    int frameBytes;
    uint32_t dataStart;
    std::string bytes;
};

/** Reads count bytes from the ring at the read position (wrapping at the capacity) and takes them. */
inline std::string TakeBytes(Orvane::StreamingBuffer& buffer, int32_t count)
{
    std::string taken;
    int32_t position = buffer.GetReadPosition();
    for(int32_t i = 0; i < count; ++i)
    {
        taken += char(buffer.GetData()[position]);
        position = (position + 1) % buffer.mCapacity;
    }
    buffer.ConsumeBytes(count);
    return taken;
}
} // namespace StreamingTest
