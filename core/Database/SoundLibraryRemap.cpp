// The multisample remap table of the sound library and the remapping of multisample references in stored files.
#include "Database/LibraryFile.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"
#include "Database/SoundLibraryUtil.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StorableObjectBase.h"
#include "SubRate/Components/PelqPianoType/PelqPianoType.pb.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModelPatchStorage.h"
#include "Util/UuidUtil.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <set>
#include <sstream>
#include <type_traits>

namespace Orvane
{
namespace
{
namespace RemapDb = VelkProtocolMessage::SoundDatabase;

// The storage type name of each remapped message; the version is the message's current one.
template <typename T>
struct RemapStorage;
// The primary template has no body, so a message type without a specialization does not compile.
// Reading and rewriting use the same name, which keeps a file's storage type unchanged.
template <>
struct RemapStorage<VelkProtocolMessage::Performance>
{
    static constexpr const char* typeName = "Performance";
};
template <>
struct RemapStorage<VelkProtocolMessage::Program>
{
    static constexpr const char* typeName = "Program";
};
template <>
struct RemapStorage<VelkProtocolMessage::MultiSampleSet>
{
    static constexpr const char* typeName = "MultiSampleSet";
};
template <>
struct RemapStorage<VelkProtocolMessage::PelqPianoType>
{
    static constexpr const char* typeName = "PelqPianoType";
};
} // namespace

namespace SoundLibraryUtil
{
// A file in which no reference changed is not written at all. The count is of references changed
// in the message; how the rewrite went is told in the log alone.
template <typename T>
int RemapFileMultiSampleReferences(const Poco::Path& path, const RemapTable& table, std::string& log,
                                   const RewriteFile& rewrite)
{
    T message;
    VelkProtocolMessage::ObjectInfo info;
    if(!ReadFileForRemapping(path, message, info, log))
        return 0;
    const int remapped = RemapMultiSampleReferences(message, table, log);
    if(remapped != 0)
        RewriteRemappedFile(path, message, info, remapped, log, rewrite);
    return remapped;
}

// Fills message and info together, as RewriteRemappedFile writes both back. On false, the log says
// whether the file was not found or could not be read.
template <typename T>
bool ReadFileForRemapping(const Poco::Path& path, T& message, VelkProtocolMessage::ObjectInfo& info, std::string& log)
{
    const std::string file = path.toString();
    // Read as the library reads its files: a regular file, no link followed, no further than its header declares.
    std::string bytes, problem;
    int error = 0;
    // A file of the library's own is reached beneath its folder, no link followed on the way.
    const SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating();
    const bool own = library != nullptr && library->GetOwnFolder().Contains(file);
    const bool read = own ? LibraryFile::Read(library->GetOwnFolder(), file, bytes, problem, error)
                          : LibraryFile::Read(file, bytes, problem, error);
    if(!read && error == ENOENT)
    {
        log += "ERROR: Unable to find file for " + std::string(RemapStorage<T>::typeName) + " at " + file + "\n";
        return false;
    }
    CodedStreamInput input;
    // Sizes are checked before the parser sees the bytes. The input is opened on the memory of
    // bytes, which must stay unchanged until the message has been read.
    if(!problem.empty() || !SoundLibrary::CheckStoredMessageSizesInBuffer(bytes, true) ||
       !input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), (int) bytes.size()) ||
       !StorableObjectBase::ReadFromStreamStatic(input, message, RemapStorage<T>::typeName, T::CURRENT_VERSION, &info))
    {
        log += "ERROR: Unable to read file for " + std::string(RemapStorage<T>::typeName) + " at " + file +
               (problem.empty() ? std::string() : " (" + problem + ")") + "\n";
        return false;
    }
    return true;
}

// Serializes into memory first and calls rewrite at most once, with the complete contents. The
// caller's rewrite decides where the bytes go.
template <typename T>
bool RewriteRemappedFile(const Poco::Path& path, const T& message, const VelkProtocolMessage::ObjectInfo& info,
                         int numRemapped, std::string& log, const RewriteFile& rewrite)
{
    const std::string file = path.toString();
    const std::string typeName = RemapStorage<T>::typeName;
    std::stringstream bytes;
    CodedStreamOutput output;
    output.Open(&bytes);
    // The chain stops at the first failure: the contents are taken only after Close has succeeded,
    // so a partly written stream is not passed on.
    const bool written = StorableObjectBase::WriteToStreamStatic(output, message, RemapStorage<T>::typeName,
                                                                 T::CURRENT_VERSION, &info) &&
                         output.Close() && rewrite(bytes.str());
    // When rewrite stages into a library run, success here means staged: the file takes its place
    // only once the run commits.
    if(written)
        log += "Success: Rewrote " + typeName + " '" + info.name() + "' with " + std::to_string(numRemapped) +
               " remappings at " + file + "\n";
    else
        log += "ERROR: Error rewriting modified file for " + typeName + "'" + info.name() + "' at " + file + "\n";
    return written;
}

