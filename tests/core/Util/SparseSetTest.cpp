/*
 * Checks a set of integers kept as sorted half-open ranges, for 32-bit and 64-bit values. Tables
 * of steps pin down how ranges merge, split and shrink, and further tests cover lookup by index
 * and the flat form used in protobuf fields. The last test applies random operations to the set
 * and to a std::set side by side and compares the two. Most checks go through the flattened
 * boundary list, which shows a missed merge that membership alone would hide.
 */
#include "Util/SparseSet.h"
#include "Util/ProtobufUtil.h"

#include <google/protobuf/repeated_field.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

using namespace Orvane;

namespace
{
// Flattens the ranges to start, end, start, end, with each end exclusive: the values 2, 3 and 9
// give {2, 4, 9, 10}.
template <typename T>
std::vector<T> boundariesOf(const SparseSet<T>& set)
{
    std::vector<T> list;
    for(int k = 0; k < set.GetNumRanges(); ++k)
    {
        list.push_back(set.GetRange(k).start);
        list.push_back(set.GetRange(k).end);
    }
    return list;
}

enum class SetOp
{
    add,
    remove,
    addSorted
};
// For add and remove, a and b are the start and the exclusive end; addSorted uses a alone.
struct SetStep
{
    SetOp op;
    int a;
    int b;
};
struct SparseSetCase
{
    const char* name;
    std::vector<SetStep> steps;
    std::vector<int> expected;
};
} // namespace

template <typename T>
class SparseSetTest : public ::testing::Test
{
};
using SparseSetWidths = ::testing::Types<int32_t, int64_t>;
// Each test below runs once for each width, with TypeParam as the value type.
TYPED_TEST_SUITE(SparseSetTest, SparseSetWidths);

