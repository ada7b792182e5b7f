// The bank tab's storage overview inside the running application: the figures against the instrument's capacity,
// their caps and colours, the bars, the memory protection and the send button that becomes the transfer's cancel.
#include "../../../../../core/Object/ObjectTestSupport.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorOverviewComponent.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "QuarvelApplication.h"
#include "TemporaryFolder.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestSupport.h"
#include "TransferBankThread.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using Overview = BankEditorComponent::OverviewComponent;

/** The product's instrument with its product service and a file store in the test's folder. */
class StorageInstrument : public TestInstrument::Instrument
{
public:
    // Identity and both services are installed during construction, so a test can connect a client
    // as soon as the object exists. freeBytes is the free storage the file service is given to
    // report.
    StorageInstrument(const juce::File& root, uint64_t freeBytes) : Instrument(API::GetZeroMQContext())
    {
        // The folder has to exist before the tests create the bank folder below it; an existing
        // folder is no error for createDirectory.
        root.createDirectory();
        VelkProtocolMessage::ClientIdentifyServerResponse identity;
        identity.set_result(VelkProtocolMessage::RESULT_OK);
        identity.set_api_name("Orvane Development");
        identity.set_api_version(1);
        identity.set_product_name("Corvelle");
        SetIdentifyResponse(identity);
        TestInstrument::InstallProductService(*this);
        TestInstrument::InstallFileSystemService(*this, root.getFullPathName().toStdString(), freeBytes);
    }
};

// Starts the application anew for each test and gives direct access to the bank editor's overview.
// Tests set the connection flag, the client and the capacities by hand, then refresh the view or
// run the message loop before they look at the components.
class BankEditorOverviewTest : public Testing::ApplicationTest
{
protected:
    void SetUp() override { StartApplication(); }

    // The pointers are dereferenced unchecked, so this works only after StartApplication has built
    // the main window.
    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }
    Overview& View() { return Editor().GetOverview(); }
    ApplicationContext& Context() { return *application->context; }

    // Replaces the bank by in-memory multisamples of the given RAM and storage sizes.
    void SetBank(const std::vector<std::pair<int64_t, int64_t>>& sizes)
    {
        // The model's own list is filled directly and nothing is refreshed here; the labels follow
        // with the next RefreshContent or connection change.
        auto& list = Editor().GetListModel().multisamples;
        list.clear();
        for(const auto& [ram, storage] : sizes)
        {
            // The sizes are written straight into the multisample, so it needs no zones or audio.
            // The raw pointer is handed to the list and not deleted here.
            auto* multisample = new MultiSample(&Editor().GetUndoManager());
            multisample->ramSizeBytes = ram;
            multisample->storageSizeBytes = storage;
            list.add(multisample);
        }
    }

    // Stands in an unconnected client object for the application's and marks the application connected.
    void PretendConnected()
    {
        // There is no instrument behind this client, so tests that use it set ramAvailableBytes
        // and storageAvailableBytes themselves.
        Context().client = std::make_unique<CommonProduct::CommonProductClient>();
        Context().deviceConnected = true;
    }

    // A bank of one audio-backed multisample, so that a send compiles something real; the editor's bank thread,
    // with its pauses at 0, is returned.
    BankEditorComponent::TransferBankThread& PrepareSendableBank()
    {
        const juce::File audio = folder.GetFile("a.wav");
        EXPECT_TRUE(Testing::WriteAudioFile(audio, Testing::AudioFileSpec{}));
        auto* multisample = new MultiSample(&Editor().GetUndoManager());
        // The zone gets its audio first and is then added explicitly, so the multisample takes it
        // up with its sample already loaded.
        KeyZone::Ptr zone = multisample->CreateKeyZone();
        EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, true, false));
        multisample->AddKeyZone(zone);
        // Here the RAM and storage sizes come from the loaded sample, unlike in SetBank; the zone
        // must therefore have been added before.
        multisample->CalculateSizes();
        Editor().GetListModel().multisamples.add(multisample);
        // Keeps the files of the bank's creation inside the test's own folder.
        Context().GetSettings().setValue("TempBankCreationFolder", folder.GetFile("temp").getFullPathName());
        Editor().SetExportFilePath({});
        auto& thread = *Editor().GetTransferBankThread();
        // The pauses belong to the editor's thread object and have to be set before a send starts
        // it.
        thread.pauseAfterMultiSampleMs = 0;
        thread.pauseBeforeTransferMs = 0;
        thread.pauseAfterCleanUpMs = 0;
        return thread;
    }

    void SetMemoryProtected(bool on)
    {
        // The view is attached before the value changes, so that it hears of the change. The
        // refresh this triggers is asynchronous: a caller must run the pending messages or call
        // RefreshContent before checking the components.
        View().UpdateListenedObject(&memoryProtect, false);
        memoryProtect.SetValue(ParameterValue::Int32(on ? 1 : 0), Object::Internal);
    }

    Testing::TemporaryFolder folder;
    Testing::ScriptedDialogs dialogs;
    // Declared before memoryProtect, as is objectContext, because that object is constructed with
    // both; members are built in declaration order and destroyed in reverse.
    ObjectTest::RangeDescriptor protectRange;
    Orvane::Context objectContext;
    ObjectTest::TestObject memoryProtect{objectContext, "Memory Protect", 1, &protectRange};
};
} // namespace

