// The read of every row after set-up, on a thread of its own: set-up reads only the schema and the ends of the
// table, so that a start stays cheap however large the library.
#include "Database/DamageRecovery.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"

#include <Poco/Data/SessionFactory.h>
#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace Orvane
{
void SoundLibrary::StartDatabaseCheck()
{
    StopDatabaseCheck();
    StopThreadsAtExitFromNowOn();
    mDatabaseCheckStopping = false;
    mDatabaseCheck = std::thread([this] { RunDatabaseCheck(); });
}

void SoundLibrary::WaitForDatabaseCheck()
{
    if(mDatabaseCheck.joinable())
        mDatabaseCheck.join();
}

void SoundLibrary::StopDatabaseCheck()
{
    mDatabaseCheckStopping = true;
    WaitForDatabaseCheck();
    mDamage.JoinBackground(); // a recovery the check or a call started reads the file too
}

void SoundLibrary::StopThreadsAtExit()
{
    // An instance never destroyed (a program that ends without deleting it) would leave its check reading, and its
    // recovery writing, on statements whose mutexes the exit destroys. Not from those threads themselves.
    SoundLibrary* library = GetInstanceWithoutCreating();
    if(library != nullptr && !DamageRecovery::OnRecoveryThread() &&
       library->mDatabaseCheck.get_id() != std::this_thread::get_id())
        library->StopDatabaseCheck();
}

void SoundLibrary::StopThreadsAtExitFromNowOn()
{
    Poco::Data::SessionFactory::instance();
    Poco::UUIDGenerator::defaultGenerator();
    static const bool registered = std::atexit(&SoundLibrary::StopThreadsAtExit) == 0;
    (void) registered;
}

void SoundLibrary::RunDatabaseCheck()
{
    pthread_setname_np(pthread_self(), "LibraryCheck");
    bool started = false;
    int64_t after = 0; // the last row read
    std::vector<int64_t> ids;
    std::vector<Record> records;
    std::chrono::steady_clock::duration held{};
    while(!mDatabaseCheckStopping)
    {
        // A pause as long as the last batch held the lock, so that the check takes at most half of the reading
        // connection's time.
        std::this_thread::sleep_for(held);
        try
        {
            // Batches by row id, so that rows written meanwhile neither hide nor repeat others; each batch reads
            // the leaves of its ids, then the whole rows with whatever pages they overflow into.
            const ConnectionLock reading = LockReadConnection();
            const auto batchStart = std::chrono::steady_clock::now();
            if(!HasReadDatabase())
                return;
            std::string sql = "SELECT rowid FROM " + mReadDatabase->GetTableName();
            if(started)
                sql += " WHERE rowid > " + std::to_string(after);
            sql += " ORDER BY rowid LIMIT " + std::to_string(DatabaseCheckBatchRows);
            mReadDatabase->GetSession()->ExecuteInto(sql, ids);
            if(ids.empty())
                return;
            mReadDatabase->ReadRecords(Range<int64_t>{ids.front(), ids.back() + 1}, records);
            started = true;
            after = ids.back();
            held = std::chrono::steady_clock::now() - batchStart;
        }
        catch(const std::exception& error)
        {
            // Damage is noted by the session (and recovered below); any other error ends the check, leaving the
            // rows to the statements that read them.
            if(!mDamage.Met())
            {
                const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
                std::cerr << "The check of the sound database stopped: "
                          << (poco != nullptr ? poco->displayText() : std::string(error.what())) << "\n";
                return;
            }
        }
        if(mDamage.Met())
        {
            // Under the writer lock, as for damage met by any statement; the rebuilt file is read whole already.
            // A library going away leaves it to its next set-up.
            if(!mDatabaseCheckStopping)
                RecoverIfDamageMet(std::chrono::steady_clock::time_point::max());
            return;
        }
        if(mImportStepHook)
            mImportStepHook(ImportStep::CheckBatchRead);
    }
}
} // namespace Orvane
