/*
 * Runs the multisample reader against real files in a temporary folder, with scripted dialogs
 * standing in for the user. A test usually saves a multisample through the fixture, moves or
 * deletes its audio, queues answers and choices, then reads it back into a fixture-owned
 * multisample. It then checks the return value together with the zone paths, the search folder
 * list, the two flags and the dialogs that were shown. Those members carry over from one read to
 * the next within a test, so a test that reads repeatedly resets what it checks again.
 */
#include "MultiSampleFileReader.h"
#include "AudioFixtures.h"
#include "LibrarianFileUtility.h"
#include "MultiSample.h"
#include "QuarvelApplicationContext.h"
#include "SampleData.pb.h"
#include "Storage/ReplacingFileWriter.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
/** Scripted dialogs whose choosers answer from a list too; records every chooser's title. */
class ScriptedChoosers : public Testing::ScriptedDialogs
{
public:
    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title,
                                        const juce::File& start, const juce::String& patterns) override
    {
        // Arguments are recorded before the choice is looked up, so a chooser that ends without a
        // choice still leaves its title, mode and start folder to check.
        chooserTitles.add(title);
        chooserModes.push_back(mode);
        EXPECT_EQ(patterns, "*.wav;*.wave;*.aif;*.aiff");
        startFolders.add(start.getFullPathName());
        // A chooser nobody scripted acts like a closed one; calling front() on an empty deque
        // would be undefined behaviour.
        if(choices.empty())
            return {};
        const juce::File choice = choices.front();
        choices.pop_front();
        return choice == juce::File() ? juce::Array<juce::File>() : juce::Array<juce::File>{choice};
    }

    std::deque<juce::File> choices; // an empty file closes the chooser without a choice
    juce::StringArray chooserTitles;
    std::vector<UserDialogs::FileChooserMode> chooserModes;
    juce::StringArray startFolders;
};

// The values are button positions, so their order must match the labels "Search Folder", "Locate
// File", "Skip", "Cancel" that the reader passes to the dialog. The enum is unscoped so that its
// names convert to int in the answer lists.
enum Button
{
    searchFolder,
    locateFile,
    skip,
    cancel
};

class MultiSampleFileReaderTest : public ::testing::Test
{
protected:
    // Writes a short audio file below the temporary folder and returns its path. A failed write is
    // recorded with EXPECT rather than ASSERT, because the fatal form can't be used in a function
    // that returns a value.
    juce::File Audio(const juce::String& relativePath, int frames = 100)
    {
        Testing::AudioFileSpec spec;
        spec.frames = frames;
        // Samples repeat 0, 0.1, 0.2, 0.3, 0.4, so the file is not silent.
        spec.value = [](int, int frame) { return (frame % 5) * 0.1f; };
        const juce::File file = folder.GetFile(relativePath);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    // Saves a multisample with one zone per audio file, keys 10 apart, at folder/relativePath.
    juce::File SaveMultiSample(const juce::String& relativePath, const juce::Array<juce::File>& audioFiles,
                               bool overlapping = false)
    {
        // A separate undo manager and multisample do the saving, so the fixture's own multisample
        // is untouched until a test reads into it.
        juce::UndoManager undo;
        MultiSample source(&undo);
        source.Clear("Author");
        source.name = "Saved";
        int key = 0;
        for(const juce::File& audio : audioFiles)
        {
            KeyZone::Ptr zone = source.CreateKeyZone();
            EXPECT_TRUE(zone->ImportFromAudioFile(audio, false));
            zone->bottomKey = key;
            // Two files give keys 0-9 and 10-19, which do not touch. With overlapping set they
            // give 0-10 and 10-20, sharing key 10.
            zone->topKey = key + (overlapping ? 10 : 9);
            source.AddKeyZone(zone);
            key += 10;
        }
        const juce::File file = folder.GetFile(relativePath);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(source.WriteToFile(&context, file.getFullPathName()));
        return file;
    }

    // A container of this product carrying the given payload bytes as version version.
    juce::File SaveContainer(const juce::String& relativePath, const std::string& payload, int version)
    {
        const juce::File file = folder.GetFile(relativePath);
        ReplacingFileWriter writer(file.getFullPathName().toStdString());
        EXPECT_TRUE(LibrarianFileUtility::CreateSinglePayloadStream(&context, writer, "SingleItem", "MultiSample", 1,
                                                                    {}, version));
        // The payload follows the container header as raw bytes and is never parsed here, which
        // lets a test store a message that is damaged.
        writer.GetOutput().WriteSizedMessage(payload);
        EXPECT_TRUE(writer.Commit());
        return file;
    }

    bool Read(juce::File file, bool readData = true)
    {
        // Neither flag is cleared here, so a test that checks one after a second read must reset
        // it first. The search folders go in as a starting list and may come back with a folder
        // added.
        return MultiSampleFileReader::ReadMultisample(&context, &multiSample, file, searchFolders, readData,
                                                      &pathsChanged, &cancelled);
    }

    // Paths come back in zone order, so comparing the whole list also checks that each file was
    // matched to the right zone.
    juce::StringArray ZoneFiles() const
    {
        juce::StringArray files;
        for(auto* zone : multiSample.keyZones)
            files.add(zone->sample->file.getFullPathName());
        return files;
    }

    // A multisample already in memory, which a failed read must leave alone.
    void FillWithSomethingElse()
    {
        multiSample.Clear("Keep");
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        multiSample.AddKeyZone(zone);
    }

    // Depends on FillWithSomethingElse having run first: the author "Keep" and the single zone
    // come from there.
    void ExpectUnchanged()
    {
        EXPECT_EQ(multiSample.author.get(), "Keep");
        EXPECT_EQ(multiSample.keyZones.size(), 1);
    }

    // Members are built in this order and destroyed in reverse, so JUCE is initialised before the
    // others exist and shut down after them. The undo manager must stay above the multisample,
    // which is given its address.
    juce::ScopedJuceInitialiser_GUI gui;
    ScriptedChoosers dialogs;
    Testing::TemporaryFolder folder;
    QuarvelApplicationContext context;
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    juce::StringArray searchFolders;
    bool pathsChanged = false;
    bool cancelled = false;
};
} // namespace