// Checks the texts, the colours and the send button for banks below, at and above the capacities.
// Sizes are shown in decimal units, so 50,000,000 bytes read as 50.0 MB while 999 bytes stay in B.
TEST_F(BankEditorOverviewTest, FiguresColoursAndTheSendButtonFollowTheBankAndTheConnection)
{
    // After the start, not connected: the bank's figures alone, the button disabled, nothing protected shown.
    EXPECT_EQ(View().connectedLabel.getText(), "Not connected to device");
    EXPECT_EQ(View().ramLabel.getText(), "Bank RAM Size: 0 B");
    EXPECT_EQ(View().storageLabel.getText(), "Bank Storage Size: 0 B");
    EXPECT_EQ(View().sendButton.getButtonText(), "SEND BANK");
    EXPECT_FALSE(View().sendButton.isEnabled());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());

    const auto red = juce::Colours::red;
    const auto normal = CommonLookAndFeel::TextColor;
    struct Case
    {
        const char* name;
        bool connected;
        std::vector<std::pair<int64_t, int64_t>> bank; // RAM, storage per multisample
        const char* ramText;
        const char* storageText;
        juce::Colour ramColour, storageColour;
        bool sendEnabled;
    };
    // The order matters: the last case expects the red storage colour left by the one before it.
    // Reaching the capacity still fits, as 20,000,000 + 30,000,000 = 50,000,000 shows. One byte
    // more turns the label red and disables the button although the text still reads 50.0 MB /
    // 50.0 MB, so the colour is what reveals the overrun.
    const Case cases[] = {
        {"empty, connected",
         true,
         {},
         "Bank RAM Size: 0 B / 50.0 MB",
         "Bank Storage Size: 0 B / 1.0 GB",
         normal,
         normal,
         false},
        {"fits exactly",
         true,
         {{20000000, 400000000}, {30000000, 600000000}},
         "Bank RAM Size: 50.0 MB / 50.0 MB",
         "Bank Storage Size: 1.0 GB / 1.0 GB",
         normal,
         normal,
         true},
        {"RAM too small",
         true,
         {{50000001, 999}},
         "Bank RAM Size: 50.0 MB / 50.0 MB",
         "Bank Storage Size: 999 B / 1.0 GB",
         red,
         normal,
         false},
        {"storage too small",
         true,
         {{1, 1000000001}},
         "Bank RAM Size: 1 B / 50.0 MB",
         "Bank Storage Size: 1.0 GB / 1.0 GB",
         normal,
         red,
         false},
        // Not connected: no capacity part, the button disabled and the colours as they were.
        {"not connected",
         false,
         {{1, 1000000001}},
         "Bank RAM Size: 1 B",
         "Bank Storage Size: 1.0 GB",
         normal,
         red,
         false},
    };
    PretendConnected();
    // Without an unprotected object the connected cases would count as protected and the send
    // button would be hidden instead of merely disabled.
    SetMemoryProtected(false);
    // The capacities are set once for the whole table, since RefreshContent uses them and leaves
    // them alone.
    View().ramAvailableBytes = 50000000;
    View().storageAvailableBytes = 1000000000;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the flag changes. HandleDisconnected would also clear the capacities and detach the
        // listened object, which the table still relies on.
        Context().deviceConnected = c.connected;
        SetBank(c.bank);
        View().RefreshContent();
        EXPECT_EQ(View().ramLabel.getText(), c.ramText);
        EXPECT_EQ(View().storageLabel.getText(), c.storageText);
        EXPECT_EQ(View().ramLabel.findColour(juce::Label::textColourId), c.ramColour);
        EXPECT_EQ(View().storageLabel.findColour(juce::Label::textColourId), c.storageColour);
        EXPECT_EQ(View().sendButton.isEnabled(), c.sendEnabled);
        // A bank that is empty or too large disables the button but does not hide it; hiding is
        // reserved for the memory protection.
        EXPECT_TRUE(View().sendButton.isVisible());
    }
    Context().deviceConnected = true;
    SetBank({});
}

