/*
 * Builds a sample bank as a set of files in a temporary folder, then joins them into one export
 * file or sends them to the instrument. run drives the steps: CreateBankFiles writes the files and
 * lists them in parts, CombineIntoSingleBankFile or TransferAndInstallBank consumes that list, and
 * the folder is deleted whatever the outcome. SetBank and the temporary folder must be in place
 * before the thread starts, since run sets up neither. Steps poll IsCancelled and return early,
 * and the result reaches the editor through a message-thread callback.
 */
#include "TransferBankThread.h"

#include "ApplicationContext.h"
#include "Bank/PCM/FlatSampleBank_generated.h"
#include "Bank/PCM/MonolithicPcmFile.h"
#include "BankSender.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "ProgressComponent.h"
#include "SampleDecoder.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/ReplacingFileWriter.h"
#include "UserDialogs.h"
#include "Util/VelkUuid.h"

#include <Poco/UUID.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace Orvane::Common
{
namespace
{
constexpr int userVendorCode = 2;
constexpr int userBankId = 0;
constexpr int progressBytesPerEntry = 128; // per multisample, per sample and once per bank
constexpr int64_t precacheFrames = 8192;
constexpr int precacheTailBytes = 32; // bytes after each start block, zero beyond the audio
// Upper size of one write to a PCM file; cancelling is checked and progress counted once per
// chunk, so a larger value makes both coarser.
constexpr int compileChunkBytes = 32768;
constexpr int exportChunkBytes = 131072;
constexpr int flatBankFileBufferBytes = 16384;
constexpr int temporaryFolderAttempts = 16;

const juce::String fileErrorTitle = "File Error";
const juce::String bankTooLargeTitle = "Bank Too Large";

juce::String WritingErrorMessage(const juce::String& path)
{
    return "Error writing bank file:\n'" + path + "'";
}

// The user-bank id names the flat bank file.
juce::String UserBankFileName()
{
    // Built from constants alone, so the name is the same in every run; separate temporary folders
    // keep two runs apart.
    const VelkUuid id(userVendorCode, 1, userBankId, 0xFFFFFFFFu);
    return juce::String(Poco::UUID(id).toString());
}
} // namespace

BankEditorComponent::TransferBankThread::TransferBankThread(BankEditorComponent* owner, ApplicationContext* context)
    : juce::Thread("TransferBank"), owner(owner), context(context)
{
}

BankEditorComponent::TransferBankThread::~TransferBankThread()
{
    // Cancel comes first so that the loops polling IsCancelled can end by themselves. stopThread
    // then waits up to ten seconds before it ends the thread by force.
    Cancel();
    stopThread(10000);
}

void BankEditorComponent::TransferBankThread::SetBank(const juce::OwnedArray<MultiSample>* bank,
                                                      const juce::String& name, const juce::String& author,
                                                      const juce::String& notes)
{
    // Only the pointer is kept, and the worker reads through it for the whole of CreateBankFiles,
    // so the bank must outlive the run. Null is accepted and gives a bank without multisamples.
    multiSamples = bank;
    bankName = name;
    bankAuthor = author;
    bankNotes = notes;
}

// Adds up audio, one start block per zone and the fixed entries. One multisample with one stereo
// 16-bit zone from frame 0 to 9999 gives 40000 bytes of audio, 8192 x 4 + 32 = 32800 for the start
// block and 3 x 128 for the entries: 73184 in all.
int64_t BankEditorComponent::TransferBankThread::EstimateBankBytes(const juce::OwnedArray<MultiSample>& bank)
{
    int64_t needed = progressBytesPerEntry;
    for(const MultiSample* multiSample : bank)
    {
        needed += progressBytesPerEntry;
        for(const KeyZone* zone : multiSample->keyZones)
        {
            Sample& sample = *zone->sample;
            int64_t frameBytes = 0;
            {
                // Held just long enough to copy the frame size, as a read can replace the source.
                // Without a source the frame size stays 0 and no audio bytes are counted.
                const std::lock_guard<std::mutex> lock(sample.sourceLock);
                if(sample.source != nullptr)
                    frameBytes = int64_t(sample.source->numChannels) * sample.source->bytesPerSample;
            }
            const int64_t start = sample.normalStartOffsetSampleFrames.get();
            const int64_t end = sample.endOffsetSampleFrames.get();
            needed += std::max<int64_t>(0, end - start + 1) * frameBytes;
            // Zero or negative when the end is not beyond the start; such a zone adds no start
            // block.
            const int64_t startBlockFrames = std::min(end, start + precacheFrames) - start;
            if(startBlockFrames > 0)
                needed += startBlockFrames * frameBytes + precacheTailBytes;
            needed += progressBytesPerEntry;
        }
    }
    return needed;
}

// Measures the file system the folder would be created on: a folder that does not exist yet is
// replaced by its nearest existing ancestor. Returns 0 when there is none or the query fails, so a
// failure looks the same as a full disk.
int64_t BankEditorComponent::TransferBankThread::GetFreeBytes(const juce::File& folder)
{
    juce::File existing = folder;
    while(!existing.isDirectory())
    {
        // The root is its own parent, which is what ends the climb when no directory is found.
        const juce::File parent = existing.getParentDirectory();
        if(parent == existing)
            return 0;
        existing = parent;
    }
    // The word struct is needed because statvfs is also the name of the function called below.
    struct statvfs info
    {
    };
    if(statvfs(existing.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    // f_bavail, the blocks open to ordinary users, is counted in units of f_frsize; f_bsize stands
    // in when that is 0. The product is capped so that it fits the signed result.
    const uint64_t blockSize = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    const uint64_t bytes = blockSize * uint64_t(info.f_bavail);
    return bytes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(bytes);
}

// Tries random names until mkdir makes a new folder. On failure folder still holds the last path
// tried, also when the parent could not be created, so the caller has a path to report.
bool BankEditorComponent::TransferBankThread::CreateTemporaryFolder(const juce::File& parent, juce::File& folder)
{
    folder = juce::File();
    const bool parentReady = parent.createDirectory().wasOk();
    std::random_device random;
    for(int attempt = 0; attempt < temporaryFolderAttempts; ++attempt)
    {
        // Going through uint32_t keeps the value non-negative when widened to 64 bits, so the name
        // has at most eight hexadecimal digits. TemporaryBankFolders::RemoveStale recognises just
        // such names; a longer one would never be cleaned up.
        const uint32_t value = static_cast<uint32_t>(random());
        folder = parent.getChildFile("temp_" + juce::String::toHexString(static_cast<juce::int64>(value)));
        if(!parentReady)
            return false;
        // mkdir creates the folder or fails: an existing folder is never taken over (and so never removed later).
        if(mkdir(folder.getFullPathName().toRawUTF8(), 0700) == 0)
            return true;
        // Only a name already taken is worth another try; an error such as a missing permission
        // would come back for each name.
        if(errno != EEXIST)
            return false;
    }
    return false;
}

void BankEditorComponent::TransferBankThread::run()
{
    bool success = CreateBankFiles();
    if(success && !IsCancelled())
    {
        Pause(pauseBeforeTransferMs);
        if(mode == TransferMode::Export)
            success = CombineIntoSingleBankFile();
        else
            success = TransferAndInstallBank(); // the transfer to the instrument
    }
    // A cancelled step may still have returned true, so cancelling is checked once more before the
    // result is used.
    success = success && !IsCancelled();

    SetProgressMessage("Cleaning up");
    // Only ever a folder made by CreateTemporaryFolder.
    if(temporaryFolder.getFileName().startsWith("temp_") && temporaryFolder.isDirectory())
        temporaryFolder.deleteRecursively();
    // The entries name files in the folder just deleted, so they go with it.
    parts.clear();
    Pause(pauseAfterCleanUpMs);

    // Stored before the callback is posted, so the result is already there when the editor hears
    // of the completion.
    lastResult.store(success);
    // The editor may be deleted before the message is handled. The SafePointer then reads as null
    // and the callback does nothing, where the plain owner pointer would dangle.
    juce::Component::SafePointer<BankEditorComponent> editor(owner);
    if(owner != nullptr)
        juce::MessageManager::callAsync(
            [editor, success]
            {
                if(editor != nullptr)
                    editor->TransferBankCompleted(success);
            });
}

bool BankEditorComponent::TransferBankThread::TransferAndInstallBank()
{
    // The sender reports into this thread's progress accounting.
    class ThreadProgress : public BankSender::Progress
    {
    public:
        explicit ThreadProgress(TransferBankThread& thread) : thread(thread) {}
        void SetProgressTotal(uint64_t totalBytes) override { thread.SetTotalBytes((int64_t) totalBytes); }
        void AddProgressBytes(uint64_t bytes) override { thread.AddProgressBytes((int64_t) bytes); }
        void SetProgressMessage(const juce::String& text) override { thread.SetProgressMessage(text); }

    private:
        TransferBankThread& thread;
    };

    // Null without a context, or when the client is of another type; BankSender receives the null
    // pointer as it is.
    auto* productClient =
        context != nullptr ? dynamic_cast<CommonProduct::CommonProductClient*>(context->client.get()) : nullptr;
    juce::Array<BankSender::Part> sendParts;
    // The part type is carried over by its number, so the values of this class's file types must
    // stay equal to those of BankSender::FileType.
    for(const Part& part : parts)
        sendParts.add({static_cast<BankSender::FileType>(part.first), part.second});
    // The sender takes the sink by reference, so the sink is declared first and destroyed last.
    ThreadProgress sink(*this);
    BankSender sender(productClient, cancelFlag, sink);
    sender.SetPauses(senderPauses);
    return sender.Send(sendParts);
}

// Opens one PCM file in the temporary folder and writes its header. The file joins parts only once
// the header is written, in order of creation, which is the order CombineIntoSingleBankFile relies
// on. Null means the user has already been warned.
std::unique_ptr<MonolithicPcmFile> BankEditorComponent::TransferBankThread::CreatePcmFile(int index)
{
    auto file = std::make_unique<MonolithicPcmFile>(temporaryFolder.getFullPathName().toStdString(),
                                                    bankName.toStdString(), userVendorCode, userBankId, index, 0);
    if(!file->WriteHeader(true))
    {
        ShowWarning(fileErrorTitle, WritingErrorMessage(juce::String(file->GetFilePath())));
        return nullptr;
    }
    parts.add({index == MonolithicPcmFile::precacheFileIndex ? PrecacheFile : PcmDataFile,
               juce::File(juce::String(file->GetFilePath()))});
    return file;
}

// Writes the precache file and the PCM data files side by side while the flat bank describing them
// grows in memory, and writes that bank last, once its offsets are final. Each zone gets its own
// sample entry, even if two zones share audio. A false result leaves partial files behind for run
// to delete.
bool BankEditorComponent::TransferBankThread::CreateBankFiles()
{
    namespace Flat = VelkFlatSampleBank;
    parts.clear();

    std::unique_ptr<MonolithicPcmFile> precache = CreatePcmFile(MonolithicPcmFile::precacheFileIndex);
    if(precache == nullptr)
        return false;
    if(IsCancelled())
        return false;

    // A written file is complete only once closed: its data size is fixed and it is moved into place.
    const auto closeFile = [this](std::unique_ptr<MonolithicPcmFile>& file)
    {
        // The object info has to go in while the file is open. Resetting the pointer afterwards,
        // even on failure, is what tells the sample loop to open a new file.
        file->WriteObjectInfo();
        const bool closed = file->Close();
        if(!closed)
            ShowWarning(fileErrorTitle, WritingErrorMessage(juce::String(file->GetFilePath())));
        file.reset();
        return closed;
    };

    static const juce::OwnedArray<MultiSample> noMultiSamples;
    const juce::OwnedArray<MultiSample>& bank = multiSamples != nullptr ? *multiSamples : noMultiSamples;

    // Counted before anything is numbered, because a sample's number is stored in 16 bits;
    // maxSamples must not exceed 65536.
    int64_t numSamples = 0;
    for(const MultiSample* multiSample : bank)
        numSamples += multiSample->keyZones.size();
    if(numSamples > maxSamples)
    {
        ShowWarning(bankTooLargeTitle, "The bank has " + juce::String(numSamples) +
                                           " samples, but a bank holds at most " + juce::String(maxSamples) + ".");
        return false;
    }

    // FlatBuffers does not allow a string, vector or table to be created while another table is
    // being built. That is why the vectors and strings below are made before the builder of the
    // table that refers to them.
    flatbuffers::FlatBufferBuilder builder(1024);
    std::vector<flatbuffers::Offset<Flat::MultiSample>> flatMultiSamples;
    std::vector<flatbuffers::Offset<Flat::Sample>> flatSamples;
    int sampleNumber = 0;
    std::unique_ptr<MonolithicPcmFile> current;
    int pcmFileIndex = 0;
    SampleDecoder sampleDecoder;                // audio not in memory, one sample at a time
    std::vector<int16_t> decoded;               // one block of a sample's decoded audio
    std::vector<std::vector<char>> startBlocks; // a sample's start blocks, filled as its audio passes

    for(const MultiSample* multiSample : bank)
    {
        std::vector<flatbuffers::Offset<Flat::KeyZone>> zones;
        for(const KeyZone* zone : multiSample->keyZones)
        {
            const int left = zone->leftLevelSignedTenthsOfPercent.get();
            const int right = zone->rightLevelSignedTenthsOfPercent.get();
            // Empty when both levels are 0, one value when only the left is set, otherwise two.
            // Left 125 and right 0 give {12.5}; left 0 and right -50 give {0, -5}, where the 0
            // keeps the right level in second place.
            std::vector<float> levels;
            if(left != 0 || right != 0)
            {
                levels.push_back(static_cast<float>(left) / 10.0f);
                if(right != 0)
                    levels.push_back(static_cast<float>(right) / 10.0f);
            }
            const auto levelList = builder.CreateVector(levels);
            // The number is the sample's future index in flatSamples. It holds because the audio
            // loop below visits the zones in this same order and adds one sample for each;
            // skipping a zone in either loop would shift the later references.
            const auto reference =
                Flat::CreateSampleReference(builder, static_cast<uint16_t>(sampleNumber),
                                            static_cast<Flat::ChannelSelect>(zone->channelSelect.get()));
            Flat::KeyZoneBuilder zoneBuilder(builder);
            zoneBuilder.add_sample_reference(reference);
            zoneBuilder.add_bottom_key(static_cast<int8_t>(zone->bottomKey.get()));
            zoneBuilder.add_top_key(static_cast<int8_t>(zone->topKey.get()));
            zoneBuilder.add_original_key(static_cast<int8_t>(zone->originalKey.get()));
            zoneBuilder.add_fixed_pitch(zone->fixedPitch.get());
            zoneBuilder.add_tune_cents(static_cast<float>(zone->tuneTenthsOfCents.get()) / 10.0f);
            zoneBuilder.add_level_offsets_signed_percent(levelList);
            zones.push_back(zoneBuilder.Finish());
            ++sampleNumber;
        }

        // The vendor name is the first category of each multisample, and the multisample's own
        // follows when it has one.
        std::vector<std::string> categoryTexts{VelkUuid::GetVendorName(userVendorCode)};
        if(multiSample->category.get().isNotEmpty())
            categoryTexts.push_back(multiSample->category.get().toStdString());
        const auto categories = builder.CreateVectorOfStrings(categoryTexts);
        const auto name = builder.CreateString(multiSample->name.get().toStdString());
        const auto author = builder.CreateString(multiSample->author.get().toStdString());
        const auto zoneList = builder.CreateVector(zones);
        const auto uuid = builder.CreateVector(multiSample->uuid.getRawData(), 16);
        Flat::MultiSampleBuilder multiSampleBuilder(builder);
        multiSampleBuilder.add_name(name);
        multiSampleBuilder.add_key_zones(zoneList);
        multiSampleBuilder.add_num_valid_start_offsets(0);
        multiSampleBuilder.add_author(author);
        multiSampleBuilder.add_uuid(uuid);
        multiSampleBuilder.add_categories(categories);
        flatMultiSamples.push_back(multiSampleBuilder.Finish());
        AddProgressBytes(progressBytesPerEntry);

        for(const KeyZone* zone : multiSample->keyZones)
        {
            Sample& sample = *zone->sample;

            // Audio that is not in memory is decoded block by block while it is written, and never held whole.
            bool hasData = false;
            {
                const std::lock_guard<std::mutex> lock(sample.sourceLock);
                hasData = sample.source != nullptr && sample.source->data != nullptr;
            }
            SampleDecoder* decoder = nullptr;
            const auto unreadable = [&]
            {
                ShowWarning(fileErrorTitle, "Unable to read the audio file:\n'" + sample.file.getFullPathName() + "'");
                return false;
            };
            if(!hasData)
            {
                // The header and the offsets are read anew, as loading the data reads them.
                if(!sample.ReadFromAudioFile(sample.file, false, false) || !sampleDecoder.Open(sample.file))
                    return unreadable();
                decoder = &sampleDecoder;
            }

            // The lock was released after hasData was read, so the source may have been replaced
            // since. The source and its data are therefore checked again here instead of relying
            // on hasData.
            std::unique_lock<std::mutex> lock(sample.sourceLock);
            if(sample.source == nullptr ||
               (decoder != nullptr && (decoder->GetNumChannels() != sample.source->numChannels ||
                                       decoder->GetNumFrames() != sample.source->numFrames)))
            {
                lock.unlock();
                return unreadable(); // the file changed between its two reads
            }
            const SampleSource& source = *sample.source;
            const int64_t frameBytes = int64_t(source.numChannels) * source.bytesPerSample;
            const int64_t audioBytes = int64_t(source.numFrames) * frameBytes;
            const int64_t start = sample.normalStartOffsetSampleFrames.get();
            const int64_t end = sample.endOffsetSampleFrames.get();
            // Requires 0 <= start <= end < numFrames. The end is the last frame played, so a range
            // of a single frame is valid.
            if((decoder == nullptr && source.data == nullptr) || frameBytes <= 0 || start < 0 || end < start ||
               end >= source.numFrames)
            {
                lock.unlock();
                ShowWarning(fileErrorTitle, "The start and end of this sample lie outside its audio:\n'" +
                                                sample.file.getFullPathName() + "'");
                return false;
            }
            // Copied now because decoded audio is handled without the lock, when the source may be
            // replaced and the reference above would dangle. Code after the unlock must use these
            // copies.
            const int numFrames = source.numFrames;
            const int sampleRate = source.sampleRate;
            const int bytesPerSample = source.bytesPerSample;
            const int numChannels = source.numChannels;
            const float basePitch = source.pitchOffsetSemitones;
            // Decoded audio is read without the lock; audio in memory under it, until its last byte is written.
            if(decoder != nullptr)
                lock.unlock();

            // The end is included, hence the + 1: frames 100 to 1099 in 16-bit stereo are 1000
            // frames, or 4000 bytes.
            const int64_t sampleBytes = (end - start + 1) * frameBytes;
            if(sampleBytes > maxPcmFileDataBytes)
            {
                ShowWarning(bankTooLargeTitle,
                            "The sample is too long for a bank:\n'" + sample.file.getFullPathName() + "'");
                return false;
            }

            // A sample is never split: if it does not fit into the rest of the current file, that
            // file is closed and the next one started. The check above has already ensured that
            // the sample alone is within the limit.
            if(current != nullptr && sampleBytes + current->GetDataSizeBytes() > maxPcmFileDataBytes)
            {
                ++pcmFileIndex;
                const bool closed = closeFile(current);
                if(closed && pcmFileIndex >= maxPcmFiles)
                    ShowWarning(bankTooLargeTitle,
                                "The bank needs more than " + juce::String(maxPcmFiles) + " PCM data files.");
                // pcmFileIndex was already raised, so the indexes in use run from 0 to maxPcmFiles
                // - 1. They are stored as int8_t, so maxPcmFiles cannot exceed 128.
                if(!closed || pcmFileIndex >= maxPcmFiles)
                    return false;
            }
            if(current == nullptr)
            {
                current = CreatePcmFile(pcmFileIndex);
                if(current == nullptr)
                    return false;
            }

            // The start blocks: the frames of each precache range and the bytes after them, zero beyond the audio.
            const juce::SparseSet<int> ranges = sample.GetPrecacheRanges();
            std::vector<std::pair<int64_t, int64_t>> startRanges; // frames [start, end) within [start, end + 1]
            for(int index = 0; index < ranges.getNumRanges(); ++index)
            {
                // Ranges are half-open and are cut to the frames stored. With start 1000 and end
                // 1999, [900, 1500) becomes [1000, 1500), and a range past the end becomes the
                // empty [2000, 2000), which still yields a block of 32 tail bytes.
                const juce::Range<int> range = ranges.getRange(index);
                const int64_t rangeStart = std::clamp<int64_t>(range.getStart(), start, end + 1);
                startRanges.emplace_back(rangeStart, std::clamp<int64_t>(range.getEnd(), rangeStart, end + 1));
            }
            startBlocks.resize(startRanges.size());
            // The buffers are reused from sample to sample, so assign clears them as well as
            // sizing them. Bytes that no audio reaches must stay zero rather than hold the
            // previous sample's audio.
            for(size_t index = 0; index < startRanges.size(); ++index)
                startBlocks[index].assign(
                    static_cast<size_t>((startRanges[index].second - startRanges[index].first) * frameBytes +
                                        precacheTailBytes),
                    0);

            // Copies the bytes [from, from + count) of the audio to the PCM file and into the start blocks.
            const int64_t fileOffset = current->GetDataSizeBytes();
            // One past the last byte that goes into the PCM file. Audio after it is still passed
            // to takeAudio, but only to fill the tails of the start blocks.
            const int64_t pcmStop = (end + 1) * frameBytes;
            // Offsets count from the first byte of the whole audio, not from the start marker.
            // Calls must follow each other in rising order without gaps, because WritePcmData
            // appends. For 16-bit mono with start 100 and end 299, bytes 200 to 599 go to the PCM
            // file, while a block covering that range takes bytes up to 631.
            const auto takeAudio = [&](const char* bytes, int64_t from, int64_t count)
            {
                for(int64_t at = std::max(from, start * frameBytes), stop = std::min(from + count, pcmStop);
                    at < stop && !IsCancelled();)
                {
                    const int chunk = static_cast<int>(std::min<int64_t>(compileChunkBytes, stop - at));
                    current->WritePcmData(bytes + (at - from), chunk);
                    at += chunk;
                    AddProgressBytes(chunk);
                }
                for(size_t index = 0; index < startRanges.size(); ++index)
                {
                    std::vector<char>& startBlock = startBlocks[index];
                    const int64_t blockFrom = startRanges[index].first * frameBytes;
                    // Copies just the overlap of this piece with the block, as a block can span
                    // several pieces. A 32800-byte block starting at byte 0 takes 32768 bytes from
                    // a first mono piece of 16384 frames and its last 32 from the next.
                    const int64_t first = std::max(from, blockFrom);
                    const int64_t last = std::min(from + count, blockFrom + int64_t(startBlock.size()));
                    if(first < last)
                        std::copy(bytes + (first - from), bytes + (last - from),
                                  startBlock.data() + (first - blockFrom));
                }
            };
            if(decoder == nullptr)
            {
                const char* audio = reinterpret_cast<const char*>(source.data.get());
                const int64_t from = start * frameBytes;
                // Stops at the end of the audio when fewer than 32 bytes follow the end marker, so
                // nothing past the array is read; the rest of the tail keeps its zeros.
                const int64_t stop = std::min(audioBytes, pcmStop + precacheTailBytes);
                takeAudio(audio + from, from, stop - from);
            }
            else
            {
                // Up to the last byte a start block can take; the frames before the start only pass the dither on.
                const int64_t stopFrame =
                    std::min<int64_t>(numFrames, end + 1 + (precacheTailBytes + frameBytes - 1) / frameBytes);
                // Open left the decoder at frame 0, and it only moves forward, so the frames
                // before the start have to be passed before the first Read.
                if(!decoder->Skip(static_cast<int>(start)))
                    return unreadable();
                decoded.resize(static_cast<size_t>(SampleDecoder::blockFrames) * static_cast<size_t>(numChannels));
                // Runs past the end marker by enough whole frames to cover the 32 tail bytes: 8
                // for 16-bit stereo, 16 for mono, or fewer when the file ends sooner.
                for(int64_t frame = start; frame < stopFrame && !IsCancelled();)
                {
                    const int count =
                        static_cast<int>(std::min<int64_t>(SampleDecoder::blockFrames, stopFrame - frame));
                    if(!decoder->Read(decoded.data(), count))
                        return unreadable();
                    takeAudio(reinterpret_cast<const char*>(decoded.data()), frame * frameBytes, count * frameBytes);
                    frame += count;
                }
            }
            // Still owned only for audio in memory, whose bytes takeAudio read directly; from here
            // on just the copies are used.
            if(lock.owns_lock())
                lock.unlock();

            std::vector<flatbuffers::Offset<Flat::SampleStartCache>> startCaches;
            bool precacheFull = false;
            for(size_t index = 0; index < startRanges.size() && !IsCancelled(); ++index)
            {
                const auto [rangeStart, rangeEnd] = startRanges[index];
                const int64_t blockBytes = int64_t(startBlocks[index].size());
                // The whole block has to fit, tail included. It is tested before writing, so the
                // precache file never passes the limit.
                if(int64_t(precache->GetDataSizeBytes()) + blockBytes > pcmFileDataLimitBytes)
                {
                    precacheFull = true;
                    break;
                }
                // Holds where the block lies in the precache file and which bytes of the PCM file
                // it mirrors, tail not counted. With fileOffset 4096, 4-byte frames and a range of
                // 8192 frames from the start, those are 4096 to 36864. The precache size has to be
                // read before WritePcmData below moves it on.
                startCaches.push_back(
                    Flat::CreateSampleStartCache(builder, precache->GetDataSizeBytes(),
                                                 static_cast<int32_t>((rangeStart - start) * frameBytes + fileOffset),
                                                 static_cast<int32_t>((rangeEnd - start) * frameBytes + fileOffset)));
                precache->WritePcmData(startBlocks[index].data(), static_cast<int>(blockBytes));
                AddProgressBytes(blockBytes);
            }

            if(precacheFull)
            {
                ShowWarning(bankTooLargeTitle, "The start blocks of the bank's samples pass " +
                                                   juce::String(pcmFileDataLimitBytes) + " bytes.");
                return false;
            }

            const auto cacheList = builder.CreateVector(startCaches);
            const auto noCoefficients =
                builder.CreateVector(std::vector<flatbuffers::Offset<Flat::CompressionCoefficients>>());
            const auto noSecondCaches =
                builder.CreateVector(std::vector<flatbuffers::Offset<Flat::SampleStartCache>>());
            Flat::SampleDataSourceBuilder sourceBuilder(builder);
            sourceBuilder.add_pcm_file_index(static_cast<int8_t>(pcmFileIndex));
            sourceBuilder.add_file_offset_bytes(static_cast<uint32_t>(fileOffset));
            sourceBuilder.add_num_sample_frames(static_cast<uint32_t>(numFrames));
            sourceBuilder.add_sample_rate_hz(static_cast<uint32_t>(sampleRate));
            sourceBuilder.add_sample_size_bytes(static_cast<uint8_t>(bytesPerSample));
            sourceBuilder.add_num_channels(static_cast<uint8_t>(numChannels));
            sourceBuilder.add_compression(Flat::Compression_Uncompressed);
            sourceBuilder.add_compression_coefficients(noCoefficients);
            sourceBuilder.add_reserved_byte(0);
            sourceBuilder.add_base_pitch(basePitch);
            sourceBuilder.add_start_caches(cacheList);
            sourceBuilder.add_second_start_caches(noSecondCaches);
            const auto dataSource = sourceBuilder.Finish();

            Flat::SampleBuilder sampleBuilder(builder);
            sampleBuilder.add_data_type(Flat::SampleData_SampleDataSource);
            sampleBuilder.add_data(dataSource.Union());
            // Offsets are rebased, since the stored audio begins at the start marker. Start 1000,
            // loop start 2000 and end 4999 become 0, 1000 and 4000; the stored end is one past the
            // last frame. A loop start outside the range is clamped into it.
            sampleBuilder.add_normal_start_offset_sample_frames(0);
            sampleBuilder.add_loop_start_offset_sample_frames(static_cast<uint32_t>(
                std::clamp<int64_t>(int64_t(sample.loopStartOffsetSampleFrames.get()) - start, 0, end - start)));
            sampleBuilder.add_end_offset_sample_frames(static_cast<uint32_t>(end - start + 1));
            sampleBuilder.add_loop_tune_cents(static_cast<float>(sample.loopTuneTenthsOfCents.get()) / 10.0f);
            sampleBuilder.add_always_reverse(false);
            sampleBuilder.add_one_shot(sample.oneShot.get());
            sampleBuilder.add_boost_12db(sample.boost12dB.get());
            sampleBuilder.add_play_from_ram(false);
            flatSamples.push_back(sampleBuilder.Finish());

            AddProgressBytes(progressBytesPerEntry);
            // A cancel may have cut the audio or start blocks short, so the sample just described
            // can be incomplete; returning false keeps the bank from being finished with it.
            if(IsCancelled())
                return false;
        }
        Pause(pauseAfterMultiSampleMs);
        if(IsCancelled())
            return false;
    }

    // A bank without zones never opened a PCM data file and consists of the precache and flat bank
    // files alone.
    if(current != nullptr && !closeFile(current))
        return false;
    if(!closeFile(precache))
        return false;

    const auto vendorName = builder.CreateString(VelkUuid::GetVendorName(userVendorCode));
    const auto name = builder.CreateString(bankName.toStdString());
    const auto multiSampleList = builder.CreateVector(flatMultiSamples);
    const auto sampleList = builder.CreateVector(flatSamples);
    Flat::BankBuilder bankBuilder(builder);
    bankBuilder.add_reserved_int(0);
    bankBuilder.add_bank_id(userBankId);
    bankBuilder.add_vendor_name(vendorName);
    bankBuilder.add_name(name);
    bankBuilder.add_multi_samples(multiSampleList);
    bankBuilder.add_samples(sampleList);
    Flat::FinishBankBuffer(builder, bankBuilder.Finish());

    const juce::File bankFile = temporaryFolder.getChildFile(UserBankFileName());
    bool written = false;
    {
        // The stream lives in its own scope so that the file is closed before it is listed in
        // parts and read by the next step.
        juce::FileOutputStream out(bankFile, flatBankFileBufferBytes);
        // juce::FileOutputStream appends to an existing file, so the position and length are reset
        // first.
        if(out.openedOk() && out.setPosition(0) && out.truncate().wasOk())
        {
            written = out.write(builder.GetBufferPointer(), builder.GetSize());
            // Writes are buffered, so an error such as a full disk may show in the status only
            // after the flush.
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    if(!written)
    {
        ShowWarning(fileErrorTitle, WritingErrorMessage(bankFile.getFullPathName()));
        return false;
    }
    parts.add({FlatBankFile, bankFile});
    return true;
}

// Joins the parts into one file: header, flat bank, precache, PCM files in index order, then the
// object info. Each file part is preceded by its size.
bool BankEditorComponent::TransferBankThread::CombineIntoSingleBankFile()
{
    juce::Array<juce::File> pcmFiles;
    juce::File precacheFile;
    juce::File bankFile;
    int64_t total = 0;
    for(const Part& part : parts)
    {
        if(part.first == PcmDataFile)
            pcmFiles.add(part.second);
        else if(part.first == PrecacheFile)
            precacheFile = part.second;
        else
            bankFile = part.second;
        total += part.second.existsAsFile() ? part.second.getSize() : 0;
    }
    SetProgressMessage("Saving bank");
    SetTotalBytes(total);

    // Stays silent after a cancel, so the user gets no error message for stopping the export.
    const auto fail = [this]
    {
        if(!IsCancelled())
            ShowWarning("Export Error", "Failed to create bank file:\n'" + exportFilePath + "'");
        return false;
    };
    if(exportFilePath.isEmpty() || !juce::File::isAbsolutePath(exportFilePath))
        return fail();

    // Written beside the target and renamed over it only when complete: a failure or a cancel leaves no part file.
    ReplacingFileWriter writer(exportFilePath.toStdString());
    if(!writer.Open(true))
        return fail();
    CodedStreamOutput& out = writer.GetOutput();

    // The payloads must be declared in the order in which they are written below, with the PCM
    // entry giving the number of PCM files.
    FileHeader header;
    header.AddPayload("Metadata", 0, 1);
    header.AddPayload("Precache", 0, 1);
    header.AddPayload("PCM", 0, pcmFiles.size());
    header.AddPayload("ObjectInfo", 0, 1);
    header.Write(out);
    if(!out.Flush())
        return fail();
    if(IsCancelled())
        return false;

    juce::Array<juce::File> items{bankFile, precacheFile};
    items.addArray(pcmFiles);
    for(const juce::File& item : items)
    {
        if(!WriteFileSizeAndContentsToCodedStream(out, item))
            return fail();
        if(IsCancelled())
            return false;
    }

    VelkProtocolMessage::ObjectInfo info;
    info.set_name(bankName.toStdString());
    info.set_author(bankAuthor.toStdString());
    info.set_note(bankNotes.toStdString());
    out.WriteSizedMessage(info);
    if(!out.Flush())
        return fail();
    // The last point at which a cancel keeps the target as it was; Commit replaces it.
    if(IsCancelled())
        return false;
    if(!writer.Commit())
        return fail();
    return true;
}

// Writes the size as four little-endian bytes, then the contents in chunks: 300000 bytes go out as
// 131072, 131072 and 37856. A file too large for the size field, or one that cannot be opened, is
// refused before anything is written.
bool BankEditorComponent::TransferBankThread::WriteFileSizeAndContentsToCodedStream(CodedStreamOutput& out,
                                                                                    const juce::File& file)
{
    const int64_t fileSize = file.existsAsFile() ? file.getSize() : 0;
    if(fileSize > int64_t(UINT32_MAX))
        return false;
    juce::FileInputStream in(file);
    if(!in.openedOk())
        return false;
    out.WriteLittleEndian32(static_cast<uint32_t>(fileSize));

    std::vector<char> chunk(exportChunkBytes);
    int64_t remaining = fileSize;
    while(remaining > 0 && !IsCancelled())
    {
        const int count = static_cast<int>(std::min<int64_t>(exportChunkBytes, remaining));
        // A short read means the file no longer matches the size already written, so the export
        // cannot continue.
        if(in.read(chunk.data(), count) != count)
            return false;
        out.WriteRaw(chunk.data(), count);
        if(!out.Flush())
            return false;
        remaining -= count;
        AddProgressBytes(count);
    }
    // Also reached when a cancel ended the loop early, so the caller has to check IsCancelled
    // before it relies on the contents being complete.
    return true;
}

// Starts a new progress phase by setting the counter back to zero, so it has to come before the
// phase's first AddProgressBytes.
void BankEditorComponent::TransferBankThread::SetTotalBytes(int64_t total)
{
    totalBytes.store(total);
    doneBytes.store(0);
    progress.store(0.0);
    if(progressComponent != nullptr)
    {
        progressComponent->GetProgressBar().progress.store(0.0);
        progressComponent->GetProgressBar().triggerAsyncUpdate();
    }
}

void BankEditorComponent::TransferBankThread::AddProgressBytes(int64_t bytes)
{
    // fetch_add returns the count before the addition, so bytes is added again to get the new one.
    // With a total of 1000, going from 250 to 500 gives 0.5. Without a total, the first byte
    // counts as complete.
    const uint64_t done = static_cast<uint64_t>(doneBytes.fetch_add(bytes) + bytes);
    const uint64_t total = static_cast<uint64_t>(totalBytes.load());
    double fraction = total == 0 ? (done == 0 ? 0.0 : 1.0) : double(done) / double(total);
    // The total can be an estimate that the real count passes, so the fraction is capped.
    fraction = std::min(fraction, 1.0);
    if(fraction == progress.load())
        return;
    progress.store(fraction);
    if(progressComponent != nullptr)
    {
        progressComponent->GetProgressBar().progress.store(fraction);
        // Called on the worker thread, so the bar is only asked to refresh itself later on the
        // message thread.
        progressComponent->GetProgressBar().triggerAsyncUpdate();
    }
}

void BankEditorComponent::TransferBankThread::SetProgressMessage(const juce::String& text)
{
    if(progressComponent != nullptr)
        progressComponent->SetProgressMessage(text);
}

void BankEditorComponent::TransferBankThread::ShowWarning(const juce::String& title, const juce::String& message) const
{
    // Asynchronous, so the worker does not wait for the user to close the dialog.
    UserDialogs::ShowWarningAsync(title, message);
}

void BankEditorComponent::TransferBankThread::Pause(int milliseconds)
{
    // Zero or less means no pause.
    if(milliseconds > 0)
        juce::Thread::sleep(milliseconds);
}
} // namespace Orvane::Common
