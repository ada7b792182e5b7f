#pragma once
#include "Util/VelkUuid.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace Orvane
{
class Client;
class RemoteFileWriter;
} // namespace Orvane

namespace Orvane::CommonProduct
{
class CommonProductClient;
}

namespace Orvane::Common
{
/** The send step of "Send Bank To Device": replaces the user bank on the connected instrument with the compiled
    bank files. Under a popup that holds the instrument still it removes the old bank, writes every file into the
    instrument's user-bank folder in chunks of kChunkBytes, and asks the instrument to install the bank; a failure
    is reported with an asynchronous warning box, a cancel silently removes the bank again. Up to
    kChunksUnderWay chunks of a file travel at once, in order; a chunk counts as sent once the instrument has
    written it, and the first chunk it refuses (or that gets no answer) ends the send.

    Send runs on the bank thread and blocks it for the requests; the warning boxes are handed to the message
    thread. The client may be absent: nothing is then sent. The first send fixes the process's heap thresholds so
    that the chunks' request buffers stay in the heap from chunk to chunk. */
class BankSender
{
public:
    // The files of the part list, as the compile step makes them.
    enum class FileType
    {
        FlatBank = 0,
        Precache = 1,
        PcmData = 2
    };
    using Part = std::pair<FileType, juce::File>;

    /** Where the send reports its progress; called on the sending thread. */
    class Progress
    {
    public:
        virtual ~Progress() = default;
        // A new total: the done bytes and the fraction start again from 0.
        virtual void SetProgressTotal(uint64_t totalBytes) = 0;
        virtual void AddProgressBytes(uint64_t bytes) = 0;
        virtual void SetProgressMessage(const juce::String& text) = 0;
    };

    // The waits of the send that give the instrument time to settle; tests shorten them.
    struct Pauses
    {
        int afterRemoveMs = 250;  // twice, after the removal
        int afterInstallMs = 500; // after the install
    };

    static constexpr int kChunkBytes = 131072;
    static constexpr int kChunksUnderWay = 8;

    /** The client (may be null) and the cancel flag must outlive the sender; the flag is read between steps and
        before every chunk. */
    BankSender(CommonProduct::CommonProductClient* client, const std::atomic<bool>& cancelFlag, Progress& progress);

    void SetPauses(const Pauses& pauses) { this->pauses = pauses; }

    /** Fixes this process's heap thresholds so that the chunks' request buffers stay in the heap from chunk to chunk
        (glibc; elsewhere nothing). Send calls it; a process that measures against the sender calls it too. */
    static void KeepChunkBuffersInTheHeap();

    /** Sends the part list in its order (precache file, PCM data files, flat bank file) and installs the bank.
        True only when the instrument installed it; false after a failure (reported) or a cancel (silent). */
    bool Send(const juce::Array<Part>& parts);

    /** The instrument's folder of the user bank: its collections folder + "/Sample/02-0000". Empty without a
        client, while it is not connected, or when the instrument names no collections folder. */
    static juce::String GetRemoteBankFolderPath(Client* client);

    // The id of the one user bank: tag "Velk", vendor 2, collection type 1, bank 0, index 0xFFFFFFFF.
    static VelkUuid GetUserBankUuid();

private:
    bool IsConnected() const;
    // Asks the instrument to remove the user bank; the answer is not looked at.
    void RemoveUserBank();
    void Pause(int milliseconds) const;
    // Writes one file in chunks; false for a file that does not open or read whole, a lost connection or a refused
    // write. Stops sending early, with true, when the cancel flag is set; the chunks under way are then waited for.
    bool SendFile(RemoteFileWriter& writer, const juce::File& file, const juce::String& remotePath);

    CommonProduct::CommonProductClient* client;
    const std::atomic<bool>& cancelFlag;
    Progress& progress;
    Pauses pauses;
};
} // namespace Orvane::Common
