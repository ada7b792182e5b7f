/*
 * Checks how a storable server object is read from bytes and how its defaults are written, kept
 * and recalled. Reading parses first; only if that succeeds does it stop the glides below the
 * object and call Recall between the started and completed notices. Defaults go to a file named
 * after the message type and into a store in memory, and the tests compare the two. The file
 * system and the defaults manager are process-wide, so the fixture replaces both around each test.
 */
#include "Object/StorableServerObject.h"

#include "ObjectTestSupport.h"
#include "ServerObjectTestSupport.h"

#include "Engine/EditTransactionFifo.h"
#include "Engine/Engine.h"
#include "File/DefaultsManager.h"
#include "File/FileSystem.h"
#include "Parameter/ParameterValue.pb.h"

#include "core/File/FileTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ServerObjectTest;
using Orvane::DefaultsManager;
using Orvane::FileSystem;

namespace
{
/** A server object stored as one text; its recall notes in a log how many glides still ran when it began. */
class StoredLabel : public Orvane::StorableServerObject<VelkProtocolMessage::StringParameter, ServerObject, false>
{
public:
    explicit StoredLabel(const char* name) : StorableServerObject(name) {}

    void Store(VelkProtocolMessage::StringParameter& message) const override { message.set_value(text); }
    void Recall(const VelkProtocolMessage::StringParameter& message) override
    {
        text = message.value();
        if(log != nullptr)
        {
            // Without a context or an engine there is no smoother to ask, and the count is taken
            // as 0.
            const Context* context = GetContext();
            const int glides = context != nullptr && context->GetEngine() != nullptr
                                   ? context->GetEngine()->GetParameterSmoother().GetNumActiveSmoothers()
                                   : 0;
            log->push_back("Recall with " + std::to_string(glides) + " glides");
        }
    }

    std::string text;
    // While this is null, Recall stores the text and notes nothing.
    std::vector<std::string>* log = nullptr;
};

// Gives the serialized form of a label's message, as ReadFromBuffer expects it.
std::string LabelBytes(const std::string& text)
{
    VelkProtocolMessage::StringParameter message;
    message.set_value(text);
    return message.SerializeAsString();
}
} // namespace

TEST(StorableServerObject, ReadRecallsBetweenTheNoticesAfterStoppingTheGlidesBelow)
{
    Context context;
    // The engine is created but its threads are not started, so no tick moves a glide and the
    // counts below are exact.
    Orvane::ParameterSmoother& smoother = context.CreateEngine()->GetParameterSmoother();
    TestRoot root(&context);
    PercentDescriptor percent;
    StoredLabel label("Label");
    ValueObject below("Below", &percent), beside("Beside", &percent);
    // One value hangs below the label and one beside it, to show that a recall stops glides in its
    // own subtree only.
    Object* children[] = {&label, &beside};
    root.AddChildObjects(children, 2, -1);
    Object* grandChild[] = {&below};
    label.AddChildObjects(grandChild, 1, -1);
    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    label.AddListener(&listener);
    // Listener and label write into the same log, which makes the order of notices and recall
    // visible.
    label.log = &log;

    smoother.StartValueSmoother(&below, 100, Object::UndoAction);
    smoother.StartValueSmoother(&beside, 100, Object::UndoAction);
    EXPECT_TRUE(label.ReadFromBuffer(LabelBytes("recalled")));
    EXPECT_EQ(label.text, "recalled");
    // Two glides were started and one is left when Recall begins: the one below had already been
    // stopped, the one beside goes on.
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectRecallStarted Label", "Recall with 1 glides",
                                             "L ObjectRecallCompleted Label"}));
    EXPECT_EQ(below.value.ToInt32(), 0); // stopped where it was, without its final value
    // The stopped glide has queued no closing edit that could overwrite recalled state later.
    EXPECT_EQ(context.GetEditTransactionFifo()->ProcessTransactions(), 0);

    log.clear();
    // The second byte announces five bytes of text but two follow, so parsing fails before any
    // notice or recall.
    EXPECT_FALSE(label.ReadFromBuffer(std::string{'\x0a', '\x05', 'a', 'b'})); // shorter than its length says
    EXPECT_EQ(label.text, "recalled");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(smoother.GetNumActiveSmoothers(), 1); // a failed parse stops nothing

    smoother.CancelSmoothersForDescendants(nullptr, false);
    label.RemoveListener(&listener);
    label.RemoveChildObject(0, 1, false);
    root.RemoveChildObject(0, 2, false);
}