// The presence test comes first because the mutable accessor would create a reference in a zone
// that has none, and its empty UUID would then be looked up.
int RemapMultiSampleReferences(VelkProtocolMessage::MultiSampleSet& set, const RemapTable& table, std::string& log)
{
    int remapped = 0;
    for(VelkProtocolMessage::MultiSampleSet::VelocityZone& zone : *set.mutable_velocity_zone())
        if(zone.has_multisample_reference() && RemapSampleReference(*zone.mutable_multisample_reference(), table, log))
            ++remapped;
    return remapped;
}

// The voice model registered for a patch's type UUID remaps the patch's data and returns the
// count. Patches of unregistered types stay as they are, without a line in the log.
int RemapMultiSampleReferences(VelkProtocolMessage::Program& program, const RemapTable& table, std::string& log)
{
    VoiceModelManager* registry = VoiceModelManager::GetInstance();
    if(registry == nullptr)
        return 0;
    int remapped = 0;
    for(VelkProtocolMessage::VoiceModelPatch& patch : *program.mutable_patch())
        if(const VoiceModelBase* model = registry->GetVoiceModel(VoiceModelPatchStorage::GetTypeUuid(patch)))
            remapped += model->RemapMultiSampleReferences(patch.mutable_data(), table, &log);
    return remapped;
}

// Hands the program of each instrument track to the overload above. Other tracks are skipped, as
// the mutable accessor would give them an instrument track.
int RemapMultiSampleReferences(VelkProtocolMessage::Performance& performance, const RemapTable& table, std::string& log)
{
    int remapped = 0;
    for(VelkProtocolMessage::Track& track : *performance.mutable_track())
        if(track.has_instrument_track())
            remapped += RemapMultiSampleReferences(*track.mutable_instrument_track()->mutable_program(), table, log);
    return remapped;
}

// The mutable accessors create the oscillators and sets the message lacks, so a rewritten piano
// type carries them as empty messages. When no reference changes, the file is not rewritten and
// they go with the message.
int RemapMultiSampleReferences(VelkProtocolMessage::PelqPianoType& piano, const RemapTable& table, std::string& log)
{
    // The mechanical noise's alternate set is not remapped.
    VelkProtocolMessage::MultiSampleSet* const sets[] = {
        piano.mutable_osc()->mutable_multi_sample_set(),
        piano.mutable_osc()->mutable_alternate_multi_sample_set(),
        piano.mutable_resonance_osc()->mutable_multi_sample_set(),
        piano.mutable_resonance_osc()->mutable_alternate_multi_sample_set(),
        piano.mutable_note_release_osc()->mutable_multi_sample_set(),
        piano.mutable_note_release_osc()->mutable_alternate_multi_sample_set(),
        piano.mutable_mechanical_noise_osc()->mutable_multi_sample_set(),
        piano.mutable_damper_noise_osc()->mutable_multi_sample_set_on(),
        piano.mutable_damper_noise_osc()->mutable_multi_sample_set_off(),
    };
    int remapped = 0;
    for(VelkProtocolMessage::MultiSampleSet* set : sets)
        remapped += RemapMultiSampleReferences(*set, table, log);
    return remapped;
}

// True means the reference was changed. With a table of A to B and C to C, A becomes B and gives
// true; C gives false without a log line; B has no entry, so it stays, gives false and logs an
// error. A second pass with that table would therefore report the references it had already
// remapped.
bool RemapSampleReference(VelkProtocolMessage::SampleReference& reference, const RemapTable& table, std::string& log)
{
    // An empty field is the nil UUID; any length but 0 and 16 names no multisample.
    Poco::UUID old;
    // The nil UUID is looked up like any other, so a table entry for it can give an empty
    // reference a multisample.
    const bool readable = UuidUtil::CopyFromBytes(reference.uuid(), old) || reference.uuid().empty();
    const auto entry = readable ? table.find(old) : table.end();
    if(entry == table.end())
    {
        log += "ERROR: Unable to remap unknown sample reference '" + old.toString() + "'\n";
        return false;
    }
    // An entry that maps to itself is no change; counting it would rewrite files for nothing.
    if(entry->second == old)
        return false;
    UuidUtil::CopyToBytes(entry->second, *reference.mutable_uuid());
    log += "Remapped '" + old.toString() + "' to '" + entry->second.toString() + "'\n";
    return true;
}

// The template's body is in a source file, so other source files link against the instances named
// here. A further message type needs a RemapStorage specialization, a RemapMultiSampleReferences
// overload and an instance.
template int RemapFileMultiSampleReferences<VelkProtocolMessage::Performance>(const Poco::Path&, const RemapTable&,
                                                                              std::string&, const RewriteFile&);
template int RemapFileMultiSampleReferences<VelkProtocolMessage::Program>(const Poco::Path&, const RemapTable&,
                                                                          std::string&, const RewriteFile&);
template int RemapFileMultiSampleReferences<VelkProtocolMessage::MultiSampleSet>(const Poco::Path&, const RemapTable&,
                                                                                 std::string&, const RewriteFile&);
