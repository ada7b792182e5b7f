// Hostile audio files chosen in the running program's import chooser, as a user does it: Ctrl+I in the multisample
// editor, Ctrl+Shift+I in the bank editor, pressed on the main window, the chooser answered by scripted dialogs.
// Each is refused at once and listed as an invalid audio file; the edits made before are kept.
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "CommandId.h"
#include "HostileFileFixtures.h"
#include "QuarvelApplication.h"
#include "QuarvelMainComponent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace Orvane::Common
{
namespace
{
using Testing::RunMessageLoopUntil;

class HostileAudioImportTest : public Testing::ApplicationFixture
{
protected:
    struct ImportPath
    {
        const char* name;
        int mode;
        juce::KeyPress keys;
        // What the import shows for an audio file of that name refused alone.
        std::function<juce::String(const juce::String& name)> refusal;
    };

    static std::vector<ImportPath> Paths()
    {
        const auto ctrl = juce::ModifierKeys::commandModifier;
        return {
            {"multisample editor, Ctrl+I", QuarvelMainComponent::MultiSampleMode, juce::KeyPress('i', ctrl, 0),
             [](const juce::String& name) { return "File Error: Invalid audio files: " + name; }},
            {"bank editor, Ctrl+Shift+I", QuarvelMainComponent::BankMode,
             juce::KeyPress('i', ctrl | juce::ModifierKeys::shiftModifier, 0),
             [](const juce::String& name)
             { return "Import Multisamples: \nSkipped 1 invalid audio files:\n'" + name + "'"; }},
        };
    }

    // The keys pressed on the main window as the user presses them; the window's key mappings start the command.
    void Press(const juce::KeyPress& keys)
    {
        auto* peer = application->mainWindow->getPeer();
        ASSERT_NE(peer, nullptr);
        peer->handleKeyPress(keys);
    }

    // "title: message", or "title: text" for a summary with its text box.
    static juce::String Shown(const UserDialogs::Request& request)
    {
        return request.title + ": " + (request.text.isNotEmpty() ? request.text : request.message);
    }

    // Chooses the files in the import that the keys start and waits until it shows its answer: the dialog's text.
    juce::String Import(const ImportPath& path, const juce::Array<juce::File>& files)
    {
        dialogs.shown.clear();
        dialogs.files.push_back(files);
        Press(path.keys);
        if(!RunMessageLoopUntil([&] { return !dialogs.shown.empty(); }, 120000))
            return "no dialog";
        return Shown(dialogs.shown.front());
    }

    // Unsaved edits of the multisample: a zone imported from a good file, its top key lowered.
    void EditTheMultiSample()
    {
        MainComponent().SetMode(QuarvelMainComponent::MultiSampleMode);
        dialogs.files.push_back({Audio("good.wav", 60)});
        Press(Paths()[0].keys);
        ASSERT_TRUE(SelectionBecomes(0));
        // Keys left free for the imports to come.
        Editor().GetUndoManager().beginNewTransaction("Change Top Key");
        Model().keyZones[0]->topKey = 59;
        ASSERT_TRUE(Model().modified);
    }

    // The edit is still there, and the program still takes its keys: a good file imports as ever.
    void ExpectTheEditKeptAndTheProgramAnswering(const ImportPath& path)
    {
        EXPECT_EQ(Model().keyZones.size(), 1);
        EXPECT_TRUE(Model().modified);
        EXPECT_TRUE(Editor().GetUndoManager().canUndo());
        if(path.mode == QuarvelMainComponent::MultiSampleMode)
        {
            dialogs.files.push_back({Audio("another.wav", 72)});
            Press(path.keys);
            EXPECT_TRUE(SelectionBecomes(1));
            EXPECT_EQ(Model().keyZones.size(), 2);
            ASSERT_TRUE(Editor().GetUndoManager().undo());
            return;
        }
        const juce::String answer = Import(path, {Audio("another.wav", 72)});
        EXPECT_TRUE(answer.startsWith("Import Multisamples: Created and imported 1 new multisamples:")) << answer;
    }
};

// A 1 GB WAV or AIFF (500,000,000 frames of 16-bit mono, sparse) is over the 512,000,000-byte limit: its header
// says so, and it is refused without its audio being read, in under a second of the program's CPU.
TEST_F(HostileAudioImportTest, AnAudioFileOverTheLimitIsRefusedFromItsHeaderAtOnce)
{
    constexpr juce::int64 frames = 500000000;
    const juce::File longWav = folder.GetFile("long.wav");
    ASSERT_TRUE(Testing::WriteLongWavHeader(longWav, 1, frames));
    const juce::File longAiff = folder.GetFile("long.aif");
    ASSERT_TRUE(Testing::WriteLongAiffHeader(longAiff, 1, frames));
    ASSERT_NO_FATAL_FAILURE(EditTheMultiSample());

    for(const ImportPath& path : Paths())
        for(const juce::File& file : {longWav, longAiff})
        {
            SCOPED_TRACE(juce::String(path.name) + ", " + file.getFileName());
            MainComponent().SetMode(path.mode);
            const Testing::ThreadWork work; // the program's message thread is this thread
            const juce::String answer = Import(path, {file});
            const double seconds = work.CpuSeconds();
            const juce::int64 bytesRead = work.Bytes();
            std::printf("%s, %s (%lld bytes): refused in %.2f ms of CPU, %lld bytes read\n", path.name,
                        file.getFileName().toRawUTF8(), static_cast<long long>(file.getSize()), seconds * 1000.0,
                        static_cast<long long>(bytesRead));
            EXPECT_EQ(answer, path.refusal(file.getFileName()));
            EXPECT_LT(seconds, 1.0);
            EXPECT_LT(bytesRead, 1 << 20);
            ExpectTheEditKeptAndTheProgramAnswering(path);
        }
}

// A FIFO named .wav that nothing ever writes to: both imports refuse it at once, never waiting to open it. With no
// writer the test ends only so; the backstop writes to the FIFO after 30 s only to fail the test instead of hanging.
TEST_F(HostileAudioImportTest, AFifoNamedWavIsRefusedAtOnceWithNoWriter)
{
    const juce::File fifo = folder.GetFile("pipe.wav");
    ASSERT_TRUE(Testing::MakeFifo(fifo));
    ASSERT_NO_FATAL_FAILURE(EditTheMultiSample());

    Testing::FifoBackstop backstop(fifo);
    for(const ImportPath& path : Paths())
    {
        SCOPED_TRACE(path.name);
        MainComponent().SetMode(path.mode);
        EXPECT_EQ(Import(path, {fifo}), path.refusal("pipe.wav"));
        ExpectTheEditKeptAndTheProgramAnswering(path);
    }
    const int writers = backstop.Stop();
    EXPECT_EQ(writers, 0) << "an import waited on the FIFO until the backstop opened it for writing";
    if(writers == 0)
        std::printf("both imports refused the FIFO; no writer was ever opened\n");
}
} // namespace
} // namespace Orvane::Common
