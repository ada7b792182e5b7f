#pragma once
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Object/Context.h"

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Orvane::DatabaseTest
{
/** The rows of a set, each after a space, in order. */
inline std::string RowsText(const SparseSet<int64_t>& rows)
{
    std::string text;
    for(int k = 0; k < rows.GetNumRanges(); ++k)
        for(int64_t row = rows.GetRange(k).start; row < rows.GetRange(k).end; ++row)
            text += " " + std::to_string(row);
    return text;
}

/** A file's bytes; empty when it cannot be read. */
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Records the library's added, changed and refresh notifications as text. */
class LibraryEventRecorder : public SoundLibraryBase::Listener
{
public:
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        events.push_back("added" + RowsText(rows));
    }
    void SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        events.push_back("changed" + RowsText(rows));
    }
    void SoundLibraryRefreshObjectInPool(SoundLibraryBase*, int64_t row) override
    {
        events.push_back("refresh " + std::to_string(row));
    }
    std::vector<std::string> events;
};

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
/** The library fixture with a context of its own for imports, and helpers to import a file and read a row. */
class ImportingSoundLibraryFixture : public SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        context.SetDynamicHeapSize(1 << 20, 1 << 19);
    }

    SoundLibraryBase::ImportOption Option(const std::string& path)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path);
        option.context = &context;
        return option;
    }

    bool ImportFile(const std::string& path, SoundLibraryBase::ImportResult& result)
    {
        return library->ImportFile(Option(path), result);
    }

    // The row of the UUID; a record with id 0 when there is none.
    SoundDatabase::Record RowOf(const Poco::UUID& uuid)
    {
        SoundDatabase::Record record;
        library->ReadRecord(uuid, record);
        return record;
    }

    Context context;
};

/** The library fixture with an event recorder attached to the library for the whole test. */
class RecordedSoundLibraryFixture : public SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        library->listeners.Add(&listener);
    }
    void TearDown() override
    {
        library->listeners.Remove(&listener);
        SoundLibraryFixture::TearDown();
    }

    LibraryEventRecorder listener;
};
} // namespace Orvane::DatabaseTest
