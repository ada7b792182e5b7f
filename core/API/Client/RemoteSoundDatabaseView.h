#pragma once
#include "API/Client/ServerMessageListener.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "Object/Object.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace Orvane
{
class Client;

/** A query over the instrument's sound database: the instrument holds the view, created at construction and
    deleted at destruction; every count, record and row question is a request addressed to its view id, and
    publish case 305 under that id tells the listeners that the content changed. Keeps no rows.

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

private:
    void Initialize();

    Client* client;
    boost::intrusive_ptr<Object> soundList;
    int64_t viewId = 0;      // set once, by the constructor
    bool registered = false; // set once, by the constructor: listening under viewId
};

} // namespace Orvane
