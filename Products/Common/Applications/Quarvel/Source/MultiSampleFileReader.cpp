/*
 * Turns a multisample file on disk into a filled MultiSample and finds the audio files that its
 * zones can no longer reach. The read runs in stages, each returning false on failure: validation,
 * header checks, parsing, path repair, and finally Recall with the repaired record. Path repair
 * looks beside the multisample first, then below the folders in searchFolders, and only then asks
 * the user. The caller owns searchFolders and it grows with each successful answer, so one answer
 * can settle the later missing files too.
 */
#include "MultiSampleFileReader.h"
#include "Utf8Text.h"

#include "LibrarianFileUtility.h"
#include "MultiSample.h"
#include "SampleData.pb.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "UserDialogs.h"

#include <algorithm>

namespace Orvane::Common
{
namespace
{
const char* const audioFileWildcard = "*.wav;*.wave;*.aif;*.aiff";
constexpr int expectedPayloads = 2; // "ExtendedFileInfo" and the multisample

// Every text of the record is UTF-8; anything else is a damaged or foreign file.
bool HasValidMultiSampleText(const VelkQuarvel::MultiSample& message)
{
    if(!Utf8Text::IsValid(message.name()) || !Utf8Text::IsValid(message.author()) ||
       !Utf8Text::IsValid(message.category()) || !Utf8Text::IsValid(message.user_notes()))
        return false;
    // Covers the whole list, so a bad path in a zone beyond maxKeyZones also refuses the file.
    for(const VelkQuarvel::KeyZone& zone : message.key_zone())
        if(!Utf8Text::IsValid(zone.sample().wave_file_path()))
            return false;
    return true;
}

// The comparison is case-sensitive: "/Audio" and "/audio" are kept as two folders.
void AddSearchFolder(juce::StringArray& searchFolders, const juce::String& folder)
{
    if(!searchFolders.contains(folder, false))
        searchFolders.add(folder);
}
} // namespace

// Searches all levels below folder and returns the first exact, case-sensitive match, or an empty
// File. Names are compared here instead of being passed as the search pattern, so a "*" in a name
// isn't treated as a wildcard.
juce::File MultiSampleFileReader::FindFileBelow(const juce::File& folder, const juce::String& name)
{
    if(name.isEmpty() || !folder.isDirectory())
        return {};
    for(const juce::DirectoryEntry& entry :
        juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
        if(entry.getFile().getFileName() == name)
            return entry.getFile();
    return {};
}

juce::File MultiSampleFileReader::LocateMissingFile(const juce::String& missingPath, juce::StringArray& searchFolders,
                                                    const juce::String& baseFolder, const juce::String& wildcard,
                                                    bool* cancelled)
{
    // "Kicks/Deep/kick.wav" gives "kick.wav"; a path without "/" is kept whole.
    const juce::String name = missingPath.fromLastOccurrenceOf("/", false, false);
    const juce::File base(baseFolder);
    if(name.isNotEmpty())
    {
        const juce::File candidate = base.getChildFile(name);
        if(candidate.existsAsFile() && candidate.getFileName() == name)
            return candidate;
    }
    for(const juce::String& folder : searchFolders)
    {
        const juce::File found = FindFileBelow(juce::File(folder), name);
        if(found != juce::File())
            return found;
    }

    // The values follow the order of question.buttons below; reorder both together.
    enum Answer
    {
        searchFolder,
        locateFile,
        skip,
        cancel
    };
    UserDialogs::Request question;
    question.icon = UserDialogs::Icon::Question;
    question.title = "Missing File";
    question.message = "Please locate missing file\n'" + name + "'";
    question.buttons = {"Search Folder", "Locate File", "Skip", "Cancel"};
    // Asks again only when the chosen folder doesn't contain the file; every other answer returns.
    for(;;)
    {
        switch(UserDialogs::Get().Ask(question))
        {
        case searchFolder:
        {
            const juce::Array<juce::File> chosen = UserDialogs::Get().ChooseFiles(
                UserDialogs::FileChooserMode::ChooseFolder, "Select folder to recursively search", base, wildcard);
            if(chosen.isEmpty())
                return {};
            const juce::File found = FindFileBelow(chosen.getFirst(), name);
            if(found == juce::File())
                continue;
            // Remembered only after a hit, so fruitless folders don't slow the search for the next
            // missing file.
            AddSearchFolder(searchFolders, chosen.getFirst().getFullPathName());
            return found;
        }
        case locateFile:
        {
            const juce::Array<juce::File> chosen = UserDialogs::Get().ChooseFiles(
                UserDialogs::FileChooserMode::OpenFile, "Locate Missing File (maybe with a different name): " + name,
                base, wildcard);
            if(chosen.isEmpty())
                return {};
            // The chosen file may have another name, but its siblings are likely to be there too,
            // so its folder is searched for later zones.
            AddSearchFolder(searchFolders, chosen.getFirst().getParentDirectory().getFullPathName());
            return chosen.getFirst();
        }
        case skip:
            return {};
        default:
            if(cancelled != nullptr)
                *cancelled = true;
            return {};
        }
    }
}

bool MultiSampleFileReader::ReadMultisample(ApplicationContext* context, MultiSample* multiSample, juce::File& file,
                                            juce::StringArray& searchFolders, bool readData, bool* pathsChanged,
                                            bool* cancelled)
{
    if(multiSample == nullptr)
        return false;
    const juce::File folder = file.getParentDirectory();
    const juce::String path = file.getFullPathName();

    juce::String productVersion, creationTime, userNotes;
    if(!LibrarianFileUtility::ValidateFile(context, path, {"SingleItem", "SingleItem", "MultiSample"}, 1, 1,
                                           productVersion, creationTime, userNotes))
        return false;

    CodedStreamInput input;
    FileHeader header;
    if(!input.Open(path.toStdString(), 0) || !header.Read(input))
        return false;
    const VelkProtocolMessage::FileInfo& info = header.GetFileInfo();
    // The count is tested first because payload_info(1) is valid only when a second entry exists.
    if(info.payload_info_size() != expectedPayloads ||
       info.payload_info(1).version() != VelkQuarvel::MultiSample::CURRENT_VERSION)
        return false;
    // A bank read as a multisample would open empty, and saving it would replace the bank.
    if(info.payload_info(1).type() != "MultiSample")
        return false;

    // A payload that does not parse is refused like any other damaged file.
    VelkQuarvel::MultiSample message;
    // Payloads are read in stream order: the first is skipped to reach the multisample. The text
    // check comes last, before any path is converted.
    if(!input.SkipSizedMessage(nullptr) || !input.ReadSizedMessage(&message, nullptr) ||
       !HasValidMultiSampleText(message))
        return false;

    const int numZones = std::min(message.key_zone_size(), MultiSample::maxKeyZones);
    for(int index = 0; index < numZones; ++index)
    {
        VelkQuarvel::Sample* sample = message.mutable_key_zone(index)->mutable_sample();
        juce::String storedText;
        Utf8Text::ToString(sample->wave_file_path(), storedText);
        const juce::String storedPath = LibrarianFileUtility::ConvertWindowsAbsolutePath(storedText);
        // getChildFile returns an absolute path unchanged, so relative and absolute stored paths
        // both work here.
        if(folder.getChildFile(storedPath).existsAsFile())
            continue;

        const juce::File found =
            LocateMissingFile(storedPath, searchFolders, folder.getFullPathName(), audioFileWildcard, cancelled);
        // An empty result ends the whole read, whether it came from Skip, a dismissed chooser or
        // Cancel; only Cancel sets the flag. The flag is never cleared here, so it must be false
        // on entry.
        if(found == juce::File() || (cancelled != nullptr && *cancelled))
            return false;
        // Stored relative to the multisample's folder: "/Sets/Audio/kick.wav" seen from
        // "/Sets/Drums" becomes "../Audio/kick.wav". Only the message changes, not the file on
        // disk, which is why pathsChanged is reported.
        sample->set_wave_file_path(found.getRelativePathFrom(folder).toStdString());
        if(pathsChanged != nullptr)
            *pathsChanged = true;
    }

    // Earlier failures leave multiSample untouched. From here on, false can come back after Recall
    // has run, so the caller must not rely on the old contents.
    multiSample->Recall(message, file, readData);
    return multiSample->IsValidZoneLayout();
}
} // namespace Orvane::Common
