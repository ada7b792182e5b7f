#include "Util/DeletedAtShutdown.h"
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using Orvane::DeletedAtShutdown;

namespace
{

std::string sDeleted; // tags of deleted instances, in order

// A singleton of the core library's pattern; its tag is recorded when it is deleted.
template <char Tag>
class TestSingleton : public DeletedAtShutdown
{
public:
    static TestSingleton* GetInstance()
    {
        if(_singletonInstance == nullptr && !alreadyInside)
        {
            alreadyInside = true;
            createdOnceAlready = true;
            auto* instance = new TestSingleton;
            alreadyInside = false;
            _singletonInstance = instance;
        }
        return _singletonInstance;
    }
    static TestSingleton* PeekInstance() { return _singletonInstance; }

    ~TestSingleton() override
    {
        sDeleted += Tag;
        if(_singletonInstance == this)
            _singletonInstance = nullptr;
        if(onDelete)
            onDelete();
    }

    static inline void (*onDelete)() = nullptr;

private:
    static inline TestSingleton* _singletonInstance = nullptr;
    static inline bool alreadyInside = false;
    static inline bool createdOnceAlready = false;
};

using A = TestSingleton<'A'>;
using B = TestSingleton<'B'>;
using C = TestSingleton<'C'>;
using D = TestSingleton<'D'>;
using E = TestSingleton<'E'>;

int Check(bool condition, const char* what)
{
    if(!condition)
        std::fprintf(stderr, "failed: %s (deleted \"%s\")\n", what, sDeleted.c_str());
    return condition ? 0 : 1;
}

// Runs in a child process: deleting every singleton of the process must not reach other tests.
void DeleteAllScenario()
{
    int failures = 0;
    A::GetInstance();
    B::GetInstance();
    E::GetInstance();
    C::GetInstance();
    delete E::PeekInstance(); // deleted early: not deleted again
    B::onDelete = [] { D::GetInstance(); };

    DeletedAtShutdown::DeleteAllInstances();
    failures += Check(sDeleted == "ECBDA", "newest first, singletons created by destructors included");
    failures += Check(A::PeekInstance() == nullptr && D::PeekInstance() == nullptr, "instance pointers cleared");

    // The registry starts afresh: a new instance is deleted, the old ones are not touched again.
    sDeleted.clear();
    B::onDelete = nullptr;
    A* const again = A::GetInstance();
    failures += Check(again != nullptr, "singleton created again after shutdown");
    DeletedAtShutdown::DeleteAllInstances();
    failures += Check(sDeleted == "A", "only the new instance deleted");
    DeletedAtShutdown::DeleteAllInstances();
    failures += Check(sDeleted == "A", "nothing left to delete");

    std::exit(failures);
}

} // namespace

TEST(DeletedAtShutdownDeathTest, DeleteAllInstancesDeletesEverySingletonOnceNewestFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DeleteAllScenario(), testing::ExitedWithCode(0), "");
}