TEST_F(MultiSampleFileReaderTest, AudioFilesBesideTheMultiSampleAreFoundWithoutAsking)
{
    // Saved with its audio in sub-folders, then everything moved into one folder.
    const juce::File saved =
        SaveMultiSample("old/set.velkmultisample", {Audio("old/a/low.wav"), Audio("other/high.wav")});
    juce::File moved = folder.GetFile("new/set.velkmultisample");
    ASSERT_TRUE(folder.GetFile("new").createDirectory());
    ASSERT_TRUE(saved.moveFileTo(moved));
    ASSERT_TRUE(folder.GetFile("old/a/low.wav").moveFileTo(folder.GetFile("new/low.wav")));
    ASSERT_TRUE(folder.GetFile("other/high.wav").moveFileTo(folder.GetFile("new/high.wav")));

    ASSERT_TRUE(Read(moved));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(pathsChanged);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(ZoneFiles(), (juce::StringArray{folder.GetFile("new/low.wav").getFullPathName(),
                                              folder.GetFile("new/high.wav").getFullPathName()}));
    EXPECT_EQ(multiSample.name.get(), "Saved");
    EXPECT_NE(multiSample.keyZones[0]->sample->source->data, nullptr);
    EXPECT_FALSE(multiSample.modified);

    // Files where the multisample says need no search and change no path.
    pathsChanged = false;
    // The read below passes false for readData: the zone still gets its path, but its sample data
    // stays null, unlike in the first read.
    const juce::File inPlace = SaveMultiSample("here/set.velkmultisample", {Audio("here/x.wav")});
    juce::File file = inPlace;
    ASSERT_TRUE(Read(file, false));
    EXPECT_FALSE(pathsChanged);
    EXPECT_EQ(multiSample.keyZones[0]->sample->source->data, nullptr);
}

TEST_F(MultiSampleFileReaderTest, AFolderChosenOnceFindsTheOtherMissingFilesBelowIt)
{
    const juce::File file = SaveMultiSample("set/set.velkmultisample",
                                            {Audio("set/one.wav"), Audio("set/two.wav"), Audio("set/three.wav")});
    ASSERT_TRUE(folder.GetFile("library/deep/er").createDirectory());
    ASSERT_TRUE(folder.GetFile("set/one.wav").moveFileTo(folder.GetFile("library/one.wav")));
    ASSERT_TRUE(folder.GetFile("set/two.wav").moveFileTo(folder.GetFile("library/deep/er/two.wav")));
    Audio("empty/nothing.wav");

    // The first folder chosen holds no match: the question comes again.
    dialogs.answers = {searchFolder, searchFolder};
    // The first choice lacks one.wav, so the question is asked again and the second choice answers
    // it. Two dialogs in all show that two.wav, three levels down in the same library, was found
    // without a third.
    dialogs.choices = {folder.GetFile("empty"), folder.GetFile("library")};
    ASSERT_TRUE(Read(file));

    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].title, "Missing File");
    EXPECT_EQ(dialogs.shown[0].message, "Please locate missing file\n'one.wav'");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Question);
    EXPECT_EQ(dialogs.shown[0].buttons, (juce::StringArray{"Search Folder", "Locate File", "Skip", "Cancel"}));
    EXPECT_EQ(dialogs.chooserTitles[0], "Select folder to recursively search");
    EXPECT_EQ(dialogs.chooserModes[0], UserDialogs::FileChooserMode::ChooseFolder);
    EXPECT_EQ(dialogs.startFolders[0], folder.GetFile("set").getFullPathName());
    // Only the folder that held a match is kept; the fruitless "empty" is not added.
    EXPECT_EQ(searchFolders, juce::StringArray{folder.GetFile("library").getFullPathName()});
    EXPECT_TRUE(pathsChanged);
    EXPECT_EQ(ZoneFiles(), (juce::StringArray{folder.GetFile("library/one.wav").getFullPathName(),
                                              folder.GetFile("library/deep/er/two.wav").getFullPathName(),
                                              folder.GetFile("set/three.wav").getFullPathName()}));
}

