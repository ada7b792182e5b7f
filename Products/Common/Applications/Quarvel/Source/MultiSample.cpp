/*
 * Keeps a multisample as a value tree with typed values bound to it, and converts it to and from
 * its stored message. Property changes come back through valueTreePropertyChanged, which moves
 * neighbouring zones out of the way, corrects loop starts and marks the multisample modified. A
 * zone is both an object in keyZones and a node in the tree, and adding or removing must handle
 * both. Recall switches the automatic adjustments off while it fills in stored values. Recall and
 * ReloadAllSamples read audio through an AudioLoader, and both write methods share WritePayload.
 */
#include "MultiSample.h"
#include "MidiKeys.h"
#include "Utf8Text.h"

#include "LibrarianFileUtility.h"
#include "SampleData.pb.h"
#include "Storage/ReplacingFileWriter.h"
#include "UndoableTextEditor.h"
#include "UserDialogs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace Orvane::Common
{
const juce::Identifier MultiSample::MultiSampleId("MultiSample");
const juce::Identifier MultiSample::KeyZonesId("KeyZones");
const juce::Identifier MultiSample::KeyZoneId("KeyZone");
const juce::Identifier MultiSample::NameId("Name");
const juce::Identifier MultiSample::AuthorId("Author");
const juce::Identifier MultiSample::CategoryId("Category");
const juce::Identifier MultiSample::UserNotesId("UserNotes");
const juce::Identifier MultiSample::NumStartOffsetsToEnableId("NumStartOffsetsToEnable");

const juce::String& MultiSample::ValidStringCharacters = UndoableTextEditor::AcceptedCharacters;

namespace
{
// The least distance in frames that is kept between the loop start and the end offset when looping
// is switched on.
constexpr int minPlayedFrames = 8;
// Flat allowances that CalculateSizes adds to the audio bytes; the one for precache ranges counts
// towards memory as well as storage.
constexpr int64_t fileOverheadBytes = 128;
constexpr int64_t zoneOverheadBytes = 128;
constexpr int64_t precacheRangeOverheadBytes = 32;
// The length of a juce::Uuid's raw data: Store writes this many bytes and Recall accepts no fewer.
constexpr int uuidBytes = 16;

int ClampKey(int key)
{
    return std::clamp(key, 0, highestKey);
}

// A value in tenths read from a file, truncated toward zero and held to -limit..limit; NaN gives 0, the default.
int TenthsWithin(float tenths, int limit)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if(std::isnan(tenths))
        return 0;
    // The limits are tested as floats before the cast, because converting a float outside the
    // range of int is undefined. With limit 500, 12.7 gives 12, -12.7 gives -12 and 1e20 gives
    // 500.
    if(tenths <= static_cast<float>(-limit))
        return -limit;
    if(tenths >= static_cast<float>(limit))
        return limit;
    return static_cast<int>(tenths);
}
/** Loads the audio of a multisample's zones: zones that name the same file share the copy of the first, and the
    decoded audio of all of them stays within a budget. */
class AudioLoader
{
public:
    explicit AudioLoader(int64_t budgetBytes) : budget(budgetBytes) {}

    // The sample that already holds the file's audio; null when none does.
    Sample* Find(const juce::File& file) const
    {
        // The full path is the key, so one file reached by two different paths is loaded and
        // counted twice.
        const auto found = loaded.find(file.getFullPathName());
        return found != loaded.end() ? found->second : nullptr;
    }

    // Whether the file's decoded audio fits what the budget has left. Only its header is read; a file whose
    // header can't be read passes here and fails when it is read.
    bool Fits(const juce::File& file) const
    {
        SampleSource header;
        return !header.ReadFromAudioFile(file, false) || DataBytes(header) <= budget - used;
    }

    // Counts a sample that has just read its file, for the zones after it.
    void Add(Sample& sample)
    {
        {
            const std::lock_guard<std::mutex> lock(sample.sourceLock);
            // Data is null when only the header was read. Such a sample uses no budget but is
            // still entered below, so later zones can share it.
            if(sample.source != nullptr && sample.source->data != nullptr)
                used += DataBytes(*sample.source);
        }
        // The pointer is not owned: the sample must outlive the loader, which exists only during
        // one load.
        loaded.emplace(sample.file.getFullPathName(), &sample);
    }

private:
    static int64_t DataBytes(const SampleSource& source)
    {
        // The first factor is widened so that the whole product is 64-bit: 2 channels of
        // 400,000,000 frames at 4 bytes are 3,200,000,000 bytes, too many for an int.
        return int64_t(source.numChannels) * source.numFrames * source.bytesPerSample;
    }

    // Maps a full path to the first sample that read it.
    std::map<juce::String, Sample*> loaded;
    int64_t budget;
    // Decoded bytes counted so far; samples that share audio add nothing.
    int64_t used = 0;
};

const char* const overBudgetFailure = "the audio of the multisample would take more than 4GB of memory";
} // namespace

