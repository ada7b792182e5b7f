#pragma once
#include "Database/SoundDatabase.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/UUIDGenerator.h>

#include <filesystem>
#include <string>

namespace BenchmarkSupport
{
// Writes `count` small stored sound files below folder, 500 a subfolder ("<i / 500>/sound<i>"): programs named
// "Sound <i>" with a random UUID, by the author when one is given, each with a payload of about 200 bytes.
inline void WriteStoredSounds(const std::filesystem::path& folder, int count, const char* author = nullptr)
{
    for(int i = 0; i < count; ++i)
    {
        VelkProtocolMessage::ObjectInfo info;
        std::string bytes(16, '\0');
        Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(bytes.data());
        info.set_uuid(bytes);
        info.set_name("Sound " + std::to_string(i));
        if(author != nullptr)
            info.set_author(author);
        VelkProtocolMessage::SoundDatabase::Instrument payload;
        payload.set_main_category(std::string(200, 'p'));
        const std::string file = (folder / std::to_string(i / 500) / ("sound" + std::to_string(i))).string();
        Orvane::StorableObjectBase::WriteToFileStatic(file, payload, "Program", 0, &info, true);
    }
}
} // namespace BenchmarkSupport