TEST_F(MultiSampleFileReaderTest, LocateFileAcceptsAFileOfAnotherName)
{
    const juce::File file = SaveMultiSample("set/set.velkmultisample", {Audio("set/kick.wav")});
    ASSERT_TRUE(folder.GetFile("renamed").createDirectory());
    ASSERT_TRUE(folder.GetFile("set/kick.wav").moveFileTo(folder.GetFile("renamed/Kick 2.wav")));
    dialogs.answers = {locateFile};
    dialogs.choices = {folder.GetFile("renamed/Kick 2.wav")};
    // Listing this folder does not prevent the question, since it holds "Kick 2.wav" and the
    // search is for "kick.wav".
    searchFolders = {folder.GetFile("renamed").getFullPathName()}; // listed already: not added twice
    ASSERT_TRUE(Read(file));
    EXPECT_EQ(dialogs.chooserTitles, juce::StringArray{"Locate Missing File (maybe with a different name): kick.wav"});
    EXPECT_EQ(dialogs.chooserModes[0], UserDialogs::FileChooserMode::OpenFile);
    EXPECT_EQ(ZoneFiles(), juce::StringArray{folder.GetFile("renamed/Kick 2.wav").getFullPathName()});
    EXPECT_EQ(searchFolders, juce::StringArray{folder.GetFile("renamed").getFullPathName()});
}

TEST_F(MultiSampleFileReaderTest, SkipCancelAndClosedChoosersLeaveTheMultiSampleAsItWas)
{
    struct Case
    {
        const char* name;
        std::deque<int> answers;
        std::deque<juce::File> choices;
        bool cancelled;
    };
    // One file is missing, so each case should show one dialog. Closing a chooser ends the read
    // without asking again, unlike choosing a folder with no match, and only the Cancel button
    // sets the cancelled flag.
    const Case cases[] = {
        {"skip", {skip}, {}, false},
        {"cancel", {cancel}, {}, true},
        {"folder chooser closed", {searchFolder}, {juce::File()}, false},
        {"file chooser closed", {locateFile}, {juce::File()}, false},
    };
    const juce::File file = SaveMultiSample("set/set.velkmultisample", {Audio("set/here.wav"), Audio("set/gone.wav")});
    ASSERT_TRUE(folder.GetFile("set/gone.wav").deleteFile());
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Refilled for each case, so a change made by one case can't hide in, or spill into, the
        // next.
        FillWithSomethingElse();
        dialogs.shown.clear();
        dialogs.answers = c.answers;
        dialogs.choices = c.choices;
        cancelled = false;
        pathsChanged = false;
        EXPECT_FALSE(Read(file));
        EXPECT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_FALSE(pathsChanged);
        EXPECT_TRUE(searchFolders.isEmpty());
        ExpectUnchanged();
    }
}

