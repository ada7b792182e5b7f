#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Orvane
{
class LibraryFolder;

/** The journal of one write run of the sound library: a file ".import-journal-<run>" in the library folder that
    names, before any of them is written, every file the run stages beside a library path (or a library file it
    removes), and, once the run's rows have committed, ends with the mark of that commit. Each record is its length,
    its fields each ended by a NUL, and an FNV-1a checksum of the fields; the first record is the header (format,
    library folder, run). A record cut at the end of the file (a kill while it was appended) is dropped by the
    reader; any other fault makes the journal one not to act on.

    The writer (an object of this class) belongs to one run on one thread: it creates the journal under a name no
    other run takes, holds its flock while the run lives, so that no other run or process takes it for an
    abandoned one, appends and marks. Entries are gathered and written in few calls: an entry reaches the file when
    the gathered bytes grow large, and at Flush and Sync (which the run calls before each sync of its files and
    before a moved source's rename, so that a commit never comes before the entries it commits and a moved source's
    path is on the disk before anything is done to the source). A staged file written before its entry reaches the file,
   its run killed, is one of the run's hidden files, which the resolution of a run that did not commit removes by its
   name. The journal's bytes reach the disk with the library's own sync of its file systems (one syncfs for the staged
    files and the journal), and through Sync before a step that must not reach the disk before them (a moved
    source's rename, a new file written in place). The readers and the name rules are static and may be called
    from any thread or process. */
class ImportJournal
{
public:
    /** One record of the run: a staged file and its library path, with the source of a move (or empty); a removal
        of a library file names no staged file. A new file written in place (at a library path that no file or row
        had) is its own staged file: its record names no other, and it is on the disk before the file is made. */
    struct Entry
    {
        Entry() = default;
        Entry(std::string to, std::string staged, std::string from, bool renamedSource = false,
              std::string digest = std::string(), std::string identity = std::string())
            : target(std::move(to)), temporary(std::move(staged)), source(std::move(from)), renamed(renamedSource),
              sourceDigest(std::move(digest)), sourceIdentity(std::move(identity))
        {
        }
        /** The entry of a new file written in place at target. */
        static Entry WrittenInPlace(const std::string& target)
        {
            Entry entry(target, target, std::string());
            entry.inPlace = true;
            return entry;
        }

        std::string target;
        std::string temporary; // empty: the target is removed once the rows commit
        std::string source;    // of a move; empty otherwise
        // How a move staged its source: renamed to the staged file, which an undone run gives back to the
        // source's path; or copied, with the MD5 (hex) of the source as imported, which the source must still
        // hold to go once the run has committed (empty when the run did not read it).
        bool renamed = false;
        std::string sourceDigest;
        // The moved source's file as read (MovedSource::IdentityOf): only that very file is given back or removed.
        // Empty in a journal of an earlier version, which acts on no moved source.
        std::string sourceIdentity;
        // Written at its target, which is its staged file: nothing to place once the run has committed; undone, it
        // goes only while no row names it.
        bool inPlace = false;
    };
    /** What a journal holds: its header's library folder and run, and its entries in order (the mark is not one). */
    struct Contents
    {
        bool hasHeader = false;
        std::string libraryFolder;
        std::string run;
        std::vector<Entry> entries;
        int64_t markedSequence = 0; // of the mark that ends it; 0 when none does
    };

    // Names. A run is four groups of digits: "<pid>-<seconds>-<salt>-<counter>".

    /** For tests: the seconds that new runs' names carry (null: the system clock's). Set it before any run. */
    static void SetRunSecondsForTesting(std::function<int64_t()> seconds);
    /** The file name of the run's journal. */
    static std::string FileNameOfRun(const std::string& run);
    /** The run a journal's file name gives; empty for a name that is no journal's. */
    static std::string RunOfFileName(const std::string& name);
    /** The hidden file of the run's staging number `number` for the target, in the target's folder:
        ".<target name>.import-<run>-<number>". */
    static std::string StagedFilePath(const std::string& target, const std::string& run, size_t number);
    /** Whether the name is that of a hidden file of the run: a staged file, or a temporary file of its rewrite. */
    static bool NameIsOfRun(const std::string& name, const std::string& run);
    /** The run a hidden file of a staging (or a temporary file of its rewrite) belongs to; empty for other names. */
    static std::string RunOfStagedName(const std::string& name);
    /** Whether the entry's staged file is a hidden file of the run beside its target. */
    static bool StagedBesideTarget(const Entry& entry, const std::string& run);

    // Reading.

    /** The record of an entry, or the mark, at offset in a journal: its fields' bytes, each ended by a NUL. */
    using RecordVisitor = std::function<bool(unsigned long long offset, std::string_view fields, std::string& reason)>;
    /** Reads the records of the journal of the given size on the descriptor from offset `from` (where a record
        begins; 0: the header first), through a buffer, checking each one's length and checksum, and hands each to
        visit (which may refuse it, giving the reason). bufferBytes is what one read asks for. A torn last record is
       dropped: end is where the records read end. False, with the reason, on any other fault. */
    static bool ScanRecords(int descriptor, unsigned long long from, unsigned long long size,
                            const RecordVisitor& visit, unsigned long long& end, std::string& reason,
                            size_t bufferBytes = 1 << 20);
    /** The fields of a record, split at their NULs into fields (cleared first); none when the last is not ended
        by one. */
    static void SplitFields(std::string_view payload, std::vector<std::string_view>& fields);
    /** What a record's fields past the header are: an entry, whose target, staged file and source are its first
        three fields (sequence 0; a new file written in place names neither of the others), or the mark of a commit
        (sequence > 0). False, with the reason, for neither. */
    static bool CheckRecord(const std::vector<std::string_view>& fields, int64_t& sequence, std::string& reason);
    /** Parses the header's fields into contents; false, with the reason, when they are not a header of this format. */
    static bool ReadHeader(const std::vector<std::string_view>& fields, Contents& contents, std::string& reason);

    /** Parses the journal of the given size on the descriptor. A torn last record is dropped; false, with the
        reason, on any other fault (a damaged record, an impossible length, another format, a damaged mark). */
    static bool Parse(int descriptor, unsigned long long size, Contents& contents, std::string& reason);
    /** Reads the journal at path without following a link or blocking; false when it is no regular file of a sane
        size, does not parse or has no header. For tools: the library reads its journals beneath its folder. */
    static bool ReadFile(const std::string& path, Contents& contents);
    /** The sequence of the commit the journal's last record marks, read from the end only (a live run's journal is
        never read whole); 0 when it ends otherwise. When the journal cannot be opened, 0 with the errno in
        openError (0 when it could). The journal is found beneath the library's folder (LibraryFolder): a link at
        any folder on the way refuses (ELOOP). */
    static int64_t MarkedSequence(const LibraryFolder& folder, const std::string& path, int* openError = nullptr);
    /** The same for a journal found beneath the folder it stands in, as the path names that folder (for tools). */
    static int64_t MarkedSequence(const std::string& path, int* openError = nullptr);
    /** The checksum a record keeps of its payload (FNV-1a). */
    static uint32_t Checksum(std::string_view payload);
    /** Reads exactly length bytes at offset; false at the end of the file or on an error. */
    static bool ReadAt(int descriptor, unsigned long long offset, char* bytes, size_t length);
    /** The bytes this thread has read of journals, so far. */
    static uint64_t BytesReadForTesting();
    /** The largest journal a reader accepts: no run's grows near it (a million staged files take about a third). */
    static constexpr unsigned long long LargestFile = 1ull << 30;

    /** Whether the journal open on descriptor is a regular file of this process's account that no other account may
        write, so that no one else can have written what it says (checked on the open file). False with the owner
        (name and uid, for messages) otherwise. Only such a journal is acted on outside the library. */
    static bool WrittenByThisAccountAlone(int descriptor, std::string& owner);
    /** The account of the uid, for messages: "'name' (uid N)", or "uid N". */
    static std::string OwnerText(uid_t uid);

    /** flock on the descriptor, retried when interrupted; with wait false it fails at once when held. */
    static bool Lock(int descriptor, bool wait);
    /** Whether the path, found beneath the library's folder, still names the open file (a journal resolved and
        removed by another may be replaced). */
    static bool StillNames(const LibraryFolder& folder, const std::string& path, int descriptor);

    // Writing.

    ImportJournal() = default;
    ImportJournal(const ImportJournal&) = delete;
    ImportJournal& operator=(const ImportJournal&) = delete;
    ~ImportJournal(); // closes the journal and leaves it for the resolution of an abandoned run

    /** Creates the journal of a new run in the library folder (made when missing), locked, with its header, every
        step on it (its creation, its sync, its removal) found beneath folder, which must outlive the journal: a
        folder on the way that is a link or no folder refuses. False, with the path and the cause in problem, when it
        cannot be made or written. Call it once, while not open. */
    bool Create(const LibraryFolder& folder, const std::string& libraryFolder, std::string& problem);
    /** The same beneath the library folder itself, as its path names it (for tools and tests). */
    bool Create(const std::string& libraryFolder);
    bool IsOpen() const { return mDescriptor >= 0; }
    const std::string& Run() const { return mRun; }
    const std::string& Path() const { return mPath; }
    /** Appends the entry (gathered, written once the gathered bytes grow large); false when a write fails. */
    bool Append(const Entry& entry);
    /** Writes the entries gathered; false when the write fails. */
    bool Flush();
    /** Writes the entries gathered and puts the journal on the disk, its name in its folder too the first time;
        false when it cannot. */
    bool Sync();
    /** Writes, after the entries gathered, the key table (ImportJournalKeyTable) of the entries that stage a file,
        by which readers look a path up without reading the journal whole. Call it after the last entry, before the
        sync the commit relies on; nothing when no entry stages a file. False when a write fails. */
    bool WriteKeyTable();
    /** Appends the mark of the run's commit under its sequence (> 0) after the entries; false when a write fails. */
    bool MarkCommitted(int64_t sequence);
    /** Closes the journal, leaving it where it is (for a later resolution), with the entries gathered written. */
    void Close();
    /** Removes the journal and closes it. */
    void Remove();

private:
    const LibraryFolder* mFolder = nullptr;    // where the journal is found; set by Create
    std::unique_ptr<LibraryFolder> mOwnFolder; // the library folder held by a journal created by its path
    std::string mRun;
    std::string mPath;
    int mDescriptor = -1; // open and locked while the run lives
    bool mNameSynced = false;
    std::string mGathered;               // entries not yet written
    unsigned long long mWritten = 0;     // the bytes written to the file
    unsigned long long mHeaderBytes = 0; // of them, the header's
    std::vector<uint64_t> mKeys;         // of the entries that stage a file, for the key table
    bool mKeysHold = true;               // false once an entry lies past what a key can tell
};
} // namespace Orvane