MultiSample::MultiSample(juce::UndoManager* undo) : tree(MultiSampleId), undoManager(undo)
{
    // The defaults are written without an undo manager, so undo can't take a new multisample back
    // to a tree without properties.
    tree.setProperty(NameId, juce::String(), nullptr);
    tree.setProperty(AuthorId, juce::String(), nullptr);
    tree.setProperty(CategoryId, "None", nullptr);
    tree.setProperty(UserNotesId, juce::String(), nullptr);
    tree.setProperty(NumStartOffsetsToEnableId, 0, nullptr);
    // AddKeyZone and RemoveAllKeyZones look this child up by name and don't create it, so it must
    // exist from the start.
    tree.addChild(juce::ValueTree(KeyZonesId), 0, nullptr);

    // From here on, assignments to these members are undoable writes to the tree.
    name.referTo(tree, NameId, undoManager, juce::String());
    author.referTo(tree, AuthorId, undoManager, juce::String());
    category.referTo(tree, CategoryId, undoManager, juce::String());
    userNotes.referTo(tree, UserNotesId, undoManager, juce::String());
    numStartOffsetsToEnable.referTo(tree, NumStartOffsetsToEnableId, undoManager, 0);

    uuid = juce::Uuid();
    // Registered last, so that the set-up above does not count as a modification.
    tree.addListener(this);
}

MultiSample::~MultiSample()
{
    // Listening ends first, so that no callback runs while the members are being taken down.
    tree.removeListener(this);
    tree = juce::ValueTree();
    // Only this array's references are released; a zone that is held elsewhere, such as by an
    // editor panel, lives on.
    for(int index = keyZones.size(); --index >= 0;)
        keyZones.remove(index);
}

void MultiSample::handleAsyncUpdate() {}

KeyZone* MultiSample::FindZoneOfNode(const juce::ValueTree& node) const
{
    // Comparing trees tests for the same node, not for equal content. A change of the
    // multisample's own properties or of a sample therefore finds no zone here.
    for(auto* zone : keyZones)
        if(zone->tree == node)
            return zone;
    return nullptr;
}

Sample* MultiSample::FindSampleOfNode(const juce::ValueTree& node) const
{
    for(auto* zone : keyZones)
        if(zone->sample->tree == node)
            return zone->sample.get();
    return nullptr;
}

// Position is judged by bottom key alone, so a zone whose top has just been moved into its
// neighbour still finds that neighbour. The comparison is strict: a zone that starts on the same
// key is not above, and among equal candidates the first in the list wins.
KeyZone* MultiSample::FindZoneAbove(const KeyZone* zone) const
{
    KeyZone* found = nullptr;
    for(auto* other : keyZones)
        if(other != zone && other->bottomKey > zone->bottomKey &&
           (found == nullptr || other->bottomKey < found->bottomKey))
            found = other;
    return found;
}

// The mirror image, judged by top key alone, so that a bottom key moved into the zone below
// doesn't hide that zone.
KeyZone* MultiSample::FindZoneBelow(const KeyZone* zone) const
{
    KeyZone* found = nullptr;
    for(auto* other : keyZones)
        if(other != zone && other->topKey < zone->topKey && (found == nullptr || other->topKey > found->topKey))
            found = other;
    return found;
}

