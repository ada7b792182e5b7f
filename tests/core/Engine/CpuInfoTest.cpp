/*
 * Checks the lifetime of the shared CpuInfo instance and the limits of the cycle budget, which
 * stays within 1 and the largest int.
 */
#include "Engine/CpuInfo.h"
#include <gtest/gtest.h>

using Orvane::CpuInfo;

TEST(CpuInfo, OneInstanceUntilItIsDeletedThenANewOne)
{
    CpuInfo* first = CpuInfo::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CpuInfo::GetInstance(), first);
    // The brand name comes without the blanks that pad it.
    const std::string name = first->GetProcessorName();
    if(!name.empty())
    {
        EXPECT_NE(name.front(), ' ');
        EXPECT_NE(name.back(), ' ');
    }

    // The name was copied into a string above, so it can still be compared once its instance is
    // gone.
    delete first;
    CpuInfo* second = CpuInfo::GetInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetProcessorName(), name);

    // Deleting another instance leaves the registered one in place.
    delete new CpuInfo();
    EXPECT_EQ(CpuInfo::GetInstance(), second);
}

TEST(CpuInfo, CycleBudgetIsTheClockRateOverTheBlockRateAndCanBeSet)
{
    // 3.0e9 giving 4000000 is a division by 750. Zero and negative rates end at 1, and a quotient
    // too big for an int ends at 2147483647 instead of overflowing.
    EXPECT_EQ(CpuInfo::CycleBudgetForClockRate(3.0e9), 4000000);
    EXPECT_EQ(CpuInfo::CycleBudgetForClockRate(2.0e9), CpuInfo::kDefaultCycleBudget);
    EXPECT_EQ(CpuInfo::CycleBudgetForClockRate(0.0), 1);
    EXPECT_EQ(CpuInfo::CycleBudgetForClockRate(-1.0), 1);
    EXPECT_EQ(CpuInfo::CycleBudgetForClockRate(1.0e30), 2147483647);

    CpuInfo info;
    EXPECT_GE(info.GetCycleBudget(), 1);
    info.SetCycleBudget(1234567);
    EXPECT_EQ(info.GetCycleBudget(), 1234567);
    info.SetCycleBudget(-5);
    EXPECT_EQ(info.GetCycleBudget(), 1);
}
