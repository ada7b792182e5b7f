#pragma once
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

namespace Orvane::DatabaseTest
{
/** Holds a query inside SQLite, mid-way through its rows: every connection opened while it lives has LIKE replaced by
    a function that answers as SQLite's own (ASCII letters in any case, no escape) but, at its first test of the
    pattern given, stops until Release. Connections opened before it keep SQLite's own LIKE. One at a time; any
    thread. */
class HeldLike
{
public:
    explicit HeldLike(std::string pattern) : pattern(std::move(pattern))
    {
        active = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Register));
    }
    ~HeldLike()
    {
        Release();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Register));
        active = nullptr;
    }
    HeldLike(const HeldLike&) = delete;
    HeldLike& operator=(const HeldLike&) = delete;

    // Whether a query reached the pattern and waits there, within the bound of a failing run.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if(!changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }))
            return false;
        std::cout << "A query is held inside its LIKE " << pattern << ".\n";
        return true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    static int Register(sqlite3* connection, char**, const sqlite3_api_routines*)
    {
        return sqlite3_create_function_v2(connection, "like", 2, SQLITE_UTF8, nullptr, &Like, nullptr, nullptr,
                                          nullptr);
    }

    static void Like(sqlite3_context* context, int, sqlite3_value** values)
    {
        const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
        if(pattern == nullptr || text == nullptr)
        {
            sqlite3_result_null(context);
            return;
        }
        if(HeldLike* self = active.load(); self != nullptr && self->pattern == pattern)
            self->Hold();
        sqlite3_result_int(context, sqlite3_strlike(pattern, text, 0) == 0);
    }

    void Hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if(held)
            return; // only the first test stops
        held = true;
        changed.notify_all();
        // Longer than the bounds of a failing run's waits: released by the test, at the latest as it ends.
        changed.wait_for(lock, std::chrono::seconds(600), [&] { return released; });
    }

    static inline std::atomic<HeldLike*> active{nullptr};
    const std::string pattern;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;     // guarded by mutex
    bool released = false; // guarded by mutex
};
} // namespace Orvane::DatabaseTest