TEST_F(BankEditorOverviewTest, MemoryProtectionReplacesTheSendButtonWhileConnected)
{
    PretendConnected();
    // 10 of 100 bytes fit in both memories, so the bank's size gives no reason to refuse the send.
    SetBank({{10, 10}});
    View().ramAvailableBytes = 100;
    View().storageAvailableBytes = 100;

    // Connected without a listened object counts as protected.
    View().RefreshContent();
    EXPECT_TRUE(View().IsMemoryProtected());
    EXPECT_FALSE(View().sendButton.isVisible());
    EXPECT_TRUE(View().memoryProtectLabel.isVisible());
    EXPECT_EQ(View().memoryProtectLabel.getText(), "Memory Protected");

    // A change of the device object's value is picked up by the asynchronous refresh.
    SetMemoryProtected(false);
    // RefreshContent is not called here, so the change on screen can only come from the refresh
    // that the value change has posted. Without running the messages the checks would still see
    // the previous state.
    Testing::RunPendingMessages();
    EXPECT_TRUE(View().sendButton.isVisible());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());
    SetMemoryProtected(true);
    Testing::RunPendingMessages();
    EXPECT_FALSE(View().sendButton.isVisible());
    EXPECT_TRUE(View().memoryProtectLabel.isVisible());

    // Not connected, nothing is shown as protected.
    Context().deviceConnected = false;
    View().RefreshContent();
    EXPECT_TRUE(View().sendButton.isVisible());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());
    // The view lets go of memoryProtect, a member of this fixture that is destroyed before the
    // base class's part of it.
    View().UpdateListenedObject(nullptr, false);
}

