#pragma once
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::DatabaseTest
{
/** A fresh library singleton set up under a temporary root of the FileSystem singleton; both singletons are
    deleted again at the end of the test. */
class SoundLibraryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete FileSystem::GetInstance();
        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.path.string() + "/"));
        library = SoundLibrary::GetInstance();
        ASSERT_TRUE(library->SetUp());
        database = library->GetDatabase();
    }

    void TearDown() override
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete FileSystem::GetInstance();
    }

    // Writes a new row and returns its id.
    int64_t AddRecord(const SoundDatabase::Record& record)
    {
        database->WriteRecord(record);
        return database->GetLastRowId();
    }

    static std::string BytesOf(const Poco::UUID& uuid)
    {
        std::string bytes(16, '\0');
        uuid.copyTo(bytes.data());
        return bytes;
    }

    TemporaryFolder root;
    SoundLibrary* library = nullptr;
    SoundDatabase* database = nullptr;
};
} // namespace Orvane::DatabaseTest
