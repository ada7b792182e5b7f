/*
 * Answers the calls of one service from a small in-memory script. The constructor gives each
 * method in the service's descriptor a generic handler first, then registers typed models for
 * those that need real data. The handlers share ownership of the script, and its mutex orders them
 * against the setters a test calls. A typed reply is built under two separate locks: the model
 * fills the message, then the next scripted result is put on it. Lists of rows and indexes travel
 * as pairs of start and exclusive end, opened by ValuesOfPairs and closed again by AddAsPairs.
 */
#include "TestInstrument/SoundLibraryServiceHandlers.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <stdexcept>

namespace TestInstrument
{

namespace
{
using namespace VelkProtocolMessage;

// The scripted result of the method's next reply, RESULT_OK when none is left.
int TakeResult(SoundLibraryService::Script& script, const std::string& method)
{
    // The mutex is not recursive, so a caller must have let it go before coming here.
    std::lock_guard<std::mutex> lock(script.mutex);
    auto found = script.results.find(method);
    if(found == script.results.end() || found->second.empty())
        return RESULT_OK;
    const int result = found->second.front();
    // An emptied queue stays in the map and reads the same as a method that was never scripted.
    found->second.pop_front();
    return result;
}

// Registers a typed handler around `fill`, which runs with the script locked and so must not lock
// it again or call TakeResult.
template <class Request, class Response, class Fill>
void Answer(Instrument& instrument, const std::shared_ptr<SoundLibraryService::Script>& script,
            const std::string& method, Fill fill)
{
    instrument.SetTypedHandler<Request, Response>("SoundLibraryService", method,
                                                  [script, method, fill](const Request& request)
                                                  {
                                                      Response response;
                                                      {
                                                          // The inner scope ends this lock before TakeResult
                                                          // takes the same mutex; holding it across both would
                                                          // deadlock.
                                                          std::lock_guard<std::mutex> lock(script->mutex);
                                                          fill(*script, request, response);
                                                      }
                                                      // The result comes after the fill because a fill may
                                                      // assign the whole response, as the one for the
                                                      // collections does, and would wipe a result set
                                                      // earlier.
                                                      response.set_result((QueryResult) TakeResult(*script, method));
                                                      return response;
                                                  });
}

template <class Field>
std::vector<int64_t> ValuesOf(const Field& field)
{
    return ValuesOfPairs(std::vector<int64_t>(field.begin(), field.end()));
}

// Appends values as pairs, merging runs of consecutive values.
template <class Field>
void AddAsPairs(const std::vector<int64_t>& values, Field* field)
{
    // Works on a sorted copy without duplicates, so the order of the values is not kept: 7, 3, 4,
    // 4 becomes 3, 4, 7 and is written as the pairs 3, 5 and 7, 8.
    std::vector<int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for(size_t i = 0; i < sorted.size();)
    {
        size_t j = i + 1;
        while(j < sorted.size() && sorted[j] == sorted[j - 1] + 1)
            ++j;
        field->Add(sorted[i]);
        // The end is exclusive, one past the last value of the run.
        field->Add(sorted[j - 1] + 1);
        i = j;
    }
}
} // namespace

// The pairs 3, 5, 7, 8 give 3, 4, 7. The list stops at a million values, so a huge range in a
// request cannot exhaust memory; what lies beyond is left out without an error.
std::vector<int64_t> ValuesOfPairs(const std::vector<int64_t>& pairs)
{
    std::vector<int64_t> values;
    for(size_t i = 0; i + 1 < pairs.size(); i += 2)
        for(int64_t v = pairs[i]; v < pairs[i + 1] && values.size() < 1000000; ++v)
            values.push_back(v);
    return values;
}

SoundLibraryService::SoundLibraryService(Instrument& instrument) : script(std::make_shared<Script>())
{
    // The service is looked up in the file that declares CreateViewRequest, so both must stay in
    // the same schema file.
    const google::protobuf::ServiceDescriptor* const service =
        CreateViewRequest::descriptor()->file()->FindServiceByName("SoundLibraryService");
    if(service == nullptr)
        throw std::logic_error("SoundLibraryService is not in its schema");
    // Methods without a model of their own answer an empty reply with the scripted result.
    for(int i = 0; i < service->method_count(); ++i)
    {
        const google::protobuf::MethodDescriptor* const method = service->method(i);
        // The prototypes belong to the generated factory and live as long as the program, so the
        // handler may keep plain pointers to them.
        const google::protobuf::Message* const responseType =
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(method->output_type());
        const google::protobuf::Message* const requestType =
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(method->input_type());
        const std::string name = method->name();
        // Captures a copy of the shared pointer and not `this`, so the handler still works after
        // this object is destroyed.
        instrument.SetHandler("SoundLibraryService", name,
                              [script = script, name, requestType, responseType](const std::string& bytes)
                              {
                                  std::unique_ptr<google::protobuf::Message> request(requestType->New());
                                  if(!request->ParseFromString(bytes))
                                      return Instrument::Reply::Error(rpcz::rpc_response_header::INVALID_MESSAGE);
                                  std::unique_ptr<google::protobuf::Message> response(responseType->New());
                                  const google::protobuf::FieldDescriptor* const field =
                                      response->GetDescriptor()->FindFieldByName("result");
                                  // A response type without a `result` field goes out empty, and
                                  // its scripted results are not used up.
                                  if(field != nullptr)
                                      response->GetReflection()->SetEnumValue(response.get(), field,
                                                                              TakeResult(*script, name));
                                  return Instrument::Reply::Ok(*response);
                              });
    }

    // The typed models are registered after the loop, since the handler set last for a method is
    // the one that stays.
    Answer<GetAllSampleCollectionInfoRequest, GetAllSampleCollectionInfoResponse>(
        instrument, script, "GetAllSampleCollectionInfo",
        [](Script& s, const GetAllSampleCollectionInfoRequest&, GetAllSampleCollectionInfoResponse& response)
        { response = s.collections; });
    // The id is used up even when the scripted result is an error, because the fill runs before
    // the result is taken.
    Answer<CreateViewRequest, CreateViewResponse>(instrument, script, "CreateView",
                                                  [](Script& s, const CreateViewRequest&, CreateViewResponse& response)
                                                  { response.set_view_id(s.nextViewId++); });
    Answer<CountResultsRequest, CountResultsResponse>(
        instrument, script, "CountResults",
        [](Script& s, const CountResultsRequest&, CountResultsResponse& response)
        { response.set_count((int64_t) s.viewRows.size()); });
    Answer<ReadRecordsRequest, ReadRecordsResponse>(
        instrument, script, "ReadRecords",
        [](Script& s, const ReadRecordsRequest& request, ReadRecordsResponse& response)
        {
            // Reads are cut to the rows there are: offset 2 with limit 3 on a view of four rows
            // gives the rows at 2 and 3.
            for(int64_t i = std::max<int64_t>(request.offset(), 0);
                i < (int64_t) s.viewRows.size() && i < request.offset() + request.limit(); ++i)
                response.add_record()->set_id(s.viewRows[(size_t) i]);
        });
    Answer<GetIndexOfRowIDRequest, GetIndexOfRowIDResponse>(
        instrument, script, "GetIndexOfRowID",
        [](Script& s, const GetIndexOfRowIDRequest& request, GetIndexOfRowIDResponse& response)
        {
            std::vector<int64_t> indexes;
            for(int64_t row : ValuesOf(request.row_id()))
            {
                // A row that is not in the view is skipped; one that occurs twice is reported at
                // its first position.
                const auto found = std::find(s.viewRows.begin(), s.viewRows.end(), row);
                if(found != s.viewRows.end())
                    indexes.push_back(found - s.viewRows.begin());
            }
            AddAsPairs(indexes, response.mutable_index());
        });
    Answer<GetRowIDOfIndexRequest, GetRowIDOfIndexResponse>(
        instrument, script, "GetRowIDOfIndex",
        [](Script& s, const GetRowIDOfIndexRequest& request, GetRowIDOfIndexResponse& response)
        {
            std::vector<int64_t> rows;
            // Indexes outside the view are skipped. The rows go back as sorted pairs, so their
            // view order is lost here.
            for(int64_t index : ValuesOf(request.index()))
                if(index >= 0 && index < (int64_t) s.viewRows.size())
                    rows.push_back(s.viewRows[(size_t) index]);
            AddAsPairs(rows, response.mutable_row_id());
        });
    Answer<GetRowIDVectorOfIndexRequest, GetRowIDVectorOfIndexResponse>(
        instrument, script, "GetRowIDVectorOfIndex",
        [](Script& s, const GetRowIDVectorOfIndexRequest& request, GetRowIDVectorOfIndexResponse& response)
        {
            // Here the rows go out one by one in the order of the indexes, which the pair form
            // cannot express.
            for(int64_t index : ValuesOf(request.index()))
                if(index >= 0 && index < (int64_t) s.viewRows.size())
                    response.add_row_id(s.viewRows[(size_t) index]);
        });
    Answer<ImportFromBufferRequest, ImportFromBufferResponse>(
        instrument, script, "ImportFromBuffer",
        [](Script& s, const ImportFromBufferRequest& request, ImportFromBufferResponse& response)
        {
            for(int i = 0; i < request.buffer_size(); ++i)
            {
                ImportedRecord* const record = response.add_imported_record();
                const int64_t row = s.nextImportedRow++;
                std::string uuid(16, '\0');
                // Only the last byte differs, the low eight bits of the row: row 5 and row 261
                // give the same uuid.
                uuid[15] = (char) row;
                record->set_uuid(uuid);
                record->set_row_id(row);
                record->set_name(request.buffer(i));
            }
            response.set_num_records_imported(request.buffer_size());
        });
    Answer<ExportToBufferRequest, ExportToBufferResponse>(
        instrument, script, "ExportToBuffer",
        [](Script&, const ExportToBufferRequest& request, ExportToBufferResponse& response)
        {
            // The script is not consulted, so rows outside the view are exported as well.
            for(int64_t row : request.row_id())
                response.add_buffer("sound " + std::to_string(row));
        });
}

void SoundLibraryService::SetCollections(const GetAllSampleCollectionInfoResponse& collections)
{
    std::lock_guard<std::mutex> lock(script->mutex);
    script->collections = collections;
}

// A row's position in the vector is its index in the view. Nothing is published, so a test that
// wants clients to hear of the change calls Publish itself.
void SoundLibraryService::SetViewRows(const std::vector<int64_t>& rows)
{
    std::lock_guard<std::mutex> lock(script->mutex);
    script->viewRows = rows;
}

void SoundLibraryService::ScriptResults(const std::string& method, const std::vector<int>& results)
{
    std::lock_guard<std::mutex> lock(script->mutex);
    // Replaces results not yet taken instead of adding to them; an empty list brings the method
    // back to RESULT_OK.
    script->results[method].assign(results.begin(), results.end());
}

// Takes the message by value in order to write the object id into it; an id the caller had set is
// overwritten.
void SoundLibraryService::Publish(Instrument& instrument, int64_t objectId, ServerPublishMessage message)
{
    message.set_object_id(objectId);
    instrument.Publish(message);
}

} // namespace TestInstrument
