#pragma once
#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <functional>
#include <map>
#include <string>

namespace VelkProtocolMessage
{
class MultiSampleSet;
class ObjectInfo;
class PelqPianoType;
class Performance;
class Program;
class SampleReference;
} // namespace VelkProtocolMessage

namespace Orvane
{
/** The per-file work of remapping multisample references: stored files of the message types MultiSampleSet,
    Program, Performance and PelqPianoType are read at their current storage version, their references are moved
    from old to new multisamples by a remap table, and changed files are rewritten. Every step appends whole lines
    to the log, UUIDs in their 36-character lower-case form.

    Stateless; any thread. A rewrite is handed to the caller as the file's new bytes (the library stages them in
    its write run), so that a failed one leaves the old file intact. */
namespace SoundLibraryUtil
{
using RemapTable = std::map<Poco::UUID, Poco::UUID>;
/** Takes the new bytes of the file being rewritten; false when they cannot be written. */
using RewriteFile = std::function<bool(const std::string& bytes)>;

/** The references of the file changed; 0 when it cannot be read. A file with changes is rewritten through
    rewrite; its count stands also when the rewrite fails. */
template <typename T>
int RemapFileMultiSampleReferences(const Poco::Path& path, const RemapTable& table, std::string& log,
                                   const RewriteFile& rewrite);

/** Reads the file as T with its object information; false, logging "ERROR: Unable to find file for ..." or
    "ERROR: Unable to read file for ...", when it is missing or does not read as T at its current version. */
template <typename T>
bool ReadFileForRemapping(const Poco::Path& path, T& message, VelkProtocolMessage::ObjectInfo& info, std::string& log);

/** Rewrites the file at path through rewrite with the message and the object information as read, logging
    "Success: Rewrote ..." or "ERROR: Error rewriting modified file for ..."; the result of the write. */
template <typename T>
bool RewriteRemappedFile(const Poco::Path& path, const T& message, const VelkProtocolMessage::ObjectInfo& info,
                         int numRemapped, std::string& log, const RewriteFile& rewrite);

// The references changed in the message (created sub-messages the walk passes through).
int RemapMultiSampleReferences(VelkProtocolMessage::MultiSampleSet& set, const RemapTable& table, std::string& log);
int RemapMultiSampleReferences(VelkProtocolMessage::Program& program, const RemapTable& table, std::string& log);
int RemapMultiSampleReferences(VelkProtocolMessage::Performance& performance, const RemapTable& table,
                               std::string& log);
int RemapMultiSampleReferences(VelkProtocolMessage::PelqPianoType& piano, const RemapTable& table, std::string& log);

/** Moves the reference to the table's new UUID, logging "Remapped '...' to '...'"; false when the table maps it
    to itself (silently) or has no entry for it ("ERROR: Unable to remap unknown sample reference '...'"). A
    uuid field of neither 0 nor 16 bytes is an unknown reference. */
bool RemapSampleReference(VelkProtocolMessage::SampleReference& reference, const RemapTable& table, std::string& log);
} // namespace SoundLibraryUtil
} // namespace Orvane
