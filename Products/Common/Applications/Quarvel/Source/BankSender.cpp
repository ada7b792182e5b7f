#include "BankSender.h"

#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemoteFileWriter.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "UserDialogs.h"

#include <juce_events/juce_events.h>

#include <Poco/Path.h>

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

namespace Orvane::Common
{
namespace
{
constexpr uint8_t kUserVendor = 2;
constexpr uint8_t kSampleCollectionType = 1;
constexpr uint16_t kUserBankId = 0;
constexpr uint32_t kUserBankIndex = 0xFFFFFFFFu;

// Requests smaller than this come from the heap, and the heap keeps up to this much free memory at its top.
constexpr int kMmapThresholdBytes = 1 << 20;
constexpr int kTrimThresholdBytes = 4 << 20;
static_assert(BankSender::kChunkBytes + 4096 < kMmapThresholdBytes);
static_assert(2 * BankSender::kChunksUnderWay * (BankSender::kChunkBytes + 4096) < kTrimThresholdBytes);
// The writer would quietly keep fewer under way.
static_assert(BankSender::kChunksUnderWay <= RemoteFileWriter::maxDepth);
} // namespace

BankSender::BankSender(CommonProduct::CommonProductClient* client, const std::atomic<bool>& cancelFlag,
                       Progress& progress)
    : client(client), cancelFlag(cancelFlag), progress(progress)
{
}

VelkUuid BankSender::GetUserBankUuid()
{
    return VelkUuid(kUserVendor, kSampleCollectionType, kUserBankId, kUserBankIndex);
}

juce::String BankSender::GetRemoteBankFolderPath(Client* client)
{
    if(client == nullptr || !client->IsConnected())
        return {};
    RemoteFileSystem* const fileSystem = client->GetRemoteFileSystem();
    if(fileSystem == nullptr)
        return {};
    std::string collections = fileSystem->GetCollectionsPath().toString(Poco::Path::PATH_UNIX);
    if(collections.empty())
        return {};
    // The folder's text ends in a separator; the bank folder adds its own.
    while(collections.size() > 1 && collections.back() == '/')
        collections.pop_back();
    if(collections == "/")
        collections.clear();
    return juce::String(collections) + "/Sample/" + juce::String::toHexString((int) kUserVendor).paddedLeft('0', 2) +
           "-" + juce::String::toHexString((int) kUserBankId).paddedLeft('0', 4);
}

// Every chunk travels in a buffer a little larger than a chunk. The writer reuses its buffers, but one that ZeroMQ
// still holds when its turn comes round is replaced by a fresh one, and the buffers ZeroMQ makes for large messages
// it receives come and go per message. The C library's adaptive thresholds settle just above one such buffer (served
// from the heap, and free top memory beyond twice that handed back to the kernel), while the chunks under way add up
// to more: depending on where the buffers land, every chunk's pages are then given back and faulted in again for the
// next one, 32 faults a chunk, which more than halves the rate. Fixed thresholds above what a send keeps under way keep
// that memory in the heap. They hold for the whole process, so they are set once.
void BankSender::KeepChunkBuffersInTheHeap()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
                       mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
                   });
#endif
}

bool BankSender::IsConnected() const
{
    return client != nullptr && client->IsConnected();
}

void BankSender::RemoveUserBank()
{
    if(client != nullptr)
        client->RemoveUserBank(GetUserBankUuid());
}

void BankSender::Pause(int milliseconds) const
{
    if(milliseconds > 0)
        juce::Thread::sleep(milliseconds);
}

bool BankSender::Send(const juce::Array<Part>& parts)
{
    // Shows the popup and holds the instrument still while connected; its end clears both again whenever the
    // connection still exists, on every way out below.
    CommonProduct::CommonProductClient::ScopedPopupAndPreventActivity guard(client, "Transferring data");
    KeepChunkBuffersInTheHeap();

    uint64_t sum = 0;
    for(const Part& part : parts)
        sum += (uint64_t) std::max<juce::int64>(0, part.second.getSize());
    const uint32_t step = (uint32_t) (sum / 20);
    progress.SetProgressTotal(sum + 3ull * step);

    progress.SetProgressMessage("Removing current user bank if present");
    progress.AddProgressBytes(step);
    RemoveUserBank();
    Pause(pauses.afterRemoveMs);
    progress.AddProgressBytes(step);
    Pause(pauses.afterRemoveMs);

    if(cancelFlag.load())
    {
        if(IsConnected())
            RemoveUserBank();
        return false;
    }

    progress.SetProgressMessage("Sending bank to synth");
    const juce::String folder = GetRemoteBankFolderPath(client);
    if(folder.isEmpty())
    {
        UserDialogs::ShowWarningAsync("Send Error", "Error retrieving bank path");
        return false;
    }

    // One writer for every file, so that its chunk buffers serve the whole bank.
    RemoteFileWriter writer(*client->GetRemoteFileSystem(), kChunksUnderWay);
    int filesSent = 0;
    for(const Part& part : parts)
    {
        const juce::File& file = part.second;
        if(!SendFile(writer, file, folder + "/" + file.getFileName()))
        {
            UserDialogs::ShowWarningAsync("Send Error", "Error sending bank file:\n'" + file.getFullPathName() + "'");
            // Until a file has arrived whole the bank folder holds nothing the removal would need to clear.
            if(filesSent > 0 && IsConnected())
                RemoveUserBank();
            return false;
        }
        if(cancelFlag.load())
        {
            RemoveUserBank();
            return false;
        }
        ++filesSent;
    }

    progress.SetProgressMessage("Installing bank");
    if(!IsConnected() || !client->InstallUserBank(GetUserBankUuid()))
    {
        UserDialogs::ShowWarningAsync("Install Error", "Error installing current user bank");
        if(IsConnected())
            RemoveUserBank();
        return false;
    }

    Pause(pauses.afterInstallMs);
    progress.AddProgressBytes(step);
    return true;
}

bool BankSender::SendFile(RemoteFileWriter& writer, const juce::File& file, const juce::String& remotePath)
{
    juce::FileInputStream stream(file);
    if(!stream.openedOk())
        return false;
    juce::int64 remaining = std::max<juce::int64>(0, stream.getTotalLength());
    try
    {
        writer.SetPath(Poco::Path(remotePath.toStdString(), Poco::Path::PATH_UNIX));
    }
    catch(const std::exception&)
    {
        return false;
    }

    // Chunks count in order, each once the instrument has written it. A failure waits for the chunks still under
    // way, so that nothing travels once the send has ended, and none of them counts.
    const auto fail = [&]
    {
        writer.DropAnswers();
        return false;
    };
    // A connection lost while chunks travel ends the send at the next answer, as it would before the next chunk.
    const auto takeOldestAnswer = [&]
    {
        size_t written = 0;
        if(!writer.TakeOldestAnswer(&written))
            return false;
        progress.AddProgressBytes((uint64_t) written);
        return IsConnected();
    };
    unsigned long long offset = 0;
    while(remaining > 0)
    {
        if(cancelFlag.load())
            break;
        if(writer.IsFull() && !takeOldestAnswer())
            return fail();
        const int count = (int) std::min<juce::int64>(remaining, kChunkBytes);
        // Read straight into the request that carries the chunk.
        char* const chunk = writer.NextChunk((size_t) count);
        if(stream.read(chunk, count) != count || !IsConnected() || !writer.Send(offset))
            return fail();
        remaining -= count;
        offset += (unsigned long long) count;
    }
    while(writer.GetRequestsUnderWay() > 0)
        if(!takeOldestAnswer())
            return fail();
    return true;
}
} // namespace Orvane::Common