TEST_F(BankEditorOverviewTest, UsageBarsFillByTheUsedShareAndShowAnyUseAtLeastOnePixel)
{
    struct Case
    {
        uint64_t used, available;
        int width, filled;
    };
    // The frame takes one pixel on each side, so a width of 102 leaves 100 to fill: 50 of 100
    // gives 50, and 300 of 100 is limited to 100. One byte of 4,000,000,000 would round to nothing
    // and is raised to 1. No use or no capacity gives 0, without a division by zero. The minimum
    // of 1 also holds for widths of 1 and 0, which have no inside.
    const Case cases[] = {
        {0, 0, 102, 0},     {5, 0, 102, 0},       {0, 100, 102, 0}, {1, 4000000000ull, 102, 1},
        {50, 100, 102, 50}, {300, 100, 102, 100}, {1, 1, 1, 1},     {1, 1, 0, 1},
    };
    for(const auto& c : cases)
        EXPECT_EQ(Overview::UsageBar::FilledWidth(c.used, c.available, c.width), c.filled)
            << c.used << " of " << c.available << " in " << c.width << " px";

    // Painted: one filled pixel inside the frame for 1 byte of 4,000,000,000, the dark background after it.
    uint64_t used = 1, available = 4000000000ull;
    // The bar reads these two variables anew whenever it paints, as the later change of used
    // shows, so they must outlive it.
    Overview::UsageBar bar(used, available);
    // The frame occupies columns 0 and 39 and rows 0 and 3, which leaves columns 1 to 38 for the
    // filling.
    bar.setBounds(0, 0, 40, 4);
    // At a scale of 1.0 the image's pixels match the component's coordinates; the component need
    // not be on screen for a snapshot.
    const juce::Image image = bar.createComponentSnapshot(bar.getLocalBounds(), false, 1.0f);
    const auto dark = CommonLookAndFeel::DarkBackgroundColor;
    EXPECT_EQ(image.getPixelAt(0, 1), dark);
    EXPECT_NE(image.getPixelAt(1, 1), dark);
    EXPECT_EQ(image.getPixelAt(2, 1), dark);
    EXPECT_EQ(image.getPixelAt(1, 3), dark);

    // Over the capacity the bar fills its whole inside and ends in the red end of the gradient.
    used = 8000000000ull;
    // The use is now twice the capacity, yet the filling stops at column 38 and leaves the frame
    // at column 39 dark.
    const juce::Image full = bar.createComponentSnapshot(bar.getLocalBounds(), false, 1.0f);
    EXPECT_NE(full.getPixelAt(38, 1), dark);
    EXPECT_EQ(full.getPixelAt(39, 1), dark);
    // Comparing channels instead of exact colours checks the direction of the gradient, green on
    // the left and red on the right, without fixing its shades.
    EXPECT_GT(full.getPixelAt(38, 1).getRed(), full.getPixelAt(38, 1).getGreen());
    EXPECT_GT(full.getPixelAt(1, 1).getGreen(), full.getPixelAt(1, 1).getRed());
}

