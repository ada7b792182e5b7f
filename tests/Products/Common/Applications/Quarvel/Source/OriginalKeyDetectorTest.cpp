/*
 * Checks how a sample's original key is found from its file name, from its metadata, and from both
 * together when a zone imports a file. The first two tests feed tables to the detector's static
 * methods, where -1 means no key. The third writes real audio files into a temporary folder and
 * lets a KeyZone read them, with the unity note winning unless the file name is forced.
 */
#include "OriginalKeyDetector.h"
#include "AudioFixtures.h"
#include "KeyZone.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
TEST(OriginalKeyDetector, FileNamesEndingInANoteNameGiveItsKey)
{
    struct Case
    {
        const char* name;
        int key;
    };
    // The note must stand at the end of the name, before the extension: "A#2 FrenchHorn1" ends in
    // no note and gives -1. Behind a lower-case letter a "b" is read as the note itself, so "piano
    // db2" is B2, 3 * 12 + 11 = 47, where "Piano Db2" is 37.
    const Case cases[] = {
        {"Piano_C4.wav", 60},
        {"Piano_C#4.wav", 61},
        {"Piano C-1.wav", 0},
        {"Strings_A#-1.wav", 10},
        {"Pad.wav", -1},
        {"Flute_60.wav", -1},
        {" Lead G9 .aif", 127},
        {"C4.wav", 60},
        {".wav", -1},
        {"Horn_c#4.WAV", 61},
        {"take.2.C3.wav", 48},
        {"EP1 C4.wav", 60},
        {"A#2 FrenchHorn1.wav", -1},
        // A "b" behind an upper-case note letter is that letter's flat; a lone "b" stays the note B.
        {"Piano Db2.wav", 37},
        {"Accordion Gb2.wav", 42},
        {"Bass Db3.wav", 49},
        {"Strings Ab-1.wav", 8},
        {"Horn Bb2.aif", 46},
        {"Tuba Eb1.wav", 27},
        {"Db2.wav", 37},
        {"Pad b3.wav", 59},
        {"piano db2.wav", 47},
        {"Sub2.wav", 47},
        {"Cb3.wav", 59},
        {"Bell B3.wav", 59},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OriginalKeyDetector::FromFileName(juce::File("/samples").getChildFile(c.name)), c.key);
    }
}

TEST(OriginalKeyDetector, UnityNoteIsLimitedToTheKeyRangeAndItsNameIgnoresCase)
{
    struct Case
    {
        const char* key;
        const char* value;
        int expected;
    };
    // Leading digits count and the rest is dropped, so "61abc" is 61. A unity note that is present
    // but empty gives 0, whereas a missing one gives -1.
    const Case cases[] = {
        {"MidiUnityNote", "48", 48},
        {"midiunitynote", "72", 72},
        {"MidiUnityNote", "200", 127},
        {"MidiUnityNote", "-3", 0},
        {"MidiUnityNote", "", 0},
        {"MidiUnityNote", "61abc", 61},
        {"MidiUnityNote", "99999999999999999999", 127},
        {"UnityNote", "48", -1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(juce::String(c.key) + "=" + c.value);
        juce::StringPairArray metadata(true);
        metadata.set("NumSampleLoops", "0");
        metadata.set(c.key, c.value);
        EXPECT_EQ(OriginalKeyDetector::FromMetadata(metadata), c.expected);
    }
}

TEST(OriginalKeyDetector, ZoneTakesTheUnityNoteUnlessTheFileNameIsForced)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryFolder folder;
    juce::UndoManager undoManager;

    Testing::AudioFileSpec withUnityNote;
    withUnityNote.metadata.set("MidiUnityNote", "48");
    const juce::File wav = folder.GetFile("Piano_C4.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(wav, withUnityNote));
    Testing::AudioFileSpec aiffSpec;
    aiffSpec.format = Testing::AudioFileSpec::Format::Aiff;
    aiffSpec.metadata.set("MidiUnityNote", "70");
    const juce::File aiff = folder.GetFile("Organ.aif");
    ASSERT_TRUE(Testing::WriteAudioFile(aiff, aiffSpec));
    const juce::File keyless = folder.GetFile("Pad.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(keyless, {}));
    const juce::File broken = folder.GetFile("Broken_C4.wav");
    ASSERT_TRUE(broken.replaceWithText("not audio"));

    struct Case
    {
        const char* name;
        juce::File file;
        bool forceFileName;
        bool read;
        int key;
        bool found;
    };
    // Key 60 with found false is what a zone gets when no key was detected. The forced AIFF row
    // shows that forcing ignores the unity note 70 even though "Organ" names no key.
    const Case cases[] = {
        {"unity note wins over the name", wav, false, true, 48, true},
        {"forced to the name", wav, true, true, 60, true},
        {"AIFF base note", aiff, false, true, 70, true},
        {"AIFF forced, name without key", aiff, true, true, 60, false},
        {"no key anywhere", keyless, false, true, 60, false},
        {"unreadable", broken, false, false, 33, true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyZone zone(juce::ValueTree("KeyZone"), &undoManager);
        // A failed import must leave the zone as it was. The key 33 is expected by no other case,
        // so it shows whether the import touched the zone.
        if(!c.read)
        {
            zone.originalKey = 33;
            zone.originalKeyFound = true;
        }
        EXPECT_EQ(zone.ImportFromAudioFile(c.file, c.forceFileName), c.read);
        EXPECT_EQ(zone.originalKey.get(), c.key);
        EXPECT_EQ(zone.originalKeyFound, c.found);
        if(c.read)
        {
            // Header and loop only: the data is loaded when the zone is added.
            ASSERT_NE(zone.sample->source, nullptr);
            EXPECT_EQ(zone.sample->source->data, nullptr);
            EXPECT_EQ(zone.sample->file, c.file);
            EXPECT_EQ(zone.sample->endOffsetSampleFrames.get(), 99);
        }
    }
}
} // namespace Orvane::Common
