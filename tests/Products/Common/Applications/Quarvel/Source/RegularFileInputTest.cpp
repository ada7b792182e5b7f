// A regular file opened once for reading: what is read is the file that was checked, whatever takes its path
// afterwards, and each stream keeps its own position.
#include "RegularFileInput.h"
#include "HostileFileFixtures.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace Orvane::Common
{
namespace
{
juce::String ReadAll(juce::InputStream& stream)
{
    return stream.readEntireStreamAsString();
}
} // namespace

TEST(RegularFileInput, ReadsTheFileItCheckedAfterAFifoTakesItsPath)
{
    Testing::TemporaryFolder folder;
    const juce::File file = folder.GetFile("take.wav");
    ASSERT_TRUE(file.replaceWithText("RIFF and the rest"));
    juce::String failure;
    const auto input = RegularFileInput::Open(file, failure);
    ASSERT_NE(input, nullptr) << failure;
    EXPECT_EQ(input->GetSize(), 17);

    // A FIFO renamed over the path: the open file is still the one read, and a new opening refuses the FIFO.
    const juce::File fifo = folder.GetFile("fifo");
    ASSERT_TRUE(Testing::MakeFifo(fifo));
    ASSERT_EQ(std::rename(fifo.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
    Testing::FifoBackstop backstop(file);
    EXPECT_EQ(RegularFileInput::Open(file, failure), nullptr);
    EXPECT_EQ(failure.toStdString(), "it is not a regular file");

    auto first = input->CreateStream();
    auto second = input->CreateStream();
    char head[4] = {};
    ASSERT_EQ(first->read(head, 4), 4);
    EXPECT_EQ(juce::String(head, 4), "RIFF");
    EXPECT_EQ(ReadAll(*second), "RIFF and the rest");
    EXPECT_EQ(ReadAll(*first), " and the rest");
    EXPECT_TRUE(first->isExhausted());
    EXPECT_EQ(first->read(head, 4), 0);
    EXPECT_EQ(backstop.Stop(), 0) << "the opening waited on the FIFO until the backstop opened it for writing";
}
} // namespace Orvane::Common