// Follows one connection from start to end against a running test instrument: HandleConnected
// queries the capacities and refreshes the view, HandleDisconnected takes both back.
TEST_F(BankEditorOverviewTest, ConnectionFetchesCappedCapacitiesAndDisconnectionClearsThem)
{
    const juce::File root = folder.GetFile("instrument");
    // More free storage than the cap, and 300 bytes already in the instrument's bank folder.
    StorageInstrument instrument(root, 5000000000ull);
    const juce::File bankFolder = root.getChildFile("Internal/Collections/Sample/02-0000");
    ASSERT_TRUE(bankFolder.createDirectory());
    // The temporary string lives until the end of the full expression, so data() stays valid
    // during the call.
    ASSERT_TRUE(bankFolder.getChildFile("old.bin").replaceWithData(std::string(300, 'x').data(), 300));

    auto client = std::make_unique<CommonProduct::CommonProductClient>();
    ASSERT_EQ(client->Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    // The client, the flag and the device name must be in the context before HandleConnected,
    // which takes them from there.
    Context().client = std::move(client);
    Context().deviceConnected = true;
    Context().connectedDeviceName = "Corvelle 7";
    SetBank({{1000, 1000}});

    auto* main = application->GetMainClientWindowComponent();
    // The queries are finished when this returns, so the checks below need no message loop.
    main->HandleConnected();
    EXPECT_EQ(View().connectedLabel.getText(), "Connected to Corvelle 7");
    // 64 MiB of sample memory is capped at 50,000,000; the storage at 4,000,000,000.
    EXPECT_EQ(View().ramAvailableBytes, 50000000u);
    // The 5,000,000,000 free bytes alone exceed the cap, so the bank folder's 300 bytes do not
    // show in this figure and are checked separately.
    EXPECT_EQ(View().storageAvailableBytes, 4000000000u);
    EXPECT_EQ(View().GetRemoteBankFolderSize(), 300u);
    EXPECT_EQ(View().ramLabel.getText(), "Bank RAM Size: 1.0 KB / 50.0 MB");
    EXPECT_EQ(View().storageLabel.getText(), "Bank Storage Size: 1.0 KB / 4.0 GB");
    // The test instrument has no memory-protect object: the instrument counts as protected.
    EXPECT_FALSE(View().sendButton.isVisible());
    EXPECT_TRUE(View().memoryProtectLabel.isVisible());

    // The flag is lowered first because the refresh inside HandleDisconnected decides by it
    // whether to show the capacity part.
    Context().deviceConnected = false;
    main->HandleDisconnected();
    EXPECT_EQ(View().connectedLabel.getText(), "Not connected to device");
    EXPECT_EQ(View().ramAvailableBytes, 0u);
    EXPECT_EQ(View().storageAvailableBytes, 0u);
    EXPECT_EQ(View().GetListenedObject(), nullptr);
    // The bank itself survives the disconnection; just the capacity behind the slash disappears.
    EXPECT_EQ(View().ramLabel.getText(), "Bank RAM Size: 1.0 KB");
    EXPECT_FALSE(View().sendButton.isEnabled());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());
    // Drops the client while the instrument, a local of this test, still exists.
    Context().client.reset();
}

