#pragma once
#include "API/Client/ServerMessageListener.h"
#include "API/Message/QueryResult.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "Object/Object.h"
#include "Util/ThreadAnnotations.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Orvane
{
class Client;

/** A query over the instrument's sound database: the instrument holds the view, created at construction and
    deleted at destruction; every count, record and row question is a request addressed to its view id, and
    publish case 305 under that id tells the listeners that the content changed. Keeps no rows.

    A read that fails (no answer within the deadline, an error reply, a closed connection, or an answer other than
    RESULT_OK, such as a search the instrument stopped as too costly) is never taken for an empty view: a count or
    an index answers -1, a list is left as it was, and the failure is said on standard error and kept, with its
    result and its reason, for TakeReadFailure.

    Requests run on the caller's thread; the listeners are told on the thread "Client", and one of them may delete
    the view from inside its callback (the listeners after it are then not called). A caller that changes the
    query settings while another thread uses the view serializes the two itself. */
class RemoteSoundDatabaseView : public SoundDatabaseViewBase, public ServerMessageListener
{
public:
    // The least wait of the DeleteView request at destruction.
    static constexpr int kDeleteViewDeadlineMs = 500;

    RemoteSoundDatabaseView(Client* client, boost::intrusive_ptr<Object> soundList);
    RemoteSoundDatabaseView(Client* client, boost::intrusive_ptr<Object> soundList,
                            const google::protobuf::RepeatedField<int>& readColumns, const SortCondition&,
                            const SearchCondition&);
    // Deletes the instrument's view, waiting at most kDeleteViewDeadlineMs.
    ~RemoteSoundDatabaseView() override;

    Object* GetAssociatedSoundList() override { return soundList.get(); }
    int CountResults() override;
    void ReadRecords(google::protobuf::RepeatedPtrField<Record>& records, int count, int firstIndex) override;
    int GetIndexOfRowID(int64_t row) override;
    void GetIndexOfRowID(const SparseSet<int64_t>& rows, SparseSet<int32_t>& indexes) override;
    using SoundDatabaseViewBase::GetRowIDOfIndex;
    void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, SparseSet<int64_t>& rows) override;
    void GetRowIDOfIndex(const SparseSet<int32_t>& indexes, std::vector<int64_t>& rows) override;
    SoundLibraryBase* GetSoundLibrary() override;
    void ReadColumnsChanged() override;
    void SortConditionChanged() override;
    void SearchConditionChanged() override;

    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) override;

    // The instrument's id of the view; 0 when CreateView failed or did not answer RESULT_OK with an id.
    int64_t GetViewId() const { return viewId; }

    struct ReadFailure
    {
        std::string method;  // the request: "CountResults", "ReadRecords", ...
        bool answered;       // false: no answer came (the deadline passed, an error reply, a closed connection)
        VelkProtocolMessage::QueryResult result; // the answer's result; RESULT_GENERIC_FAILURE when none came
        std::string reason;  // what was said of it
    };
    /** The last read that failed since the previous call, forgotten by this one; none when every read since then
        succeeded. A caller whose threads share the view pairs a read with its failure itself. Any thread. */
    std::optional<ReadFailure> TakeReadFailure();

private:
    void Initialize();
    /** Asks for a read; true when it was answered RESULT_OK. Otherwise says why, keeps the failure for
        TakeReadFailure and answers false. */
    template <class Request, class Response>
    bool Read(const char* method,
              void (VelkProtocolMessage::SoundLibraryService_Stub::*call)(const Request&, Response*, int),
              const Request& request, Response& response);

    Client* client;
    boost::intrusive_ptr<Object> soundList;
    int64_t viewId = 0;      // set once, by the constructor
    bool registered = false; // set once, by the constructor: listening under viewId
    std::mutex failureMutex;
    std::optional<ReadFailure> lastFailure GUARDED_BY(failureMutex);
};

} // namespace Orvane