TEST_F(MultiSampleFileReaderTest, NamesAreMatchedExactlyAndNeverAsPatterns)
{
    // Stored names that would match other files if compared without case or as wildcards.
    const juce::File file = SaveMultiSample("set/set.velkmultisample",
                                            {Audio("set/Snare.wav"), Audio("set/k[ai]ck.wav"), Audio("set/h*.wav")});
    for(const char* name : {"Snare.wav", "k[ai]ck.wav", "h*.wav"})
        ASSERT_TRUE(folder.GetFile("set").getChildFile(name).deleteFile());
    // These are decoys: two differ from "Snare.wav" only in case, while kick.wav and hat.wav fit
    // the other two names when read as wildcards.
    Audio("library/snare.wav");
    Audio("library/SNARE.WAV");
    Audio("library/kick.wav");
    Audio("library/hat.wav");
    searchFolders = {folder.GetFile("library").getFullPathName()};

    // This read stops at the first missing name, so it tests only the case rule. The wildcard
    // names are tested by the second read, with kick.wav and hat.wav still in the library.
    EXPECT_FALSE(Read(file));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "Please locate missing file\n'Snare.wav'");

    // With the real names present below the search folder, all three are found.
    Audio("library/x/Snare.wav");
    Audio("library/k[ai]ck.wav");
    Audio("library/y/z/h*.wav");
    dialogs.shown.clear();
    cancelled = false;
    ASSERT_TRUE(Read(file));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(ZoneFiles(), (juce::StringArray{folder.GetFile("library/x/Snare.wav").getFullPathName(),
                                              folder.GetFile("library/k[ai]ck.wav").getFullPathName(),
                                              folder.GetFile("library/y/z/h*.wav").getFullPathName()}));
}

namespace
{
// A length-delimited field written by hand, so that its bytes may be anything (the library would not write text
// that is not UTF-8).
std::string Field(int number, const std::string& bytes)
{
    std::string field;
    // Tag and length are both varints: seven bits per byte, lowest first, with the top bit set
    // while more follow. A length of 4001 is 31 * 128 + 33, so it becomes 0xA1 0x1F.
    for(uint64_t value : {uint64_t(number) << 3 | 2, uint64_t(bytes.size())})
    {
        while(value >= 0x80)
        {
            // The cast keeps only the low eight bits; the higher ones are written by later rounds
            // after the shift.
            field.push_back(static_cast<char>(value | 0x80));
            value >>= 7;
        }
        field.push_back(static_cast<char>(value));
    }
    return field + bytes;
}
} // namespace

TEST_F(MultiSampleFileReaderTest, DamagedOrForeignFilesAreRefusedAndChangeNothing)
{
    VelkQuarvel::MultiSample message;
    message.set_name("Other");
    struct Case
    {
        const char* name;
        juce::File file;
    };
    // The files are all created here, before the first read. The version 1 case holds a valid
    // message, and the same bytes are read successfully as version 0 at the end, so the version
    // alone causes the refusal.
    const Case cases[] = {
        {"payload version 1", SaveContainer("v1.velkmultisample", message.SerializeAsString(), 1)},
        {"payload that does not parse",
         SaveContainer("garbage.velkmultisample", std::string("\xff\xff\xff\xff\x0f", 5), 0)},
        {"not a container",
         [this]
         {
             const juce::File text = folder.GetFile("text.velkmultisample");
             EXPECT_TRUE(text.replaceWithText("Velk but not really"));
             return text;
         }()},
        {"missing file", folder.GetFile("absent.velkmultisample")},
        // Text the framework can't take: a lone lead byte, and a sequence cut at the end.
        {"sample path that is not UTF-8",
         SaveContainer("path.velkmultisample", Field(5, Field(1, Field(1, "\xF0" + std::string(4000, 'A')))), 0)},
        {"name that is not UTF-8", SaveContainer("name.velkmultisample", Field(1, "Piano \xC3"), 0)},
        {"notes that are not UTF-8", SaveContainer("notes.velkmultisample", Field(4, "Caf\xE9"), 0)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FillWithSomethingElse();
        EXPECT_FALSE(Read(c.file));
        ExpectUnchanged();
        // No dialog may appear even for the bad sample path: it must be refused before the reader
        // asks anyone to locate it.
        EXPECT_TRUE(dialogs.shown.empty());
    }

    // The same message as version 0 reads.
    juce::File good = SaveContainer("v0.velkmultisample", message.SerializeAsString(), 0);
    EXPECT_TRUE(Read(good));
    EXPECT_EQ(multiSample.name.get(), "Other");
}

// A false result does not always mean the multisample was left alone. Here the previous content is
// replaced by the two loaded zones, and the failure reports only their layout.
TEST_F(MultiSampleFileReaderTest, OverlappingZonesAreLoadedButReportedAsAFailure)
{
    juce::File file = SaveMultiSample("set/set.velkmultisample", {Audio("set/a.wav"), Audio("set/b.wav")}, true);
    FillWithSomethingElse();
    EXPECT_FALSE(Read(file));
    ASSERT_EQ(multiSample.keyZones.size(), 2);
    // Key 10 is the top of the first zone and the bottom of the second, so the overlap survives
    // loading uncorrected.
    EXPECT_EQ(multiSample.keyZones[0]->topKey.get(), 10);
    EXPECT_EQ(multiSample.keyZones[1]->bottomKey.get(), 10);
    EXPECT_FALSE(multiSample.IsValidZoneLayout());
}
} // namespace Orvane::Common