void MultiSample::valueTreePropertyChanged(juce::ValueTree& changedTree, const juce::Identifier& property)
{
    // Undo and redo restore every property themselves, neighbours included.
    if(undoManager->isPerformingUndoRedo())
        return;

    if(adjustNeighbourZones && (property == KeyZone::TopKeyId || property == KeyZone::BottomKeyId))
    {
        if(KeyZone* zone = FindZoneOfNode(changedTree))
        {
            if(property == KeyZone::TopKeyId)
            {
                KeyZone* above = FindZoneAbove(zone);
                // With this zone at 40 to 50 and the next at 51 to 60, a new top of 54 moves the
                // next bottom to 55; a mere gap is left alone. A top held by ConstrainZoneTopKey
                // is at most 59, which leaves the neighbour a key. The assignment calls this
                // method again for the neighbour, but the ranges no longer overlap by then, so the
                // chain stops.
                if(above != nullptr && zone->topKey >= above->bottomKey && above->topKey - above->bottomKey + 1 >= 2)
                    above->bottomKey = zone->topKey + 1;
            }
            else
            {
                KeyZone* below = FindZoneBelow(zone);
                // Same scheme downwards: a bottom moved to 45 above a zone at 30 to 50 cuts that
                // zone to 30 to 44.
                if(below != nullptr && below->topKey >= zone->bottomKey && below->topKey - below->bottomKey + 1 >= 2)
                    below->topKey = zone->bottomKey - 1;
            }
        }
    }

    if(clampLoopStartOnLoopOn && property == Sample::OneShotId)
    {
        Sample* sample = FindSampleOfNode(changedTree);
        // One-shot switched off means that the loop is now in use, so its start has to lie in the
        // played part.
        if(sample != nullptr && !sample->oneShot)
        {
            // A loop start before the normal start moves up to it. One too near the end moves
            // back: with end offset 1000, 995 becomes 992.
            if(sample->loopStartOffsetSampleFrames < sample->normalStartOffsetSampleFrames)
                sample->loopStartOffsetSampleFrames = sample->normalStartOffsetSampleFrames.get();
            else if(sample->loopStartOffsetSampleFrames > sample->endOffsetSampleFrames - minPlayedFrames)
                sample->loopStartOffsetSampleFrames = sample->endOffsetSampleFrames - minPlayedFrames;
        }
    }

    modified = true;
}

KeyZone::Ptr MultiSample::CreateKeyZone()
{
    // The new node has no parent yet, so changes to the zone don't reach this class's listener
    // until AddKeyZone attaches it.
    return new KeyZone(juce::ValueTree(KeyZoneId), undoManager);
}

void MultiSample::AddKeyZone(KeyZone::Ptr zone)
{
    // Attaching the node lets later changes to the zone reach valueTreePropertyChanged, which
    // finds the zone through keyZones; both additions are needed for that.
    tree.getChildWithName(KeyZonesId).appendChild(zone->tree, nullptr);
    keyZones.add(zone);
    modified = true;
}

void MultiSample::RemoveAllKeyZones()
{
    for(int index = keyZones.size(); --index >= 0;)
        keyZones.remove(index);
    // This is a handle to the same node and not a copy, so removing its children changes the
    // multisample's tree. Going backwards keeps the remaining indices valid.
    juce::ValueTree zones = tree.getChildWithName(KeyZonesId);
    for(int index = zones.getNumChildren(); --index >= 0;)
        zones.removeChild(index, undoManager);
}

void MultiSample::Clear(juce::String defaultAuthor)
{
    name = juce::String();
    author = defaultAuthor;
    category = juce::String();
    userNotes = juce::String();
    numStartOffsetsToEnable = 0;
    file = juce::File();
    RemoveAllKeyZones();
    uuid = juce::Uuid();
    // Must follow the assignments above, because the listener sets the flag when they change a
    // property.
    modified = false;
    ramSizeBytes = 0;
    storageSizeBytes = 0;
}

bool MultiSample::IsValidZoneLayout() const
{
    // Both ends belong to the zone, so zones that share a single key overlap.
    const auto within = [](int key, const KeyZone* zone) { return key >= zone->bottomKey && key <= zone->topKey; };
    for(int first = 0; first < keyZones.size(); ++first)
    {
        const KeyZone* zone = keyZones.getObjectPointerUnchecked(first);
        // Tested for the last zone too, for which the inner loop has nothing to compare.
        if(zone->bottomKey > zone->topKey)
            return false;
        for(int second = first + 1; second < keyZones.size(); ++second)
        {
            // Testing the ends in both directions catches containment: for 40 to 60 and 45 to 50,
            // neither end of the first lies in the second, but those of the second lie in the
            // first. Gaps between zones are accepted, and so is an empty list.
            const KeyZone* other = keyZones.getObjectPointerUnchecked(second);
            if(within(zone->bottomKey, other) || within(zone->topKey, other) || within(other->bottomKey, zone) ||
               within(other->topKey, zone))
                return false;
        }
    }
    return true;
}