TYPED_TEST(SparseSetTest, OperationsGiveTheExpectedRanges)
{
    using T = TypeParam;
    const SetOp add = SetOp::add, remove = SetOp::remove, sorted = SetOp::addSorted;
    // Ranges that only touch must merge, since 10 is outside [5, 10) and begins [10, 12). A sorted
    // value v acts as [v, v + 1): adding 8 between [5, 8) and [9, 12) closes the gap and leaves
    // [5, 12). Despite the name, a value below the last one is also accepted and put in its place.
    const SparseSetCase cases[] = {
        {"touching ranges merge", {{add, 5, 10}, {add, 10, 12}}, {5, 12}},
        {"touching from below merge", {{add, 10, 12}, {add, 5, 10}}, {5, 12}},
        {"separate ranges stay apart", {{add, 5, 10}, {add, 12, 15}}, {5, 10, 12, 15}},
        {"overlapping ranges merge", {{add, 5, 10}, {add, 12, 15}, {add, 8, 13}}, {5, 15}},
        {"remove from the middle splits", {{add, 5, 10}, {remove, 7, 8}}, {5, 7, 8, 10}},
        {"remove everything empties", {{add, 5, 10}, {remove, 0, 100}}, {}},
        {"remove the start", {{add, 5, 10}, {remove, 0, 7}}, {7, 10}},
        {"remove the end", {{add, 5, 10}, {remove, 8, 20}}, {5, 8}},
        {"remove across two ranges", {{add, 5, 10}, {add, 12, 15}, {remove, 8, 13}}, {5, 8, 13, 15}},
        {"remove up to a range's start", {{add, 5, 10}, {add, 12, 15}, {remove, 8, 12}}, {5, 8, 12, 15}},
        {"remove between ranges changes nothing", {{add, 5, 10}, {add, 12, 15}, {remove, 10, 12}}, {5, 10, 12, 15}},
        {"remove beyond the last boundary changes nothing", {{add, 5, 10}, {remove, 10, 20}}, {5, 10}},
        {"remove below the first boundary changes nothing", {{add, 5, 10}, {remove, 0, 5}}, {5, 10}},
        {"empty range adds nothing", {{add, 3, 3}}, {}},
        {"inverted range adds nothing", {{add, 5, 10}, {add, 4, 2}}, {5, 10}},
        {"empty range removes nothing", {{add, 5, 10}, {remove, 7, 7}}, {5, 10}},
        {"sorted values", {{sorted, 1, 0}, {sorted, 2, 0}, {sorted, 3, 0}, {sorted, 7, 0}}, {1, 4, 7, 8}},
        {"sorted value below the last", {{add, 5, 8}, {sorted, 2, 0}}, {2, 3, 5, 8}},
        {"sorted value inside a range", {{add, 5, 8}, {sorted, 6, 0}}, {5, 8}},
        {"sorted value filling a gap", {{add, 5, 8}, {add, 9, 12}, {sorted, 8, 0}}, {5, 12}},
        {"negative values", {{add, -10, -5}, {add, -5, 0}, {remove, -8, -7}}, {-10, -8, -7, 0}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh set for each case, so no case depends on the one before.
        SparseSet<T> set;
        for(const auto& step : c.steps)
        {
            if(step.op == SetOp::add)
                set.AddRange({(T) step.a, (T) step.b});
            else if(step.op == SetOp::remove)
                set.RemoveRange({(T) step.a, (T) step.b});
            else
                set.AddSortedValue((T) step.a);
        }
        EXPECT_EQ(boundariesOf(set), std::vector<T>(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(set.IsEmpty(), c.expected.empty());
    }
}

TYPED_TEST(SparseSetTest, ValuesByIndexAndMembership)
{
    using T = TypeParam;
    SparseSet<T> set;
    // An index out of range gives 0, which is also a possible member, so callers must compare the
    // index with Size() first.
    EXPECT_EQ(set.GetValue(0), 0);
    EXPECT_EQ(set.Size(), 0);
    EXPECT_FALSE(set.Contains(0));

    set.AddRange({2, 4});
    set.AddRange({9, 10});
    // The size counts values and not ranges: two from [2, 4) and one from [9, 10).
    EXPECT_EQ(set.Size(), 3);
    EXPECT_EQ(set.GetValue(0), 2);
    EXPECT_EQ(set.GetValue(1), 3);
    // Index 2 passes over the two values of the first range and lands on the start of the second.
    EXPECT_EQ(set.GetValue(2), 9);
    EXPECT_EQ(set.GetValue(3), 0); // the index equal to the size
    EXPECT_EQ(set.GetValue(-1), 0);
    EXPECT_FALSE(set.Contains(1));
    EXPECT_TRUE(set.Contains(2));
    EXPECT_TRUE(set.Contains(3));
    EXPECT_FALSE(set.Contains(4));
    EXPECT_TRUE(set.Contains(9));
    EXPECT_FALSE(set.Contains(10));

    set.Clear();
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(set.GetNumRanges(), 0);
}

TYPED_TEST(SparseSetTest, WireFormIsStartEndPairs)
{
    using T = TypeParam;
    SparseSet<T> set;
    set.AddRange({2, 4});
    set.AddRange({9, 10});

    google::protobuf::RepeatedField<T> field;
    // A leftover element shows whether the copy clears the field first.
    field.Add(77); // replaced, not appended to
    ProtobufUtil::CopySparseSet(set, &field);
    EXPECT_EQ(std::vector<T>(field.begin(), field.end()), (std::vector<T>{2, 4, 9, 10}));

    SparseSet<T> back;
    ProtobufUtil::ReadSparseSet(field, back);
    EXPECT_EQ(back, set);

    field.Clear();
    for(T v : {2, 4, 9}) // trailing odd element
        field.Add(v);
    // The set still holds the ranges read before, so the result also shows that reading replaces
    // them. The 9 has no end and is dropped.
    ProtobufUtil::ReadSparseSet(field, back);
    EXPECT_EQ(boundariesOf(back), (std::vector<T>{2, 4}));

    field.Clear();
    for(T v : {9, 12, 5, 3, 1, 4, 3, 10}) // unsorted, inverted and overlapping pairs
        field.Add(v);
    // [9, 12) goes in first, the inverted pair 5, 3 adds nothing, [1, 4) stays apart, and [3, 10)
    // then bridges both into [1, 12). The field's order therefore does not matter.
    ProtobufUtil::ReadSparseSet(field, back);
    EXPECT_EQ(boundariesOf(back), (std::vector<T>{1, 12}));
}

TYPED_TEST(SparseSetTest, RandomOperationsMatchAStdSet)
{
    using T = TypeParam;
    // The fixed seed repeats the same sequence on every run, so a reported step number can be
    // reached again.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> value(0, 200);
    // Lengths from -3 to 0 give inverted and empty ranges, for which the loops over the std::set
    // do nothing; the set must do nothing either.
    std::uniform_int_distribution<int> length(-3, 25);
    std::uniform_int_distribution<int> operation(0, 2);

    SparseSet<T> set;
    std::set<T> model;
    for(int step = 0; step < 3000; ++step)
    {
        const T start = (T) value(random);
        const T end = start + (T) length(random);
        switch(operation(random))
        {
        case 0:
            set.AddRange({start, end});
            for(T v = start; v < end; ++v)
                model.insert(v);
            break;
        case 1:
            set.RemoveRange({start, end});
            for(T v = start; v < end; ++v)
                model.erase(v);
            break;
        default:
            set.AddSortedValue(start);
            model.insert(start);
            break;
        }

        const std::vector<T> list = boundariesOf(set);
        // Strictly rising boundaries rule out empty, overlapping and touching ranges at once,
        // since two unmerged neighbours would show an equal end and start.
        for(size_t i = 1; i < list.size(); ++i)
            ASSERT_LT(list[i - 1], list[i]) << "step " << step;
        ASSERT_EQ(set.Size(), (T) model.size()) << "step " << step;
        // The check of every value is costly, so it runs on one step in 50; the boundaries and the
        // size are checked on each step.
        if(step % 50 == 0)
        {
            T index = 0;
            // A std::set iterates in ascending order, so its nth element must be the value at
            // index n.
            for(T v : model)
                ASSERT_EQ(set.GetValue(index++), v);
            // Starts reach 200 and lengths 25, so members stay below 225; the probe goes past both
            // ends.
            for(T v = -2; v < 230; ++v)
                ASSERT_EQ(set.Contains(v), model.count(v) == 1) << "value " << v;
        }
        // Emptying both every 500 steps returns the test to sparse sets, where splits and separate
        // ranges are more frequent than in a nearly full one.
        if(step % 500 == 499)
        {
            set.Clear();
            model.clear();
        }
    }
}
