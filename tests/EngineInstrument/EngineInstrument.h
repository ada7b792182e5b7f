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
#include "Util/ThreadAnnotations.h"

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

    The instrument's workers answer the requests, several clients' at once. Requests for the tree, its descriptors
    and the undo manager run under `mutex`; a view's requests find the view under it, then run under the view's own
    lock alone, so that a costly query of one view holds up no other client's object requests, views or library
    requests; those that only the sound library answers (imports, records, tags, deletions, exports) run without
    either, as the library serves any thread, so that a long import of one client leaves the others answered. The
    file-system service leaves the library's own folder "Internal" alone. Tests read or change the engine only
    through Inspect, which takes `mutex`. Stop tells every view's query to stop and ends the serving; the instrument
    must be stopped, by Stop or by destroying it, before this object goes, since its handlers call into it. One at a time per process: the library and the file system are singletons. */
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

    /** Asks the engine to stop: every view's query under way is stopped (SQLite's interrupt) and fails, and so does
        every later one; then the instrument's serving ends, once the handlers under way have returned. Any thread
        but a handler's; calling it again does nothing more. */
    void Stop();
    // Called by Stop once every view has been told to stop, before the serving ends. For tests; set before Stop.
    void SetStopHook(std::function<void()> hook) { stopHook = std::move(hook); }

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

    class ViewPublisher;
    struct ServedView;

    // Serves a request on one view: the view is found under `mutex`, which is then released; the handler runs under
    // the view's own lock (RESULT_NO_OBJECT for an unknown view, a failure once the engine stops).
    template <class Request, class Response>
    void ServeView(const std::string& service, const std::string& method,
                   std::function<Response(const Request&, Orvane::SoundDatabaseViewBase&)> handler);

    Orvane::Object* FindObject(const VelkProtocolMessage::ObjectPath& path) const;
    std::shared_ptr<ServedView> FindView(int64_t viewId) const; // mutex held
    void DeleteView(int64_t viewId);                            // mutex held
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

    TestInstrument::Instrument& instrument;
    // Held while a request of the tree, its descriptors or the undo manager is answered, and while a view is found,
    // made or deleted; never across a view's query.
    mutable std::mutex mutex;
    std::unique_ptr<Orvane::Context> context; // outlives the library; set up once, then read by any thread
    Orvane::SoundLibrary* library = nullptr;  // set up once, then read by any thread
    std::unique_ptr<EngineTree> tree GUARDED_BY(mutex);
    // A view a request runs on is held by that request too, so that one deleted meanwhile goes when the query ends.
    std::map<int64_t, std::shared_ptr<ServedView>> views GUARDED_BY(mutex);
    int64_t nextViewId GUARDED_BY(mutex) = kFirstViewId;
    bool stopping GUARDED_BY(mutex) = false;
    std::function<void()> stopHook;
};

} // namespace EngineInstrument