TEST_F(BankEditorOverviewTest, StorageBelowTheCapAddsTheBankFolderAndAFailedQueryKeepsTheFigure)
{
    const juce::File root = folder.GetFile("instrument");
    StorageInstrument instrument(root, 1000000);
    const juce::File bankFolder = root.getChildFile("Internal/Collections/Sample/02-0000");
    ASSERT_TRUE(bankFolder.createDirectory());
    ASSERT_TRUE(bankFolder.getChildFile("old.bin").replaceWithData(std::string(500, 'x').data(), 500));
    auto client = std::make_unique<CommonProduct::CommonProductClient>();
    ASSERT_EQ(client->Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    Context().client = std::move(client);
    Context().deviceConnected = true;

    View().RetrieveRemoteDiskSpaceAndRefreshContent();
    // The bytes already taken by the instrument's bank folder count as available: 1,000,000 free +
    // 500 = 1,000,500.
    EXPECT_EQ(View().storageAvailableBytes, 1000500u);
    EXPECT_EQ(View().GetRemoteBankFolderSize(), 500u);

    // A refused storage query leaves the figure as it was.
    namespace Messages = VelkProtocolMessage;
    // Replaces the handler that the constructor installed for this request, while the client stays
    // connected.
    instrument
        .SetTypedHandler<Messages::GetAvailableUserStorageSpaceRequest, Messages::GetAvailableUserStorageSpaceResponse>(
            "FileSystemService", "GetAvailableUserStorageSpace",
            [](const Messages::GetAvailableUserStorageSpaceRequest&)
            {
                Messages::GetAvailableUserStorageSpaceResponse response;
                response.set_result(Messages::RESULT_GENERIC_FAILURE);
                return response;
            });
    View().RetrieveRemoteDiskSpaceAndRefreshContent();
    // The figure must neither fall to 0 nor gain the 500 bytes a second time, which would make it
    // 1,001,000.
    EXPECT_EQ(View().storageAvailableBytes, 1000500u);

    // Without a connection nothing is asked and nothing changes.
    Context().deviceConnected = false;
    // The client is still connected, so the flag alone prevents the query. 7 is a marker that
    // neither a query nor a reset to 0 would produce.
    View().storageAvailableBytes = 7;
    View().RetrieveRemoteDiskSpaceAndRefreshContent();
    EXPECT_EQ(View().storageAvailableBytes, 7u);
    Context().client.reset();
}

// The same button and the same handler serve both actions: a click while idle starts the transfer,
// a click while it runs cancels it.
TEST_F(BankEditorOverviewTest, TheSendButtonStartsTheTransferThenCancelsItAndIsResetAtTheEnd)
{
    auto& thread = PrepareSendableBank();

    // The send command reaches the bank editor in the bank mode.
    application->GetMainClientWindowComponent()->SetMode(QuarvelMainComponent::BankMode);
    PretendConnected();
    SetMemoryProtected(false);
    View().ramAvailableBytes = 50000000;
    View().storageAvailableBytes = 1000000000;
    View().RefreshContent();
    // The handler is called directly below, which bypasses the button's own enabled state, so that
    // state is asserted first.
    ASSERT_TRUE(View().sendButton.isEnabled());

    View().buttonClicked(&View().sendButton);
    // The busy flag and the button's new look are in place when the click returns, while the
    // thread is still at work.
    EXPECT_TRUE(Context().deviceBusy);
    EXPECT_EQ(View().sendButton.getButtonText(), "CANCEL");
    EXPECT_TRUE(View().sendButton.getToggleState());
    // The overview stays enabled during the transfer; otherwise the cancel button inside it could
    // not be used.
    EXPECT_TRUE(View().isEnabled());

    View().buttonClicked(&View().sendButton);
    EXPECT_TRUE(thread.IsCancelled());
    // Cancelling only marks the thread, which ends later. The message loop runs until the busy
    // flag falls, and the button is expected to be reset by then.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !Context().deviceBusy; }));
    EXPECT_EQ(View().sendButton.getButtonText(), "SEND BANK");
    EXPECT_FALSE(View().sendButton.getToggleState());
    EXPECT_TRUE(View().isEnabled());
    View().UpdateListenedObject(nullptr, false);
}

// Runs a whole send, from compiling the bank to its files in the instrument's store, which starts
// without a bank folder made by the test.
TEST_F(BankEditorOverviewTest, SendBankToDeviceInstallsTheCompiledBankOnTheInstrument)
{
    const juce::File root = folder.GetFile("instrument");
    StorageInstrument instrument(root, 5000000000ull);
    auto client = std::make_unique<CommonProduct::CommonProductClient>();
    ASSERT_EQ(client->Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    Context().client = std::move(client);
    Context().deviceConnected = true;

    auto& thread = PrepareSendableBank();
    SetMemoryProtected(false);

    juce::ApplicationCommandTarget::InvocationInfo send(CommandId::SendBankToDevice);
    // The command goes straight to the editor, so neither the window's mode nor the button's state
    // plays a part.
    ASSERT_TRUE(Editor().perform(send));
    // This relies on perform having raised the busy flag before it returned; otherwise the wait
    // would end at once, before the transfer.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !Context().deviceBusy; }, 20000));

    EXPECT_TRUE(thread.GetLastResult());
    // A successful send must finish without showing a dialog.
    EXPECT_TRUE(dialogs.shown.empty());
    // The precache file, one PCM data file and the flat bank, named by the user bank's id, in the bank folder.
    const juce::File bankFolder = root.getChildFile("Internal/Collections/Sample/02-0000");
    EXPECT_TRUE(bankFolder.getChildFile("56656c6b-0200-0000-0001-0000ffffffff").existsAsFile());
    // The count also catches leftovers, such as temporary files, that a check for the bank's name
    // alone would miss.
    EXPECT_EQ(bankFolder.getNumberOfChildFiles(juce::File::findFiles), 3);
    View().UpdateListenedObject(nullptr, false);
}
} // namespace Orvane::Common