template int RemapFileMultiSampleReferences<VelkProtocolMessage::PelqPianoType>(const Poco::Path&, const RemapTable&,
                                                                                std::string&, const RewriteFile&);
} // namespace SoundLibraryUtil

// Adds to the table without clearing it. A name without a match is logged and left out, and the
// result is still true. False means a null argument, a database error, or sources given when no
// database can be read.
bool SoundLibrary::GetMultiSampleRemapTable(const std::map<Poco::UUID, std::string>& sources,
                                            const std::set<std::string>& targetBankNames,
                                            std::map<Poco::UUID, Poco::UUID>* table, std::string* log)
try
{
    const auto reading = BeginRead();
    if(table == nullptr || log == nullptr)
        return false;
    if(!HasReadDatabase())
        return sources.empty();
    for(const auto& [old, name] : sources)
    {
        bool unique = false;
        // Several multisamples of one name do not stop the match: the one returned is taken, and
        // unique only changes the log.
        const Poco::UUID found = mReadDatabase->FindMultiSampleMatchingNameInBanks(name, targetBankNames, unique);
        if(found.isNull())
        {
            *log += "No match found for '" + name + "'\n";
            continue;
        }
        *log += "Matched '" + old.toString() + "' ('" + name + "') at " + found.toString() +
                (unique ? " uniquely\n" : " WITH DUPLICATE\n");
        (*table)[old] = found;
    }
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

// The lambda runs only when a reference changed, so an unchanged file adds nothing to the run. The
// log must not be null; RemapAllMultiSampleReferences tests it beforehand.
template <typename T>
int SoundLibrary::RemapUuidMultiSampleReferences(ImportContext& context, const Poco::UUID& uuid,
                                                 const std::map<Poco::UUID, Poco::UUID>& table, std::string* log)
{
    const Poco::Path path = GetFilePathForUuid(uuid);
    // The committed version is read, also while it waits for its path; the rewrite is staged for the path.
    return SoundLibraryUtil::RemapFileMultiSampleReferences<T>(
        Poco::Path(FileOfLibraryPathInRun(context, path.toString())), table, *log,
        [&](const std::string& bytes) { return StageImportedBytes(context, path, bytes, nullptr); });
}

// Builds the table once, then remaps the files of four types in one run. The result counts
// references changed during the walk and is not reset if the run fails to commit; the log tells
// that outcome.
int SoundLibrary::RemapAllMultiSampleReferences(const std::map<Poco::UUID, std::string>& sources,
                                                const std::set<std::string>& targetBankNames, std::string* log)
{
    if(log == nullptr)
        return 0;
    // Held to the end of the method, so the table, the run and the synchronization all fall under
    // one lock.
    const WriteLock writing = LockForWriting("remap");
    if(!writing)
    {
        *log += "ERROR: Unable to take the library's write lock; no file was remapped\n";
        return 0;
    }
    if(!HasDatabase())
        return 0;
    std::map<Poco::UUID, Poco::UUID> table;
    GetMultiSampleRemapTable(sources, targetBankNames, &table, log);

    // The rewritten files are staged in one run: they take their places together once it commits, or none does.
    int total = 0;
    bool waiting = false;
    bool committed = false;
    try
    {
        committed = RunEdit(
            nullptr,
            [&](WriteRun&, ImportContext& context)
            {
                // Each type's files in UUID order, the types in the order performances, programs, multisample sets,
                // piano types.
                const auto walk = [&](RemapDb::DataType type, auto message)
                {
                    using Message = typename decltype(message)::type;
                    std::set<Poco::UUID> uuids;
                    mDatabase->GetUuidsMatchingDataType(type, uuids);
                    for(const Poco::UUID& uuid : uuids)
                        total += RemapUuidMultiSampleReferences<Message>(context, uuid, table, log);
                };
                // type_identity carries the message type without building a message. Data type and
                // message must agree, since the files are parsed as that message.
                walk(RemapDb::DATA_TYPE_PERFORMANCE, std::type_identity<VelkProtocolMessage::Performance>());
                walk(RemapDb::DATA_TYPE_PROGRAM, std::type_identity<VelkProtocolMessage::Program>());
                walk(RemapDb::DATA_TYPE_MULTISAMPLE_SET, std::type_identity<VelkProtocolMessage::MultiSampleSet>());
                walk(RemapDb::DATA_TYPE_PIANO_TYPE, std::type_identity<VelkProtocolMessage::PelqPianoType>());
                // A file that cannot be read is logged and adds 0, so it does not undo the
                // rewrites of the others.
                return true;
            },
            &waiting);
    }
    catch(const std::exception&)
    {
        // WriteRun::Complete catches what the walk throws. An exception gets here from outside it,
        // for instance from the run's constructor when the transaction cannot begin.
        committed = false; // a database error: the run is undone
    }
    if(!committed)
        *log += "ERROR: The run of the rewrites did not commit; no file was rewritten\n";
    else if(waiting)
        *log += "ERROR: Some rewritten files could not take their places yet; the next set-up places them\n";
    SynchronizeFileSystemWithProgress(nullptr);
    return total;
}
} // namespace Orvane