int MultiSample::ConstrainZoneBottomKey(KeyZone::Ptr zone, int requestedKey) const
{
    const KeyZone* below = FindZoneBelow(zone.get());
    // The zone below keeps at least its bottom key. If it covers 40 to 50, the lowest result is
    // 41, and writing that makes the listener cut it to key 40 alone.
    const int lower = below != nullptr ? below->bottomKey + 1 : 0;
    const int upper = zone->topKey;
    // The lower limit wins if inverted zones make the limits cross; std::clamp would be undefined
    // in that case.
    return requestedKey < lower ? lower : std::min(requestedKey, upper);
}

int MultiSample::ConstrainZoneTopKey(KeyZone::Ptr zone, int requestedKey) const
{
    const KeyZone* above = FindZoneAbove(zone.get());
    // Leaves the zone above its top key: if that zone ends at 60, the highest result is 59.
    const int upper = above != nullptr ? above->topKey - 1 : highestKey;
    const int lower = zone->bottomKey;
    return requestedKey < lower ? lower : std::min(requestedKey, upper);
}

void MultiSample::CalculateSizes()
{
    ramSizeBytes = 0;
    storageSizeBytes = 0;
    if(keyZones.isEmpty())
    {
        storageSizeBytes = fileOverheadBytes;
        return;
    }

    int64_t zonesBytes = 0;
    for(auto* zone : keyZones)
    {
        Sample& sample = *zone->sample;
        int64_t channels = 0;
        int64_t bytesPerSample = 0;
        {
            // Only the two numbers are copied under the lock; the sizes are worked out after it is
            // released.
            const std::lock_guard<std::mutex> lock(sample.sourceLock);
            if(sample.source != nullptr)
            {
                channels = sample.source->numChannels;
                bytesPerSample = sample.source->bytesPerSample;
            }
        }
        const int64_t frameBytes = channels * bytesPerSample;

        int64_t precache = 0;
        const juce::SparseSet<int> ranges = sample.GetPrecacheRanges();
        // A precached range of 1,000 frames in 16-bit stereo takes 1,000 x 4 + 32 = 4,032 bytes.
        for(int index = 0; index < ranges.getNumRanges(); ++index)
            precache += int64_t(ranges.getRange(index).getLength()) * frameBytes + precacheRangeOverheadBytes;
        // The end frame is included, and offsets in the wrong order count as no frames rather than
        // reducing the total.
        const int64_t frames = std::max<int64_t>(0, int64_t(sample.endOffsetSampleFrames.get()) -
                                                        sample.normalStartOffsetSampleFrames + 1);
        const int64_t data = frames * frameBytes;

        ramSizeBytes += precache;
        // Precached frames count twice in storage, as their own ranges and within the sample data.
        // If the zone with that one range has 10,000 frames, it adds 4,032 + 40,000 + 128 = 44,160
        // bytes here, but only 4,032 to the memory size.
        zonesBytes += precache + data + zoneOverheadBytes;
    }
    storageSizeBytes = fileOverheadBytes + zonesBytes;
}

void MultiSample::Store(VelkQuarvel::MultiSample& message, juce::File folder) const
{
    message.set_name(name.get().toStdString());
    message.set_author(author.get().toStdString());
    message.set_category(category.get().toStdString());
    message.set_user_notes(userNotes.get().toStdString());
    // The identity is stored as raw bytes and not as text; Recall rebuilds it from the same 16
    // bytes.
    message.set_uuid(reinterpret_cast<const char*>(uuid.getRawData()), uuidBytes);
    message.set_num_additional_start_offset_to_enable(numStartOffsetsToEnable.get());

    for(auto* zone : keyZones)
    {
        VelkQuarvel::KeyZone* stored = message.add_key_zone();
        const Sample& sample = *zone->sample;
        VelkQuarvel::Sample* storedSample = stored->mutable_sample();
        // Paths are relative to the target folder, so a multisample can be moved together with its
        // audio files.
        storedSample->set_wave_file_path(sample.file.getRelativePathFrom(folder).toStdString());
        // Kept in tenths but stored in whole units, so 125 is written as 12.5. Recall multiplies
        // by ten again.
        storedSample->set_loop_tune_cents(static_cast<float>(sample.loopTuneTenthsOfCents.get()) / 10.0f);
        storedSample->set_one_shot(sample.oneShot.get());
        storedSample->set_boost_12db(sample.boost12dB.get());
        storedSample->set_normal_start_offset_sample_frames(
            static_cast<uint32_t>(sample.normalStartOffsetSampleFrames.get()));
        storedSample->set_end_offset_sample_frames(static_cast<uint32_t>(sample.endOffsetSampleFrames.get()));
        storedSample->set_loop_start_offset_sample_frames(
            static_cast<uint32_t>(sample.loopStartOffsetSampleFrames.get()));

        // Unlike the loop tune and the levels, this value is stored in tenths, without the
        // division. Recall reads it back without multiplying, so the two places must change
        // together.
        stored->set_tune_cents(static_cast<float>(zone->tuneTenthsOfCents.get()));
        stored->set_original_key(zone->originalKey.get());
        stored->set_bottom_key(zone->bottomKey.get());
        stored->set_top_key(zone->topKey.get());
        stored->set_fixed_pitch(zone->fixedPitch.get());
        stored->set_left_level_offset_signed_percent(static_cast<float>(zone->leftLevelSignedTenthsOfPercent.get()) /
                                                     10.0f);
        stored->set_right_level_offset_signed_percent(static_cast<float>(zone->rightLevelSignedTenthsOfPercent.get()) /
                                                      10.0f);
        stored->set_channel_select(static_cast<VelkQuarvel::KeyZone_ChannelSelect>(zone->channelSelect.get()));
        stored->set_color_argb(static_cast<uint32_t>(zone->color.get()));
    }
}

