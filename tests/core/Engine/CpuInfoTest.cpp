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

    delete first;
    CpuInfo* second = CpuInfo::GetInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetProcessorName(), name);

    // Deleting another instance leaves the registered one in place.
    delete new CpuInfo();
    EXPECT_EQ(CpuInfo::GetInstance(), second);
}
