#pragma once
// Flat sample bank files and their PCM data files, written into folders as a bank import finds them.
#include "Bank/PCM/MonolithicPcmFile.h"
#include "FlatBankRows.h"
#include "Util/VelkUuid.h"

#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace SampleBankFiles
{
namespace rows = FlatBankRows;

struct MultiSampleEntry
{
    std::string name;
    std::vector<uint8_t> uuid = {}; // empty: the bank's positional id
    std::vector<std::string> categories = {};
};

/** A bank of the vendor ("Velk" 0, "User" 2) whose multisamples each play one stereo 16-bit sample of PCM data
    file 0, with one start cache of 100 bytes at the start of the precache block. */
inline rows::BankRow Bank(const std::string& vendorName, int bankId, const std::string& name,
                          const std::vector<MultiSampleEntry>& multiSamples)
{
    rows::BankRow bank;
    bank.bankId = bankId;
    bank.vendorName = vendorName;
    bank.name = name;
    const rows::DataSourceRow source = {0,  0,    1000,        48000, 2, 2, rows::fb::Compression_Uncompressed,
                                        {}, 0.0f, {{0, 0, 99}}};
    bank.samples = {{source, 0, 0, 0, 1000, 0, 0, {}, 0, 0, 0.0f, false, false, false, false, {}}};
    for(const MultiSampleEntry& m : multiSamples)
        bank.multiSamples.push_back({m.name,
                                     std::nullopt,
                                     m.uuid,
                                     m.categories,
                                     0,
                                     {{0, rows::fb::ChannelSelect_Stereo, 0, 127, 60, false, 0.0f, {}, std::nullopt}}});
    return bank;
}

/** {"Velk", vendor, 0, 0, 0, 0, type 1, bank id, 0xFFFFFFFF}: the id that names a bank file. */
inline Orvane::VelkUuid BankUuid(int vendor, int bankId)
{
    return Orvane::VelkUuid(uint8_t(vendor), 1, uint16_t(bankId), 0xFFFFFFFFu);
}

inline std::string UuidText(const Orvane::VelkUuid& uuid)
{
    return Poco::UUID(uuid).toString();
}

inline std::string WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

inline std::string BytesOf(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

/** The bank's buffer in folder / the text of its bank id. */
inline std::string WriteBankFile(const std::string& folder, int vendor, const rows::BankRow& bank)
{
    return WriteFile(folder + "/" + UuidText(BankUuid(vendor, bank.bankId)), BytesOf(rows::Build(bank)));
}

/** PCM data file `index` of the bank (-2: the precache file) in folder, written by the bank writer. */
inline std::string WritePcmDataFile(const std::string& folder, int vendor, int bankId, int index,
                                    const std::string& data)
{
    Orvane::MonolithicPcmFile file(folder, "Bank", vendor, bankId, index, 0);
    EXPECT_TRUE(file.WriteHeader(true));
    file.WritePcmData(data.data(), static_cast<int>(data.size()));
    file.WriteObjectInfo();
    EXPECT_TRUE(file.Close());
    return file.GetFilePath();
}
} // namespace SampleBankFiles