void MultiSample::Recall(const VelkQuarvel::MultiSample& message, juce::File fromFile, bool readData)
{
    // A float of whole units read back from the file: the value x 10 in single precision, truncated toward zero,
    // within the range of its control.
    const auto tenths = [](float value, int limit) { return TenthsWithin(value * 10.0f, limit); };

    file = fromFile;
    name = FromUtf8(message.name());
    author = FromUtf8(message.author());
    category = FromUtf8(message.category());
    userNotes = FromUtf8(message.user_notes());
    numStartOffsetsToEnable = message.num_additional_start_offset_to_enable();

    RemoveAllKeyZones();

    // A missing, short or all-zero identity gets a new one.
    const std::string& storedUuid = message.uuid();
    // The length is tested first because the Uuid constructor reads 16 bytes whatever the string
    // holds.
    const juce::Uuid recalled = storedUuid.size() >= static_cast<size_t>(uuidBytes)
                                    ? juce::Uuid(reinterpret_cast<const juce::uint8*>(storedUuid.data()))
                                    : juce::Uuid::null();
    uuid = recalled.isNull() ? juce::Uuid() : recalled;

    // Zones are attached before they are filled, so each assignment below reaches the listener.
    // With the adjustments on, a half-filled zone could push its neighbours off their stored keys,
    // or a loop start could be moved before all its offsets are in.
    adjustNeighbourZones = false;
    clampLoopStartOnLoopOn = false;

    const juce::File folder = fromFile.getParentDirectory();
    // Stored zones beyond the maximum are ignored.
    const int numZones = std::min(message.key_zone_size(), maxKeyZones);
    AudioLoader loader(audioBudgetBytes);
    audioOverBudget.clear();
    for(int index = 0; index < numZones; ++index)
    {
        const VelkQuarvel::KeyZone& stored = message.key_zone(index);
        const VelkQuarvel::Sample& storedSample = stored.sample();
        KeyZone::Ptr zone = CreateKeyZone();
        AddKeyZone(zone);

        Sample& sample = *zone->sample;
        // A relative path is resolved against the multisample's folder; an absolute one replaces
        // it.
        sample.file = folder.getChildFile(
            LibrarianFileUtility::ConvertWindowsAbsolutePath(FromUtf8(storedSample.wave_file_path())));
        sample.loopTuneTenthsOfCents = tenths(storedSample.loop_tune_cents(), Sample::maxLoopTuneTenthsOfCents);
        sample.oneShot = storedSample.one_shot();
        sample.boost12dB = storedSample.boost_12db();
        sample.normalStartOffsetSampleFrames = static_cast<int>(storedSample.normal_start_offset_sample_frames());
        sample.endOffsetSampleFrames = static_cast<int>(storedSample.end_offset_sample_frames());
        sample.loopStartOffsetSampleFrames = static_cast<int>(storedSample.loop_start_offset_sample_frames());
        // Sharing comes first, since it costs no budget. The budget matters only when audio data
        // is to be read. A zone whose file is over budget or unreadable stays in the list, and as
        // the file isn't added to the loader, a later zone that names it tries again.
        if(Sample* first = loader.Find(sample.file))
            sample.ShareAudioOf(*first);
        else if(readData && !loader.Fits(sample.file))
            audioOverBudget.addIfNotAlreadyThere(sample.file.getFullPathName());
        else if(sample.ReadFromAudioFile(sample.file, false, readData))
            loader.Add(sample);

        // Keys and the channel choice index tables of 128 keys and of the channel modes: held to their ranges.
        zone->tuneTenthsOfCents = TenthsWithin(stored.tune_cents(), KeyZone::maxTuneTenthsOfCents);
        zone->originalKey = ClampKey(stored.original_key());
        // Each key is held to the keyboard on its own and the two are not put in order: a stored
        // bottom of 90 with top 20 stays that way, and IsValidZoneLayout then returns false.
        zone->bottomKey = ClampKey(stored.bottom_key());
        zone->topKey = ClampKey(stored.top_key());
        zone->fixedPitch = stored.fixed_pitch();
        zone->leftLevelSignedTenthsOfPercent =
            tenths(stored.left_level_offset_signed_percent(), KeyZone::maxLevelTenthsOfPercent);
        zone->rightLevelSignedTenthsOfPercent =
            tenths(stored.right_level_offset_signed_percent(), KeyZone::maxLevelTenthsOfPercent);
        const int channel = static_cast<int>(stored.channel_select());
        zone->channelSelect = channel >= VelkQuarvel::KeyZone::CHANNEL_SELECT_STEREO &&
                                      channel <= VelkQuarvel::KeyZone::CHANNEL_SELECT_RIGHT
                                  ? channel
                                  : static_cast<int>(VelkQuarvel::KeyZone::CHANNEL_SELECT_STEREO);
        // Zero counts as "no colour stored" and leaves the zone the colour it was created with.
        if(stored.color_argb() != 0)
            zone->color = static_cast<int>(stored.color_argb());
    }

    adjustNeighbourZones = true;
    clampLoopStartOnLoopOn = true;
    // Comes last, because filling in the properties has set the flag through the listener.
    modified = false;
}