namespace
{
/** The process-wide file system rooted in a sandbox and a fresh defaults store, both deleted afterwards. */
class ServerObjectDefaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both instances are dropped so that the next use builds new ones, and the root path is
        // set before a test touches the defaults. Otherwise state of an earlier test or files
        // outside the sandbox could be used.
        delete DefaultsManager::GetInstance();
        delete FileSystem::GetInstance();
        FileSystem::GetInstance()->SetRootPath(Poco::Path(sandbox.root.string()));
    }
    void TearDown() override
    {
        // Nothing may keep pointing into the sandbox, which is deleted after this with the
        // fixture.
        delete DefaultsManager::GetInstance();
        delete FileSystem::GetInstance();
    }

    std::filesystem::path UserFolder() const { return sandbox.root / "Internal" / "Defaults" / "User"; }
    std::filesystem::path UserFile() const { return UserFolder() / "StringParameter.defaults"; }
    std::string Stored() const
    {
        const auto& entries = DefaultsManager::GetInstance()->defaultsByType;
        const auto found = entries.find("StringParameter");
        // The marker tells a missing entry from one that is stored but empty.
        return found != entries.end() ? *found->second : std::string("<none>");
    }

    Orvane::FileTest::Sandbox sandbox;
};
} // namespace

TEST_F(ServerObjectDefaults, WrittenDefaultsAreReloadedIntoTheStoreAndRecalled)
{
    StoredLabel label("Label");
    label.text = "first";
    EXPECT_FALSE(label.HasDefaultSettings());
    EXPECT_FALSE(label.RecallDefaultSettings());

    ASSERT_TRUE(label.WriteAsDefaults());
    const std::string written = Orvane::FileTest::Sandbox::Read(UserFile());
    // The file holds a single entry, named after the message type.
    EXPECT_EQ(Orvane::StorageTest::EntriesOf(written),
              (std::vector<Orvane::StorageTest::Entry>{{"StringParameter", 0, 1}}));
    // The store holds the same bytes as the file, so a recall and a later load agree.
    EXPECT_EQ(Stored(), written);
    EXPECT_TRUE(label.HasDefaultSettings());

    std::vector<std::string> log;
    ObjectTest::RecordingListener listener("L", log);
    label.AddListener(&listener);
    // Changed after writing, so the recall has something to undo.
    label.text = "changed";
    EXPECT_TRUE(label.RecallDefaultSettings());
    EXPECT_EQ(label.text, "first");
    // Recalled defaults send the same pair of notices as a read from a buffer.
    EXPECT_EQ(log, (std::vector<std::string>{"L ObjectRecallStarted Label", "L ObjectRecallCompleted Label"}));
    label.RemoveListener(&listener);

    ValueObject plain("Plain"); // not storable
    // An object without a stored form answers both calls with false.
    EXPECT_FALSE(plain.WriteAsDefaults());
    EXPECT_FALSE(plain.RecallDefaultSettings());
}

TEST_F(ServerObjectDefaults, FailedWriteKeepsTheOldFileAndTheStore)
{
    StoredLabel label("Label");
    label.text = "first";
    ASSERT_TRUE(label.WriteAsDefaults());
    const std::string old = Orvane::FileTest::Sandbox::Read(UserFile());

    // 5000 characters cannot fit under the limit of 100 set below, so the write has to break off.
    label.text = std::string(5000, 'x');
    {
        // The limit ends with this block, before the files are read back.
        Orvane::StorageTest::FileSizeLimit limit(100); // as a full disk would
        EXPECT_FALSE(label.WriteAsDefaults());
    }
    EXPECT_EQ(Orvane::FileTest::Sandbox::Read(UserFile()), old);
    // The old file is the only one in the folder, so the failed write leaves no partial file
    // behind.
    EXPECT_EQ(Orvane::StorageTest::FolderEntries(UserFolder()), std::vector<std::string>{"StringParameter.defaults"});
    EXPECT_EQ(Stored(), old);

    // The recall brings back "first", not the long text: the failed write did not reach the store
    // either.
    EXPECT_TRUE(label.RecallDefaultSettings());
    EXPECT_EQ(label.text, "first");
}
