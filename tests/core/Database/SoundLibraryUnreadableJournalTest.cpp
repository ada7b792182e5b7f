// An import journal the library cannot read may name files that its run committed: set-up stops, and says whose
// journal it is and its mode, so that the member who can let it be read is known. Another account's journal, which
// this account cannot have written, of a run the database records no commit of leaves no file waiting: it is left
// for its owner, said with its owner and mode, and set-up goes on.
#include "Database/ImportJournal.h"

#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Orvane::UnreadableJournalTest
{
using DatabaseTest::TemporaryFolder;
namespace fs = std::filesystem;

class SoundLibraryUnreadableJournalTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    TemporaryFolder work;
};

TEST_F(SoundLibraryUnreadableJournalTest, AJournalThatCannotBeReadIsSaidWithItsOwnerAndModeAndStopsSetUpUnlessAnother)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the journal to another account";
    static constexpr uid_t member = 65534; // the account that sets the library up, without root's rights
    struct Case
    {
        const char* name;
        uid_t owner;
        const char* mode;
        bool another;
        bool setUp;
    };
    const Case cases[] = {
        {"another member's journal", 12345, "0600", true, true},
        {"this account's journal, not readable", member, "0200", false, false},
    };
    fs::permissions(work.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = work.path / c.name;
        ASSERT_NE(OpenLibrary(root), nullptr);
        const fs::path journal = fs::path(SoundLibrary::GetInstance()->GetLibraryFolder().toString()) /
                                 ImportJournal::FileNameOfRun("1-1-1-0");
        ResetSingletons();
        std::ofstream(journal) << "journal";
        for(const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            ASSERT_EQ(::lchown(entry.path().c_str(), member, member), 0) << entry.path();
        ASSERT_EQ(::chown(root.c_str(), member, member), 0);
        ASSERT_EQ(::chown(journal.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(journal.c_str(), (mode_t) std::stoi(c.mode, nullptr, 8)), 0);

        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        const DatabaseTest::SetUpOutcome outcome = DatabaseTest::SetUpWithoutRootRights(root);
        std::cout << outcome.messages;
        EXPECT_EQ(outcome.setUp, c.setUp) << "a journal of this account that cannot be read may hold committed files";
        EXPECT_EQ(outcome.messages.find("it is left for its owner") != std::string::npos, c.setUp) << outcome.messages;
        EXPECT_NE(outcome.messages.find("cannot be read (Permission denied; its owner is " +
                                        ImportJournal::OwnerText(c.owner) + ", its mode " + c.mode),
                  std::string::npos)
            << outcome.messages;
        EXPECT_EQ(outcome.messages.find("it is another account's") != std::string::npos, c.another) << outcome.messages;
        ResetSingletons();
    }
}
} // namespace Orvane::UnreadableJournalTest
