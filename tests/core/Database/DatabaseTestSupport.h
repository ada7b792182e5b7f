#pragma once
#include "Database/SQLiteDatabase.h"
#include "Database/SQLiteSession.h"

#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Data/TypeHandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace Orvane::DatabaseTest
{
namespace fs = std::filesystem;

/** A fresh folder under the system's temporary folder, removed with everything in it. */
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quarvel-database-XXXXXX").string();
        if(::mkdtemp(pattern.data()) == nullptr)
        {
            ADD_FAILURE() << "cannot create a temporary folder";
            return;
        }
        path = pattern;
    }
    ~TemporaryFolder()
    {
        if(path.empty() || path.filename().string().rfind("quarvel-database-", 0) != 0)
            return;
        std::error_code error;
        fs::remove_all(path, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string File(const std::string& name) const { return (path / name).string(); }

    fs::path path;
};

/** The record of the test table: a row id (0 for a new row), a text key and a number. */
struct TestRecord
{
    int64_t rowId = 0;
    std::string key;
    int64_t number = 0;

    int64_t id() const { return rowId; }
    bool operator==(const TestRecord&) const = default;
};

/** Statements logged while it lives; the log is empty at its start. */
class StatementLog
{
public:
    StatementLog() { SQLiteSession::SetStatementLogForTesting(true); }
    ~StatementLog() { SQLiteSession::SetStatementLogForTesting(false); }
    std::vector<std::string> Take() { return SQLiteSession::TakeStatementLogForTesting(); }
};

// One record of an import journal written by hand, to make journals a library did not write: its length, its fields
// each ended by a NUL, and their FNV-1a checksum.
inline std::string JournalRecord(const std::vector<std::string>& fields)
{
    std::string payload;
    for(const std::string& field : fields)
        payload += field + '\0';
    uint32_t hash = 2166136261u;
    for(const char c : payload)
        hash = (hash ^ (unsigned char) c) * 16777619u;
    std::string record;
    const auto put32 = [&](uint32_t value)
    {
        for(int k = 0; k < 4; ++k)
            record += (char) ((value >> (8 * k)) & 0xFF);
    };
    put32((uint32_t) payload.size());
    record += payload;
    put32(hash);
    return record;
}

// The regular files below the folder (a library's sound folder: the files its sounds and copies are in).
inline std::set<std::string> RegularFilesBelow(const std::string& folder)
{
    std::set<std::string> files;
    for(const auto& entry : fs::recursive_directory_iterator(folder))
        if(entry.is_regular_file())
            files.insert(entry.path().string());
    return files;
}
} // namespace Orvane::DatabaseTest

namespace Poco::Data
{
template <>
class TypeHandler<Orvane::DatabaseTest::TestRecord> : public AbstractTypeHandler
{
public:
    using Record = Orvane::DatabaseTest::TestRecord;

    static std::size_t size() { return 3; }

    static void bind(std::size_t pos, const Record& record, AbstractBinder::Ptr binder, AbstractBinder::Direction dir)
    {
        // A row id of 0 asks SQLite for a new one.
        if(record.rowId == 0)
            binder->bind(pos, NULL_GENERIC, dir);
        else
            binder->bind(pos, static_cast<Poco::Int64>(record.rowId), dir);
        binder->bind(pos + 1, record.key, dir);
        binder->bind(pos + 2, static_cast<Poco::Int64>(record.number), dir);
    }

    static void prepare(std::size_t pos, const Record& record, AbstractPreparator::Ptr preparator)
    {
        preparator->prepare(pos, static_cast<Poco::Int64>(record.rowId));
        preparator->prepare(pos + 1, record.key);
        preparator->prepare(pos + 2, static_cast<Poco::Int64>(record.number));
    }

    static void extract(std::size_t pos, Record& record, const Record&, AbstractExtractor::Ptr extractor)
    {
        Poco::Int64 value = 0;
        record.rowId = extractor->extract(pos, value) ? value : 0;
        if(!extractor->extract(pos + 1, record.key))
            record.key.clear();
        value = 0;
        record.number = extractor->extract(pos + 2, value) ? value : 0;
    }
};
} // namespace Poco::Data
