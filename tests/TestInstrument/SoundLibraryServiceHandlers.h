#pragma once
#include "API/Message/SoundLibraryMessages.pb.h"
#include "TestInstrument/TestInstrument.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestInstrument
{

/** Gives the instrument the SoundLibraryService over a small scripted library. Every method answers RESULT_OK;
    these answer from the script:
    - GetAllSampleCollectionInfo: the collections given to SetCollections.
    - CreateView: view ids counting from kFirstViewId.
    - CountResults, ReadRecords, GetIndexOfRowID, GetRowIDOfIndex, GetRowIDVectorOfIndex: one view (whatever the
      view id) whose rows, in view order, are those given to SetViewRows; ReadRecords answers records whose id is
      the row.
    - ImportFromBuffer: one imported record per buffer (16-byte uuid, row ids counting from 1), as imported.
    - ExportToBuffer: one buffer "sound <row>" per row.
    ScriptResults makes a method's next replies carry other results; delays, drops and malformed replies are the
    instrument's own faults, and a test replaces a whole answer with SetTypedHandler.

    Any thread; the script is guarded by its own mutex. */
class SoundLibraryService
{
public:
    static constexpr int64_t kFirstViewId = 1000;

    explicit SoundLibraryService(Instrument& instrument);

    void SetCollections(const VelkProtocolMessage::GetAllSampleCollectionInfoResponse& collections);
    void SetViewRows(const std::vector<int64_t>& rows);
    // The method's next replies carry these results, in order; later ones RESULT_OK again.
    void ScriptResults(const std::string& method, const std::vector<int>& results);

    // Publishes one message under the object id (1 for the library, a view id for a view).
    static void Publish(Instrument& instrument, int64_t objectId, VelkProtocolMessage::ServerPublishMessage message);

    struct Script
    {
        std::mutex mutex; // guards everything below
        VelkProtocolMessage::GetAllSampleCollectionInfoResponse collections;
        std::vector<int64_t> viewRows;
        std::map<std::string, std::deque<int>> results;
        int64_t nextViewId = kFirstViewId;
        int64_t nextImportedRow = 1;
    };

private:
    std::shared_ptr<Script> script; // shared with the handlers, which may outlive this object
};

/** The values of a field in the pair form (start and end of each range), listed one by one; a trailing odd
    entry and empty pairs add nothing. */
std::vector<int64_t> ValuesOfPairs(const std::vector<int64_t>& pairs);

} // namespace TestInstrument
