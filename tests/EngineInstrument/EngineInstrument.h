#pragma once
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "Engine/SoundLibraryBase.h"
#include "EngineInstrument/EngineTree.h"
#include "Object/Object.h"
#include "TestInstrument/TestInstrument.h"
#include "Util/ChangeBroadcaster.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane
{
class Context;
class SoundLibrary;
} // namespace Orvane

namespace EngineInstrument
{

/** A test instrument whose object, parameter-descriptor, undo and sound-library services answer from the engine's
    own objects: an EngineTree of real server objects with their descriptors and undo manager, and the SoundLibrary
    singleton over a real SQLite database below a folder the test owns (the FileSystem singleton's root is set to it).
    Imports run with an engine context of their own, as on the instrument, whose sample-bank registry takes the banks
    imported; the file-system service writes into the same folder, so that a client can send a file and import it.
    What the engine objects, the undo manager and the library announce is published as the instrument would.
    A view belongs to the client that created it and lives until DeleteView or until that client is gone (it said
    goodbye, or no connection of it is left, also without a goodbye: see Instrument::SetClientGoneHandler); then its
    views are deleted and leave the library's listeners.

    The instrument's workers answer the requests, several clients' at once. Requests for the tree, its descriptors,
    the undo manager and the views run under `mutex`; those that only the sound library answers (imports, records,
    tags, deletions, exports) run without it, as the library serves any thread, so that a long import of one client
    leaves the others answered. The file-system service leaves the library's own folder "Internal" alone. Tests
    read or change the engine only through Inspect, which takes `mutex`. The instrument must be stopped (destroyed)
   before this object goes, since its handlers call into it. One at a time per process: the library and the file system
   are singletons. */
class EngineInstrument : private Orvane::Object::Listener,
                         private Orvane::ChangeBroadcaster::Listener,
                         private Orvane::SoundLibraryBase::Listener
{
public:
    // The id under which the undo manager is served; it never meets an object id.
    static constexpr int64_t kUndoManagerId = int64_t(1) << 40;
    static constexpr int64_t kFirstViewId = int64_t(1) << 41;
    // The library's own folder below the root, which clients' writes leave alone.
    static constexpr const char* kInternalFolder = "Internal";

    // Raises std::runtime_error when the library cannot be set up under the root (SoundLibrary::SetUp says why).
    EngineInstrument(TestInstrument::Instrument& instrument, const std::string& rootFolder);
    ~EngineInstrument() override;

    EngineInstrument(const EngineInstrument&) = delete;
    EngineInstrument& operator=(const EngineInstrument&) = delete;

    // Runs `read` with the tree and the library while no request of the tree or the views is being answered.
    template <class Function>
    auto Inspect(Function&& read)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return read(*tree, *library);
    }

    // The engine context the imports run with; read it inside Inspect.
    Orvane::Context& GetEngineContext() { return *context; }

    // The digest the instrument answers for an object of the tree (the form every object request reads).
    VelkProtocolMessage::GetDigestResponse Digest(const Orvane::Object& object) const;
    // The digest of an engine descriptor.
    static VelkProtocolMessage::GetParameterDescriptorDigestResponse
    DescriptorDigest(const Orvane::ParameterDescriptor& descriptor);

private:
    // EngineRequests.cpp: the requests that name an engine operation, in one table.
    void InstallObjectService();
    void InstallDescriptorService();
    void InstallUndoService();
    void InstallSoundLibraryService();

    template <class Request, class Response>
    void Serve(const std::string& service, const std::string& method, std::function<Response(const Request&)> handler);
    // Serves a request that only the library answers, without `mutex`.
    template <class Request, class Response>
    void ServeFromLibrary(const std::string& service, const std::string& method,
                          std::function<Response(const Request&)> handler);

    Orvane::Object* FindObject(const VelkProtocolMessage::ObjectPath& path) const;
    Orvane::SoundDatabaseViewBase* FindView(int64_t viewId) const;
    void DeleteView(int64_t viewId); // mutex held
    void ReleaseViewsOf(const std::string& client);
    void Publish(int64_t objectId, const std::function<void(VelkProtocolMessage::ServerPublishMessage&)>& fill);

    // Object::Listener: what the engine objects announce.
    void ObjectValueChanged(Orvane::Object* object, Orvane::Object::ChangeType changeType) override;
    void ObjectInfoChanged(Orvane::Object* object) override;
    void ObjectDatabaseIdChanged(Orvane::Object* object) override;
    void ObjectRecallStarted(Orvane::Object* object) override;
    void ObjectRecallCompleted(Orvane::Object* object) override;
    // ChangeBroadcaster::Listener: the undo manager.
    void ChangeBroadcasterChanged(Orvane::ChangeBroadcaster* broadcaster) override;
    // SoundLibraryBase::Listener.
    void SoundLibrarySoundAdded(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override;
    void SoundLibrarySoundRemoved(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override;
    void SoundLibrarySoundChanged(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override;

    class ViewPublisher;

    TestInstrument::Instrument& instrument;
    mutable std::mutex mutex;                 // guards everything below; held while a request is answered
    std::unique_ptr<Orvane::Context> context; // outlives the library
    Orvane::SoundLibrary* library = nullptr;
    std::unique_ptr<EngineTree> tree;
    std::map<int64_t, std::unique_ptr<Orvane::SoundDatabaseViewBase>> views;
    std::map<int64_t, std::unique_ptr<ViewPublisher>> viewPublishers;
    std::map<int64_t, std::string> viewClients; // the client that created each view
    int64_t nextViewId = kFirstViewId;
};

} // namespace EngineInstrument
