#pragma once
// What the sound-library harnesses share: a library set up afresh for every input under a root folder of its own,
// stored-object files made from fuzzer bytes, and the check that the library and its folders agree after the
// input, which aborts (a finding) when they do not.
#include "FuzzSupport.h"

#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/StorableObjectBase.h"
#include "core/Database/SoundLibraryConsistency.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace Fuzz
{
/** A library singleton set up under <work folder>/<name>/root, emptied before every input. Harnesses keep one
    for the whole run and never destroy it: the database layer's own statics may be gone at exit. */
class FreshLibrary
{
public:
    explicit FreshLibrary(const std::string& name) : folder(WorkFolder() + "/" + name) {}

    Orvane::SoundLibrary& SetUp()
    {
        TearDown();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        std::filesystem::create_directories(Root(), error);
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Root() + "/"));
        library = Orvane::SoundLibrary::GetInstance();
        if(!library->SetUp())
        {
            std::fprintf(stderr, "the library cannot be set up under %s\n", Root().c_str());
            std::abort();
        }
        return *library;
    }

    std::string Root() const { return folder + "/root"; }
    std::string Outside() const { return folder + "/outside"; } // a folder of the user's, outside the library

private:
    void TearDown()
    {
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }

    std::string folder;
    Orvane::SoundLibrary* library = nullptr;
};

/** The payload types a stored file may carry, by the fuzzer's choice. */
inline const char* PayloadType(unsigned char choice)
{
    static const char* const types[] = {"Program",   "Performance", "MultiSampleSet", "SoundList", "Scale",
                                        "Sequencer", "PCM",         "Effect"};
    return types[choice % (sizeof(types) / sizeof(types[0]))];
}

/** A stored-object file of the type, whose object information names the sound and whose payload is the body. */
inline std::string StoredObject(const char* type, const std::string& name, const std::string& uuid,
                                const std::string& body)
{
    VelkProtocolMessage::ObjectInfo info;
    info.set_name(name);
    if(uuid.size() == 16)
        info.set_uuid(uuid);
    VelkProtocolMessage::ObjectInfo payload; // any message: the library keeps the payload's bytes
    payload.set_name(body);
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        Orvane::StorableObjectBase::WriteToStreamStatic(output, payload, type, 0, &info);
        output.Close();
    }
    return stream.str();
}

/** Aborts, listing them, when the library and its folders disagree (see CheckSoundLibraryConsistency). */
inline void CheckLibraryConsistency(Orvane::SoundLibrary& library)
{
    const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(library);
    if(problems.empty())
        return;
    for(const std::string& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
}
} // namespace Fuzz
