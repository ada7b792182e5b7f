#pragma once
#include "Util/ListenerList.h"
#include "Util/VelkUuid.h"

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane
{
class CodedStreamInput;
class Context;
class MultiSampleBase;
class SampleBankBase;
class SampleBankFlat;

/** The sample banks loaded in an engine context, each registered under its bank key (vendor byte << 16 | bank id):
    flat sample banks read and verified from their files, replaced and deleted with notifications; the
    multisamples of the loaded banks found by UUID; and the size of a bank's files on disk.

    Threads: opening, registering, replacing and deleting banks take `mutex` (recursive: AddBank deletes through
    DeleteBank); listeners are called with it held. GetMultiSample reads the bank map without it, so that a lookup
    never waits: callers must not run it while another thread registers or deletes banks, and a view it returns
    lives until its bank is deleted. GetTotalSizeBytesForBankOnDisk touches no member. */
class SampleBankManager
{
public:
    /** Hears of every bank deletion, also of one caused by a replacement; called with the registry's mutex held. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void SampleBankWillBeDeleted(SampleBankManager*, const Poco::UUID& collection) = 0;
        virtual void SampleBankDeleted(SampleBankManager*, const Poco::UUID& collection) = 0;
    };

    /** context: given to every bank view the registry builds; it must outlive the registry. */
    explicit SampleBankManager(Context* context);
    ~SampleBankManager(); // deletes the banks still registered, without notifications

    SampleBankManager(const SampleBankManager&) = delete;
    SampleBankManager& operator=(const SampleBankManager&) = delete;

    /** The key of the bank that an id of the maker names: vendor byte << 16 | collection number. */
    static uint32_t GetBankKey(const VelkUuid& uuid);
    /** The collection UUID of the bank under a key: vendor key >> 16, collection type 1, bank id key & 0xFFFF,
        index 0xFFFFFFFF. */
    static VelkUuid GetBankUuidForKey(uint32_t key);

    /** The bytes of a flat-bank file in a new block of malloc (the caller frees it with free), or null when the
        file cannot be read, is shorter than 8 bytes, lacks the identifier "VBnk" at bytes 4-7 or, with verify,
        fails the flat-bank verification. */
    void* OpenAndReadBank(const Poco::Path& path, bool verify);
    /** The same from the next size bytes of an open stream. */
    void* OpenAndReadBank(CodedStreamInput& input, int64_t size, bool verify);
    /** The bank view over the verified file, its PCM files in the file's folder; null when the file does not pass
        the verified read. The caller owns it until it registers it. */
    std::unique_ptr<SampleBankFlat> OpenBankForImport(const Poco::Path& path);

    /** Registers the bank under the key, first deleting (with its notifications) a bank registered there. */
    void AddBank(uint32_t key, std::unique_ptr<SampleBankBase> bank);
    /** Removes the bank under the key, tells the listeners SampleBankWillBeDeleted, deletes it, then tells them
        SampleBankDeleted, each with the collection UUID of the key. Nothing when the key is free. */
    void DeleteBank(uint32_t key);
    /** The bank under the key, or null; it lives until it is replaced or deleted. */
    SampleBankBase* GetBank(uint32_t key) const;

    /** The total size of the files in the bank's collection folder (under the file system's collections path),
        0 when that is not a folder or cannot be listed. When the bank's precache file is among them, its preload
        cache size (the 32-bit value at byte 60) is written through preloadSizeBytes (may be null). */
    static int64_t GetTotalSizeBytesForBankOnDisk(const VelkUuid& bankUuid, int64_t* preloadSizeBytes);

    /** An id of the maker as it is; for another UUID, the one reference UUID of its sound-library record; in
        every other case the tag followed by twelve zero bytes. */
    VelkUuid GetVelkUuidForUuid(const Poco::UUID& uuid) const;
    /** The multisample view of a loaded bank that the UUID resolves to (GetVelkUuidForUuid, then its bank key and
        index); null when it resolves to nothing, no bank is loaded under its key or the bank has no such index. */
    MultiSampleBase* GetMultiSample(const Poco::UUID& uuid) const;

    /** Registers a named multisample without a bank file under the key and index of an id of the maker, for
        callers that know a bank's multisamples only by name. False, changing nothing, for another UUID, an index
        already registered, or a key that holds a bank read from a file. */
    bool AddMultiSample(const Poco::UUID& uuid, const std::string& name);

    void AddListener(Listener* listener) { listeners.Add(listener); }
    void RemoveListener(Listener* listener) { listeners.Remove(listener); }

private:
    // The maker id the UUID stands for; false in the "every other case" of GetVelkUuidForUuid.
    bool ResolveVelkUuid(const Poco::UUID& uuid, VelkUuid& resolved) const;

    Context* const context;
    std::map<uint32_t, std::unique_ptr<SampleBankBase>> banks; // guarded by mutex (GetMultiSample reads it bare)
    mutable std::recursive_mutex mutex;
    ListenerList<Listener> listeners;
};
} // namespace Orvane
