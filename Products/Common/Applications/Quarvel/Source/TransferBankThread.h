#pragma once
#include "BankEditorComponent.h"
#include "BankSender.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>

namespace Orvane
{
class CodedStreamOutput;
class MonolithicPcmFile;
} // namespace Orvane

namespace Orvane::Common
{
class ApplicationContext;

/** The "TransferBank" thread: compiles the bank into a precache file, PCM data files and a flat sample bank in a
    temporary folder, then combines them into one ".velkcompiledbank" file (Export) or hands them to the
    instrument transfer (Send), and removes the temporary folder again. Progress, messages and warnings reach the
    message thread asynchronously; the cancel flag stops the work silently at the next chunk.
    The setters and the launch run on the message thread while the thread is stopped; the compile and export
    steps run on the bank thread (or on a caller's thread while the bank thread is not running); Cancel and the
    progress queries are safe from any thread. */
class BankEditorComponent::TransferBankThread : public juce::Thread
{
public:
    enum FileType
    {
        FlatBankFile = 0,
        PrecacheFile = 1,
        PcmDataFile = 2
    };
    using Part = std::pair<FileType, juce::File>;

    // What the flat bank and the PCM file index can address.
    static constexpr int maxSamples = 65536;
    static constexpr int maxPcmFiles = 128;
    static constexpr int64_t pcmFileDataLimitBytes = INT_MAX;

    /** owner receives the completion and may be null (then nothing is posted); context may be null too. */
    TransferBankThread(BankEditorComponent* owner, ApplicationContext* context);
    ~TransferBankThread() override; // cancels and waits for the thread

    /** The bank to compile; the multisamples must stay unchanged until the run ends. */
    void SetBank(const juce::OwnedArray<MultiSample>* multiSamples, const juce::String& name,
                 const juce::String& author, const juce::String& notes);
    void SetMode(TransferMode newMode) { mode = newMode; }
    TransferMode GetMode() const { return mode; }
    void SetExportFilePath(const juce::String& path) { exportFilePath = path; }
    const juce::String& GetExportFilePath() const { return exportFilePath; }
    // A folder made by CreateTemporaryFolder; a run removes it at its end.
    void SetTemporaryFolder(const juce::File& folder) { temporaryFolder = folder; }
    const juce::File& GetTemporaryFolder() const { return temporaryFolder; }
    void SetProgressComponent(ProgressComponent* component) { progressComponent = component; }

    /** Bytes a compile of multiSamples writes, counted as the progress counts them: the PCM data, one start
        block of at most 8192 frames plus 32 bytes per sample, and 128 per multisample, per zone and once. */
    static int64_t EstimateBankBytes(const juce::OwnedArray<MultiSample>& multiSamples);

    /** Bytes available to the user on the volume of folder (or of its nearest existing parent); 0 when
        unknown. */
    static int64_t GetFreeBytes(const juce::File& folder);

    /** Makes a new folder "temp_" + random hex in parent (creating parent when missing); never takes a folder
        that exists already. folder is the created folder, or on failure the last one tried. */
    static bool CreateTemporaryFolder(const juce::File& parent, juce::File& folder);

    void run() override;

    /** The compile: the precache file, the PCM data files and the flat bank file in the temporary folder, in
        this order in the part list. False (with a warning, none when cancelled) on any failure. */
    bool CreateBankFiles();

    /** The export: the flat bank, precache and PCM data files and the bank's ObjectInfo in one file at the
        export path, written beside it and renamed over it only when complete. False on failure (with an
        "Export Error" warning) or when cancelled (silently). */
    bool CombineIntoSingleBankFile();

    /** Writes file's size as 32 bits, then its bytes in chunks. False when it cannot be read completely or a
        write fails; a cancel stops the copy early and still answers true. */
    bool WriteFileSizeAndContentsToCodedStream(CodedStreamOutput& out, const juce::File& file);

    /** A new PCM data file (index -2: the precache file) with its header written, appended to the part list;
        null after a "File Error" warning. */
    std::unique_ptr<MonolithicPcmFile> CreatePcmFile(int index);

    /** Send mode: replaces the user bank on the connected instrument with the part list's files and installs it
        (BankSender). False, with a warning, on failure; silently when cancelled. */
    bool TransferAndInstallBank();

    // Progress: a new total resets the done bytes; the fraction never passes 1.
    void SetTotalBytes(int64_t total);
    void AddProgressBytes(int64_t bytes);
    double GetProgress() const { return progress.load(); }
    int64_t GetDoneBytes() const { return doneBytes.load(); }
    void SetProgressMessage(const juce::String& text);

    void Cancel() { cancelFlag.store(true); }
    void ClearCancel() { cancelFlag.store(false); }
    bool IsCancelled() const { return cancelFlag.load(); }

    const juce::Array<Part>& GetParts() const { return parts; }
    bool GetLastResult() const { return lastResult.load(); }

    // Pauses of a run; tests and benchmarks set them to 0.
    int pauseAfterMultiSampleMs = 50;
    int pauseBeforeTransferMs = 500;
    int pauseAfterCleanUpMs = 800;
    BankSender::Pauses senderPauses; // the waits of the send on the instrument
    // A PCM data file is closed and the next one begun before its data would pass this many bytes.
    int64_t maxPcmFileDataBytes = pcmFileDataLimitBytes;

private:
    void ShowWarning(const juce::String& title, const juce::String& message) const;
    void Pause(int milliseconds);

    BankEditorComponent* owner;
    ApplicationContext* context;
    TransferMode mode = TransferMode::Export;
    const juce::OwnedArray<MultiSample>* multiSamples = nullptr;
    juce::String bankName;
    juce::String bankAuthor;
    juce::String bankNotes;
    juce::String exportFilePath;
    juce::File temporaryFolder;
    juce::Array<Part> parts;
    ProgressComponent* progressComponent = nullptr; // not owned; message-thread object, its bar takes the fraction

    std::atomic<bool> cancelFlag{false};
    std::atomic<int64_t> totalBytes{0};
    std::atomic<int64_t> doneBytes{0};
    std::atomic<double> progress{0.0};
    std::atomic<bool> lastResult{false};

    JUCE_DECLARE_NON_COPYABLE(TransferBankThread)
};
} // namespace Orvane::Common
