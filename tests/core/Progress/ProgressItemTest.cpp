/*
 * Checks how progress counted in units is shown as a percentage, and how items that belong to a
 * context behave. A plain ProgressItem divides its units by its total; a GlobalProgressItem also
 * takes the context lock when it reports and sits in the context's GlobalProgressObject from
 * construction to destruction. Its static switch sEnable is shared by the process, so a test that
 * turns it off has to turn it on again. One further test checks the bytes of a shared silent audio
 * block.
 */
#include "Progress/ProgressItem.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Progress/GlobalProgressItem.h"
#include "Progress/GlobalProgressObject.h"
#include "Util/SilentAudioSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace Orvane;

TEST(ProgressItem, ShowsTruncatedPercentOfTheTotal)
{
    ProgressItem item("Import", 3);
    EXPECT_EQ(item.GetValue().ToInt32(), 0);
    int shown[3];
    for(int& percent : shown)
    {
        item.IncrementCurrentProgressValue(1);
        percent = item.GetValue().ToInt32();
    }
    // One of three units is 33.3 percent and two are 66.7; the fraction is dropped, not rounded,
    // so 66 and not 67.
    EXPECT_EQ(shown[0], 33);
    EXPECT_EQ(shown[1], 66);
    EXPECT_EQ(shown[2], 100);
    EXPECT_FALSE(item.IsValueEditable());
    EXPECT_EQ(item.GetParameterDescriptor(), &PercentParameterDescriptor::UnsignedNonModulatableInstance);
}

TEST(ProgressItem, ValuesOutsideTheTotalAreClipped)
{
    struct Case
    {
        const char* name;
        int total;
        int units;
        int shown;
    };
    // The percentage is clipped to 0 ... 100 while the raw unit count is kept as set. In the huge
    // case 2000000000 * 100 does not fit a 32-bit int, yet 100 is expected. A total of 0 or below
    // shows 0.
    const Case cases[] = {
        {"half", 200, 100, 50},       {"beyond the total", 10, 25, 100}, {"negative", 10, -4, 0},
        {"huge", 1, 2000000000, 100}, {"total of 0", 0, 5, 0},           {"negative total", -5, 5, 0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgressItem item("Task", c.total);
        item.SetCurrentProgressValue(c.units);
        EXPECT_EQ(item.GetValue().ToInt32(), c.shown);
        EXPECT_EQ(item.GetCurrentProgressValue(), c.units);
    }
}

// A task that already holds the context lock reports without blocking; a report from another thread waits for it.
TEST(ProgressItem, PublishesUnderTheContextLock)
{
    Context context;
    GlobalProgressItem item(&context, "Preload", 4);
    std::unique_lock<SharedRecursiveMutex> held(context.GetLock());
    item.IncrementCurrentProgressValue(1);
    EXPECT_EQ(item.GetValue().ToInt32(), 25);

    std::atomic<bool> reported{false};
    std::thread other(
        [&]
        {
            item.IncrementCurrentProgressValue(1);
            reported = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(reported.load()) << "another thread reported while the lock was held";
    EXPECT_EQ(item.GetValue().ToInt32(), 25);
    // The lock has to be released before the join: the other thread waits for it, and joining
    // first would hang.
    held.unlock();
    other.join();
    EXPECT_TRUE(reported.load());
    EXPECT_EQ(item.GetValue().ToInt32(), 50);
}

TEST(GlobalProgressItem, HangsItselfLastUnderTheGlobalProgressObjectWhileItLives)
{
    Context context;
    GlobalProgressObject& list = context.GetGlobalProgressObject();
    EXPECT_EQ(list.GetContext(), &context);
    {
        GlobalProgressItem first(&context, "First", 1);
        auto second = std::make_unique<GlobalProgressItem>(&context, "Second", 1);
        ASSERT_EQ(list.GetNumChildObjects(), 2);
        EXPECT_EQ(list.GetMutableChildObject(0), &first);
        EXPECT_EQ(list.GetMutableChildObject(1), second.get());
        EXPECT_EQ(first.GetParentObject(), &list);

        GlobalProgressItem third(&context, "Third", 1);
        EXPECT_EQ(list.GetMutableChildObject(2), &third);
        second.reset();
        ASSERT_EQ(list.GetNumChildObjects(), 2);
        EXPECT_EQ(list.GetMutableChildObject(0), &first);
        EXPECT_EQ(list.GetMutableChildObject(1), &third);
    }
    EXPECT_EQ(list.GetNumChildObjects(), 0);

    GlobalProgressItem::sEnable = false;
    {
        GlobalProgressItem hidden(&context, "Hidden", 1);
        EXPECT_EQ(list.GetNumChildObjects(), 0);
        hidden.SetCurrentProgressValue(1);
        EXPECT_EQ(hidden.GetValue().ToInt32(), 100);
    }
    // Restores the shared switch for tests that run later in the same process.
    GlobalProgressItem::sEnable = true;
}

TEST(SilentAudioSignal, IsOneZeroedStereoBlockOf64Frames)
{
    const auto& silence = SilentAudioSignal<StereoAudioSignal<float, 64>>::sInstance;
    // 64 frames of 2 floats with 4 bytes each make 512 bytes.
    static_assert(sizeof(silence) == 512);
    const char zeros[512] = {};
    EXPECT_EQ(std::memcmp(&silence, zeros, sizeof(zeros)), 0);
}