bool MultiSample::ReloadAllSamples(juce::File& failedFile, juce::String& failure)
{
    // A new loader starts with nothing counted, so the zones are measured against the full budget
    // again.
    AudioLoader loader(audioBudgetBytes);
    for(auto* zone : keyZones)
    {
        Sample& sample = *zone->sample;
        bool reloaded = false;
        // The first zone that names a file reads it and the later ones take its audio, so zone
        // order decides which sample does the reading.
        if(Sample* first = loader.Find(sample.file))
            reloaded = sample.ReloadSampleFrom(*first);
        else if(!loader.Fits(sample.file))
            failure = overBudgetFailure;
        else if(sample.ReloadSample())
        {
            loader.Add(sample);
            reloaded = true;
        }
        else
            failure = sample.readFailure;
        if(!reloaded)
        {
            // Stops at the first failure; zones before it keep their reloaded audio and those
            // after it are not touched.
            failedFile = sample.file;
            return false;
        }
    }
    return true;
}

bool MultiSample::WritePayload(ApplicationContext* context, ReplacingFileWriter& writer, const juce::String& path)
{
    // The stream's header has to be in place before the message is written behind it.
    if(!LibrarianFileUtility::CreateSinglePayloadStream(context, writer, "SingleItem", "MultiSample", 1, juce::String(),
                                                        VelkQuarvel::MultiSample::CURRENT_VERSION))
        return false;
    VelkQuarvel::MultiSample message;
    // The folder comes from the path being written and not from the current file, so that the
    // relative audio paths fit the new location.
    Store(message, juce::File(path).getParentDirectory());
    writer.GetOutput().WriteSizedMessage(message);
    return true;
}

bool MultiSample::WriteToFile(ApplicationContext* context, juce::String path)
{
    ReplacingFileWriter writer(path.toStdString());
    // Commit runs only if the payload was written.
    if(!WritePayload(context, writer, path) || !writer.Commit())
    {
        UserDialogs::ShowWarningAsync("File Error", "Failed to create file at\n'" + path + "'");
        return false;
    }
    // Changed only after success, so a failed save leaves the multisample tied to its previous
    // file.
    file = juce::File(path);
    return true;
}

bool MultiSample::WriteUnsynced(ApplicationContext* context, ReplacingFileWriter& writer, const juce::String& path)
{
    // Ends with Finish where WriteToFile uses Commit, and leaves file unchanged. The writer
    // belongs to the caller and outlives this call.
    if(!WritePayload(context, writer, path) || !writer.Finish())
    {
        UserDialogs::ShowWarningAsync("File Error", "Failed to create file at\n'" + path + "'");
        return false;
    }
    return true;
}
} // namespace Orvane::Common
