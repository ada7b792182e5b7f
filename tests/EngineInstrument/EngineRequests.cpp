// The engine instrument's answers: every request it serves, with the engine operation that answers it, in one
// place. Where no description of the instrument's side exists, a request is answered by the engine operation it
// names (SetValue by Object::SetValue, WriteToBuffer by Object::WriteToBuffer, ImportFile by
// SoundLibrary::ImportFile, ...). Failures, in every service:
//   an object, descriptor, undo manager or view that does not exist  RESULT_NO_OBJECT
//   a malformed argument (a UUID that is not 16 bytes, a negative offset, a row id that names no row)
//     RESULT_WRONG_PARAMETER
//   a view's search condition that the view could not run (SoundDatabaseView::SearchConditionRefusal, printed on
//     standard error)  RESULT_WRONG_PARAMETER
//   an engine operation that reports failure (or a save the database refuses)  RESULT_GENERIC_FAILURE (a buffer that
//   does not read: RESULT_FILE_CONTENT_ERROR; a defaults file that cannot be written: RESULT_FILE_IO_ERROR)
//   a handler that fails (an error of the database layer, memory)  RESULT_GENERIC_FAILURE, its cause printed on
//     standard error; the engine goes on serving
//   a view's request once the engine is stopping (a query under way is stopped)  RESULT_GENERIC_FAILURE, said on
//     standard error
#include "EngineInstrument/EngineInstrument.h"

#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"
#include "Database/DatabaseObject.h"
#include "Database/SoundDatabaseView.h"
#include "Database/SoundLibrary.h"
#include "Object/Context.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/ServerParameterDescriptor.h"
#include "Util/ProtobufUtil.h"
#include "Util/UuidUtil.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <climits>
#include <iostream>

namespace EngineInstrument
{
using namespace VelkProtocolMessage;
using Orvane::Object;
using Orvane::ParameterValue;
using Rows = Orvane::SparseSet<int64_t>;

namespace
{
// Only OBJECT_CHANGED_BY_USER_ACTION becomes a user edit. Any other value of the field, also one
// the client left at its default, counts as an internal change.
Object::ChangeType ChangeTypeOf(ObjectChangeType type)
{
    return type == OBJECT_CHANGED_BY_USER_ACTION ? Object::UserEdit : Object::Internal;
}

// Gives the caller a value of its own, so a handler may change it (ClipValue does) while the
// request stays as it was. ToMessageValue is the way back into a response.
ParameterValue ValueOf(const Value& message)
{
    ParameterValue value;
    value.FromMessageValue(message);
    return value;
}

// Looks the id up in the process-wide descriptor map, not in the tree, and gives null for an
// unknown id, which each caller checks. Messages carry ids signed and the map takes them unsigned:
// the cast turns -1 into 18446744073709551615, which is then looked up like any other id.
const Orvane::ParameterDescriptor* FindDescriptor(int64_t id)
{
    return Orvane::ParameterDescriptorMap::GetInstance()->FindObject((uint64_t) id);
}

// Answers a descriptor request: RESULT_NO_OBJECT for an unknown id, else what `answer` fills in.
template <class Response, class Answer>
Response WithDescriptor(int64_t id, Answer answer)
{
    // `Response` has to be named by the caller, as no argument shows it; the type of `answer` is
    // deduced. `answer` is called before this returns, so the callers' lambdas may capture their
    // request by reference.
    Response response;
    const Orvane::ParameterDescriptor* descriptor = FindDescriptor(id);
    if(descriptor == nullptr)
    {
        response.set_result(RESULT_NO_OBJECT);
        return response;
    }
    // Set before `answer` runs, so that `answer` can replace it: GetValidValues puts
    // RESULT_NOT_IMPLEMENTED in its place. Set afterwards, it would wipe out such a result.
    response.set_result(RESULT_OK);
    answer(*descriptor, response);
    return response;
}

// Reads a set of rows in the encoding that ProtobufUtil::CopySparseSet writes into the responses.
// The field is not a plain list of ids, so it must not be walked entry by entry; a request that
// does send plain ids, such as ExportToBuffer, does not come through here.
Rows RowsOf(const google::protobuf::RepeatedField<int64_t>& pairs)
{
    Rows rows;
    Orvane::ProtobufUtil::ReadSparseSet(pairs, rows);
    return rows;
}

// Appends one message per imported record, in the order of the result, to a response's own list.
// The three import requests share it, so a field added to ImportedRecord needs to be filled only
// here.
void CopyImportedRecords(const Orvane::SoundLibraryBase::ImportResult& result,
                         google::protobuf::RepeatedPtrField<ImportedRecord>* records)
{
    for(const auto& each : result.imported_records)
    {
        // The new message belongs to the response's list; the pointer is only borrowed to fill it
        // in.
        ImportedRecord* record = records->Add();
        // The UUID goes out as raw bytes, the form in which clients send one back (ReadRecord
        // reads it with UuidUtil::CopyFromBytes), not as text.
        std::string bytes;
        Orvane::UuidUtil::CopyToBytes(each.uuid, bytes);
        record->set_uuid(bytes);
        record->set_row_id(each.row_id);
        // Files and differences are copied in the order the library gave them, so an index into
        // one list keeps the meaning it has beside the other.
        for(const std::string& file : each.file)
            record->add_file(file);
        for(const bool difference : each.file_difference)
            record->add_file_difference(difference);
        record->set_has_variation(each.has_variation);
        record->set_is_updated(each.is_updated);
        record->set_already_existed(each.already_existed);
        record->set_name(each.name);
    }
}

// The import's options as the request gives them, run with the engine's context (its registry takes the banks).
template <class Request>
Orvane::SoundLibraryBase::ImportOption ImportOptionOf(const Request& request, Orvane::Context* context)
{
    // A template because the file and the folder request are separate message types with the same
    // field names. ImportFromBuffer has no path to pass on and fills its option itself. The path
    // is parsed inside the handler's call, so a path Poco rejects by raising is answered as a
    // failure by Answered.
    Orvane::SoundLibraryBase::ImportOption option;
    // Borrowed, not owned: the context must live until the import returns. The handlers pass the
    // one EngineInstrument keeps for its whole life.
    option.context = context;
    option.path = Poco::Path(request.path());
    option.make_unique = request.make_unique();
    option.sound_list_name_to_create = request.sound_list_name_to_create();
    option.dry_run = request.dry_run();
    option.ignore_rating = request.ignore_rating();
    return option;
}

// What a Poco exception returns from what() is only the name of its kind; displayText adds the
// message. A Poco::FileNotFoundException made with "a.db" gives "File not found" from the first
// and "File not found: a.db" from the second. The pointer form of dynamic_cast gives null for
// other exceptions, which then answer with what().
std::string ErrorText(const std::exception& error)
{
    if(const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
        return poco->displayText();
    return error.what();
}

// For operations that report no more than success or failure. Handlers that can tell a missing
// object, a wrong argument or a file error apart set that result themselves.
QueryResult ResultOf(bool succeeded)
{
    return succeeded ? RESULT_OK : RESULT_GENERIC_FAILURE;
}

// An import that committed while some of its files wait for the next set-up answers with a file error beside its
// counts; one that changed nothing, with a failure.
QueryResult ImportResultOf(bool committed, const Orvane::SoundLibraryBase::ImportResult& result)
{
    // Three outcomes: committed with no file waiting gives RESULT_OK; committed with, say, two
    // files waiting gives RESULT_FILE_IO_ERROR; not committed gives RESULT_GENERIC_FAILURE,
    // whatever files_waiting holds. A client that gets the file error must therefore still take
    // the counts and records as imported.
    return committed && !result.files_waiting.empty() ? RESULT_FILE_IO_ERROR : ResultOf(committed);
}
} // namespace

namespace
{
/** Answers with what the handler answers; a handler that fails (a statement the database refuses, a lost connection,
    memory) answers the request as a failure and says why, and the engine goes on serving: a response without a
    result field is answered with an error reply holding the cause. */
template <class Request, class Response>
TestInstrument::Instrument::Reply Answered(const std::string& method, const Request& request,
                                           const std::function<Response(const Request&)>& handler)
{
    // Declared outside the try because it is needed after the catch blocks, for the printed line
    // and for the error reply.
    std::string cause;
    try
    {
        // The handler runs and the reply is built inside the try, so an exception from either is
        // answered below instead of leaving through the instrument's worker.
        return TestInstrument::Instrument::Reply::Ok(handler(request));
    }
    catch(const std::exception& error)
    {
        // Poco's exceptions derive from std::exception, so the database layer's errors come
        // through here too, and ErrorText tells them apart.
        cause = ErrorText(error);
    }
    catch(...)
    {
        // Reached by a thrown object that is not a std::exception, which offers no text to print.
        cause = "an unknown error";
    }
    // The line is put together first and inserted once, as several workers may be printing at the
    // same time and separate insertions would mix more easily.
    std::cerr << "The request " + method + " was answered as a failure: " + cause + "\n";
    // Decided at compile time for each response type. The branch not taken is discarded, which it
    // has to be: for a response without a result field the call of set_result would not compile.
    if constexpr(requires(Response response) { response.set_result(RESULT_GENERIC_FAILURE); })
    {
        // A new message, so nothing the handler had filled in before it failed reaches the client.
        // The call itself is answered as Ok; the failure stands in the result field, where clients
        // look for it.
        Response response;
        response.set_result(RESULT_GENERIC_FAILURE);
        return TestInstrument::Instrument::Reply::Ok(response);
    }
    else
        return TestInstrument::Instrument::Reply::Error(rpcz::rpc_response_header::METHOD_NOT_IMPLEMENTED, cause);
}

// Turns a handler of typed messages into the form the instrument takes, bytes in and a Reply out.
// Serve, ServeFromLibrary and ServeView all build on it and differ only in the locks their
// `answer` takes. Parsing comes before `answer`, so it holds no lock.
template <class Request, class Response>
TestInstrument::Instrument::Handler
AnsweringHandler(const std::string& method, std::function<TestInstrument::Instrument::Reply(const Request&)> answer)
{
    // Both captures are copies or moved in, since the handler stays installed in the instrument
    // long after this call has returned and its arguments are gone.
    return [method, answer = std::move(answer)](const std::string& bytes)
    {
        // One message per call, so workers running the same handler at once share nothing here.
        Request request;
        // Bytes that are no message of this type end here with a protocol error; `answer` is not
        // called, so no lock is taken and no engine state is touched.
        if(!request.ParseFromString(bytes))
            return TestInstrument::Instrument::Reply::Error(rpcz::rpc_response_header::INVALID_MESSAGE);
        return answer(request);
    };
}
} // namespace

// The three Serve templates are declared in the header but defined only here, where the Install
// methods use them. A use in another source file would not find the definition to instantiate.
template <class Request, class Response>
void EngineInstrument::Serve(const std::string& service, const std::string& method,
                             std::function<Response(const Request&)> handler)
{
    instrument.SetHandler(service, method,
                          AnsweringHandler<Request, Response>(method,
                                                              [this, method, handler](const Request& request)
                                                              {
                                                                  // Held around the whole of Answered, so the handler
                                                                  // runs and the reply is built before another request
                                                                  // can change the tree. std::mutex is not recursive:
                                                                  // a handler served this way must not call Inspect or
                                                                  // take `mutex` in any other way, or its worker waits
                                                                  // for itself.
                                                                  std::lock_guard<std::mutex> lock(mutex);
                                                                  return Answered(method, request, handler);
                                                              }));
}

// A handler installed here may use `library` and `context`, which are set once, but must not touch
// `tree`, `views`, `nextViewId` or `stopping`: these are guarded by `mutex`, which nobody holds
// here. Several of these handlers may run at the same time, also for the same method.
template <class Request, class Response>
void EngineInstrument::ServeFromLibrary(const std::string& service, const std::string& method,
                                        std::function<Response(const Request&)> handler)
{
    instrument.SetHandler(service, method,
                          AnsweringHandler<Request, Response>(method, [method, handler](const Request& request)
                                                              { return Answered(method, request, handler); }));
}

// Two locks, one after the other and not nested: `mutex` is released before the view's own lock is
// asked for. Were `mutex` still held while waiting for a busy view, the requests for the tree
// would wait for that view's query as well.
template <class Request, class Response>
void EngineInstrument::ServeView(const std::string& service, const std::string& method,
                                 std::function<Response(const Request&, Orvane::SoundDatabaseViewBase&)> handler)
{
    instrument.SetHandler(
        service, method,
        AnsweringHandler<Request, Response>(
            method,
            [this, method, handler](const Request& request)
            {
                // Declared before the guard `use` further down and so destroyed after it: the
                // view's lock is released before this reference goes. If the view was deleted
                // meanwhile, this may be the last reference, and its mutex must not be destroyed
                // while it is locked.
                std::shared_ptr<ServedView> served;
                // A copy of `stopping`, which may be read only under `mutex`, for the check made
                // after the lock is released. If the stop comes after the copy was taken, the
                // handler still runs, on a view that has been told to stop.
                bool stopped = false;
                {
                    // The braces end this lock as soon as the view and the flag have been read.
                    // Both are read under one lock, so they belong to the same moment.
                    std::lock_guard<std::mutex> lock(mutex);
                    served = FindView(request.view_id());
                    stopped = stopping;
                }
                Response response;
                // An unknown view comes first: with no view the answer is RESULT_NO_OBJECT even
                // while the engine stops, and RESULT_GENERIC_FAILURE is kept for a view that
                // exists.
                if(served == nullptr || stopped)
                {
                    // Only the stop is printed. An unknown id is an ordinary answer, for instance
                    // when a view has been deleted shortly before.
                    if(served != nullptr)
                        std::cerr << "The request " + method + " was answered as a failure: the engine is stopping\n";
                    response.set_result(served == nullptr ? RESULT_NO_OBJECT : RESULT_GENERIC_FAILURE);
                    return TestInstrument::Instrument::Reply::Ok(response);
                }
                // Without `mutex`: a costly query holds up only the requests on this view.
                std::lock_guard<std::mutex> use(served->use);
                // The lambda supplies the view as the second argument, as Answered takes handlers
                // of a request alone. The template arguments are written out because a
                // std::function parameter cannot be deduced from a lambda. Capturing by reference
                // is enough here, since the call is over before `served` and `use` go.
                return Answered<Request, Response>(method, request, [&](const Request& asked)
                                                   { return handler(asked, *served->view); });
            }));
}

// Answers an object request: RESULT_NO_OBJECT when the path names no object of the tree, else what `answer` fills.
#define ON_OBJECT(Request, Response, method, body)                                                                     \
    Serve<Request, Response>("ObjectService", method,                                                                  \
                             [this](const Request& request)                                                            \
                             {                                                                                         \
                                 Response response;                                                                    \
                                 Object* object = FindObject(request.object_path());                                   \
                                 if(object == nullptr)                                                                 \
                                 {                                                                                     \
                                     response.set_result(RESULT_NO_OBJECT);                                            \
                                     return response;                                                                  \
                                 }                                                                                     \
                                 response.set_result(RESULT_OK);                                                       \
                                 body;                                                                                 \
                                 return response;                                                                      \
                             })

// In an ON_OBJECT body the names `request`, `response` and `object` (not null) are at hand, and a
// `return response;` ends the handler early. The body is a single macro argument: a comma is fine
// inside round brackets but would split the argument inside braces or angle brackets alone, as in
// `std::map<int, int>`.
void EngineInstrument::InstallObjectService()
{
    Serve<GetIDRequest, GetIDResponse>("ObjectService", "GetID",
                                       [this](const GetIDRequest& request)
                                       {
                                           GetIDResponse response;
                                           // The path goes straight to the tree here, where the
                                           // other object requests go through FindObject.
                                           Object* object = tree->FindObjectByPath(request.object_path());
                                           response.set_result(object != nullptr ? RESULT_OK : RESULT_NO_OBJECT);
                                           // Object ids are cast to the signed type of the message
                                           // field; an unknown path answers 0 beside
                                           // RESULT_NO_OBJECT.
                                           response.set_object_id(object != nullptr ? (int64_t) object->GetObjectID()
                                                                                    : 0);
                                           return response;
                                       });
    // Does without ON_OBJECT because Digest makes the whole response, its result included; only
    // the missing object has to be answered here.
    Serve<GetDigestRequest, GetDigestResponse>("ObjectService", "GetDigest",
                                               [this](const GetDigestRequest& request)
                                               {
                                                   Object* object = FindObject(request.object_path());
                                                   if(object != nullptr)
                                                       return Digest(*object);
                                                   GetDigestResponse response;
                                                   response.set_result(RESULT_NO_OBJECT);
                                                   return response;
                                               });
    Serve<GetMultipleDigestsRequest, GetMultipleDigestsResponse>("ObjectService", "GetMultipleDigests",
                                                                 [this](const GetMultipleDigestsRequest& request)
                                                                 {
                                                                     GetMultipleDigestsResponse response;
                                                                     // Stays RESULT_OK even if a path names no object: a
                                                                     // missing object is reported in its own entry and
                                                                     // does not spoil the others.
                                                                     response.set_result(RESULT_OK);
                                                                     for(const ObjectPath& path : request.object_path())
                                                                     {
                                                                         Object* object = FindObject(path);
                                                                         // The entry is added before it is known whether the
                                                                         // object exists, so digest i always answers path i.
                                                                         // With three paths of which the second is unknown,
                                                                         // the client gets three digests, the second holding
                                                                         // only RESULT_NO_OBJECT.
                                                                         GetDigestResponse* digest =
                                                                             response.add_digest();
                                                                         if(object != nullptr)
                                                                             *digest = Digest(*object);
                                                                         else
                                                                             digest->set_result(RESULT_NO_OBJECT);
                                                                     }
                                                                     return response;
                                                                 });
    // Walks the object and all below it breadth first, without recursion. `pending` is queue and
    // record in one: `next` moves along it while children are appended, and the loop ends when it
    // catches up. For an object with children A and B, and C below A, the digests come in the
    // order object, A, B, C. It relies on the objects forming a tree, since an object below itself
    // would keep the loop going.
    ON_OBJECT(GetDeepDigestRequest, GetDeepDigestResponse, "GetDeepDigest", {
        std::vector<Object*> pending = {object};
        for(size_t next = 0; next < pending.size(); ++next)
        {
            *response.add_digest() = Digest(*pending[next]);
            // `pending[next]` is looked up afresh each time because push_back may move the
            // vector's storage; a reference or iterator kept across the loop could be left
            // dangling.
            for(int i = 0; i < pending[next]->GetNumChildObjects(); ++i)
                pending.push_back(pending[next]->GetMutableChildObject(i));
        }
    });

    // Values: the engine's value pipeline clips, checks, records the undo step and announces the change.
    ON_OBJECT(SetValueRequest, SetValueResponse, "SetValue",
              object->SetValue(ValueOf(request.value()), ChangeTypeOf(request.change_type())));
    // RESULT_OK says here, as for SetValue and SuggestValue, that the object was found and asked.
    // The value it ended up with may differ from the one wanted and is to be read with GetValue.
    ON_OBJECT(
        SetValueByRelativeStepsRequest, SetValueByRelativeStepsResponse, "SetValueByRelativeSteps",
        object->SetValueByRelativeSteps(request.step(), request.coarse_change(), ChangeTypeOf(request.change_type())));
    // Carries no change type, unlike the two requests above, so there is none to hand on.
    ON_OBJECT(SuggestValueRequest, SuggestValueResponse, "SuggestValue",
              object->SuggestValue(ValueOf(request.value())));
    // Written straight into the response's own value message, which mutable_value creates.
    ON_OBJECT(GetValueRequest, GetValueResponse, "GetValue",
              object->GetValue().ToMessageValue(response.mutable_value()));

    // Storage.
    ON_OBJECT(SetObjectInfoRequest, SetObjectInfoResponse, "SetObjectInfo",
              object->SetObjectInfo(request.object_info()));
    // Writes into a local string first, so that a failed write leaves the response's buffer unset
    // instead of half filled.
    ON_OBJECT(WriteToBufferRequest, WriteToBufferResponse, "WriteToBuffer", {
        std::string buffer;
        if(object->WriteToBuffer(&buffer))
            response.set_buffer(buffer);
        else
            response.set_result(RESULT_GENERIC_FAILURE);
    });
    // The flag only chooses between the two engine calls; both take the same bytes and report the
    // same way. On success the RESULT_OK set by ON_OBJECT stands.
    ON_OBJECT(ReadFromBufferRequest, ReadFromBufferResponse, "ReadFromBuffer", {
        const bool read = request.should_be_undoable() ? object->UndoableReadFromBuffer(request.buffer())
                                                       : object->ReadFromBuffer(request.buffer());
        if(!read)
            response.set_result(RESULT_FILE_CONTENT_ERROR);
    });
    // Having no defaults is an answer, not a failure: the result is RESULT_OK and the field false.
    ON_OBJECT(HasDefaultSettingsRequest, HasDefaultSettingsResponse, "HasDefaultSettings",
              response.set_has_default_settings(object->HasDefaultSettings()));
    // Replaces the RESULT_OK that ON_OBJECT has set, in both outcomes.
    ON_OBJECT(WriteAsDefaultsRequest, WriteAsDefaultsResponse, "WriteAsDefaults",
              response.set_result(object->WriteAsDefaults() ? RESULT_OK : RESULT_FILE_IO_ERROR));
    // The engine call's return value goes into had_default_settings, not into the result: a recall
    // that returns false is still answered with RESULT_OK, so a client has to look at the field.
    ON_OBJECT(RecallDefaultSettingsRequest, RecallDefaultSettingsResponse, "RecallDefaultSettings",
              response.set_had_default_settings(request.should_be_undoable() ? object->UndoableRecallDefaultSettings()
                                                                             : object->RecallDefaultSettings()));

    // The sound database.
    ON_OBJECT(WriteToDatabaseRequest, WriteToDatabaseResponse, "WriteToDatabase", {
        Poco::UUID uuid;
        if(!request.new_uuid().empty() && !Orvane::UuidUtil::CopyFromBytes(request.new_uuid(), uuid))
        {
            // Reached only if a UUID was sent and could not be read. An empty new_uuid skips the
            // conversion and leaves `uuid` null, which stands for no UUID given. The return leaves
            // the handler before anything is written.
            response.set_result(RESULT_WRONG_PARAMETER);
            return response;
        }
        try
        {
            // A row id names the row written over, or is 0 for a new row: a row under an id of the client's choice
            // could leave the table unable to give new ids.
            if(!Orvane::DatabaseObjectSupport::IsRowToWrite(request.database_row_id()))
            {
                // Refused before WriteToDatabase is called, so no row is touched. The check stands
                // inside the try so that an exception it raises is answered below as well.
                response.set_result(RESULT_WRONG_PARAMETER);
                return response;
            }
            // A null pointer tells the object that the client chose no UUID. Otherwise the pointer
            // is to the local variable, which lives longer than the call.
            const int64_t row = object->WriteToDatabase(request.database_row_id(), uuid.isNull() ? nullptr : &uuid);
            // Row 0 stands for failure: a write returning 17 answers RESULT_OK with row id 17, one
            // returning 0 answers RESULT_GENERIC_FAILURE with row id 0. For a new row this is
            // where the client learns its id.
            response.set_result(ResultOf(row != 0));
            response.set_database_row_id(row);
        }
        catch(const std::exception& error)
        {
            // The database refused the write (full, busy, damaged): the run is undone and the client told.
            std::cerr << "The object was not saved to the sound library: " + ErrorText(error) + "\n";
            // Answered would give the same result for an exception; catching it here lets the
            // printed line say that it was a save that failed. Anything thrown that is not a
            // std::exception still goes on to Answered.
            response.set_result(RESULT_GENERIC_FAILURE);
        }
    });
    // The object info is added only after a successful copy, and only if the object has one. A
    // client may thus get RESULT_OK with object_info unset and should test for its presence.
    ON_OBJECT(CopyFromDatabaseRequest, CopyFromDatabaseResponse, "CopyFromDatabase", {
        if(!object->CopyFromDatabase(request.database_row_id(), ChangeTypeOf(request.change_type())))
            response.set_result(RESULT_GENERIC_FAILURE);
        else if(const ObjectInfo* info = object->GetObjectInfo())
            *response.mutable_object_info() = *info;
    });
}

#undef ON_OBJECT

// These handlers capture nothing, as descriptors come from the process-wide map and not from the
// tree. They are still installed with Serve, so the pointer FindDescriptor returns is used and
// dropped while `mutex` is held, and no tree request runs in between.
void EngineInstrument::InstallDescriptorService()
{
    Serve<GetParameterDescriptorDigestRequest, GetParameterDescriptorDigestResponse>(
        "ParameterDescriptorService", "GetDigest",
        [](const GetParameterDescriptorDigestRequest& request)
        {
            // DescriptorDigest makes the whole response, as Digest does for objects, so
            // WithDescriptor is not used. It is a static member, which is why the lambda needs no
            // `this`.
            const Orvane::ParameterDescriptor* descriptor = FindDescriptor(request.value_descriptor_id());
            if(descriptor != nullptr)
                return DescriptorDigest(*descriptor);
            GetParameterDescriptorDigestResponse response;
            response.set_result(RESULT_NO_OBJECT);
            return response;
        });
    Serve<GetParameterDescriptorMultipleDigestsRequest, GetParameterDescriptorMultipleDigestsResponse>(
        "ParameterDescriptorService", "GetMultipleDigests",
        [](const GetParameterDescriptorMultipleDigestsRequest& request)
        {
            GetParameterDescriptorMultipleDigestsResponse response;
            // As with the objects' GetMultipleDigests, the overall result stays RESULT_OK and each
            // entry carries its own.
            response.set_result(RESULT_OK);
            for(const int64_t id : request.value_descriptor_id())
            {
                const Orvane::ParameterDescriptor* descriptor = FindDescriptor(id);
                // Added before the check, so the digests stay in step with the ids of the request.
                GetParameterDescriptorDigestResponse* digest = response.add_digest();
                if(descriptor != nullptr)
                    *digest = DescriptorDigest(*descriptor);
                else
                    digest->set_result(RESULT_NO_OBJECT);
            }
            return response;
        });
    // A value that is not valid is a regular answer: RESULT_OK with is_valid false.
    // RESULT_NO_OBJECT speaks of the descriptor, not of the value.
    Serve<IsValidValueRequest, IsValidValueResponse>(
        "ParameterDescriptorService", "IsValidValue",
        [](const IsValidValueRequest& request)
        {
            return WithDescriptor<IsValidValueResponse>(
                request.value_descriptor_id(), [&](const Orvane::ParameterDescriptor& descriptor, auto& response)
                { response.set_is_valid(descriptor.IsValidValue(ValueOf(request.value()))); });
        });
    Serve<GetValidValuesRequest, GetValidValuesResponse>(
        "ParameterDescriptorService", "GetValidValues",
        [](const GetValidValuesRequest& request)
        {
            return WithDescriptor<GetValidValuesResponse>(
                request.value_descriptor_id(),
                [&](const Orvane::ParameterDescriptor& descriptor, auto& response)
                {
                    std::vector<ParameterValue> values;
                    // A descriptor that returns false here cannot list its values, which replaces
                    // the RESULT_OK set by WithDescriptor. The loop below still runs and adds
                    // whatever the vector holds, nothing if the descriptor left it empty.
                    if(!descriptor.GetValidValues(values))
                        response.set_result(RESULT_NOT_IMPLEMENTED);
                    for(const ParameterValue& value : values)
                        value.ToMessageValue(response.add_valid_value());
                });
        });
    Serve<ClipValueRequest, ClipValueResponse>(
        "ParameterDescriptorService", "ClipValue",
        [](const ClipValueRequest& request)
        {
            return WithDescriptor<ClipValueResponse>(request.value_descriptor_id(),
                                                     [&](const Orvane::ParameterDescriptor& descriptor, auto& response)
                                                     {
                                                         // ClipValue works in place, so it gets a copy of the
                                                         // request's value, and that copy is what goes back
                                                         // to the client, changed or not.
                                                         ParameterValue value = ValueOf(request.value());
                                                         descriptor.ClipValue(value);
                                                         value.ToMessageValue(response.mutable_value());
                                                     });
        });
    Serve<ConvertValueToTextRequest, ConvertValueToTextResponse>(
        "ParameterDescriptorService", "ConvertValueToText",
        [](const ConvertValueToTextRequest& request)
        {
            return WithDescriptor<ConvertValueToTextResponse>(
                request.value_descriptor_id(), [&](const Orvane::ParameterDescriptor& descriptor, auto& response)
                { response.set_text(descriptor.ConvertValueToText(ValueOf(request.value()))); });
        });
    // The descriptor's return value is the only outcome there is: RESULT_OK says that the
    // descriptor exists and was asked, not that the text was a good one.
    Serve<ConvertTextToValueRequest, ConvertTextToValueResponse>(
        "ParameterDescriptorService", "ConvertTextToValue",
        [](const ConvertTextToValueRequest& request)
        {
            return WithDescriptor<ConvertTextToValueResponse>(
                request.value_descriptor_id(), [&](const Orvane::ParameterDescriptor& descriptor, auto& response)
                { descriptor.ConvertTextToValue(request.text()).ToMessageValue(response.mutable_value()); });
        });
    // The value travels in the request, so this asks about any value the client names and not
    // about the current value of an object.
    Serve<GetValueGroupRequest, GetValueGroupResponse>(
        "ParameterDescriptorService", "GetValueGroup",
        [](const GetValueGroupRequest& request)
        {
            return WithDescriptor<GetValueGroupResponse>(
                request.value_descriptor_id(), [&](const Orvane::ParameterDescriptor& descriptor, auto& response)
                { response.set_value_group(descriptor.GetValueGroupForParameterValue(ValueOf(request.value()))); });
        });
    // This request and ConvertValueFromStorage use the same Value message in both directions.
    // Nothing in the message says whether it holds the stored form or the other, so the client has
    // to keep track of that itself.
    Serve<ConvertValueToStorageRequest, ConvertValueToStorageResponse>(
        "ParameterDescriptorService", "ConvertValueToStorage",
        [](const ConvertValueToStorageRequest& request)
        {
            return WithDescriptor<ConvertValueToStorageResponse>(
                request.value_descriptor_id(),
                [&](const Orvane::ParameterDescriptor& descriptor, auto& response) {
                    descriptor.ConvertValueToStorage(ValueOf(request.value())).ToMessageValue(response.mutable_value());
                });
        });
    Serve<ConvertValueFromStorageRequest, ConvertValueFromStorageResponse>(
        "ParameterDescriptorService", "ConvertValueFromStorage",
        [](const ConvertValueFromStorageRequest& request)
        {
            return WithDescriptor<ConvertValueFromStorageResponse>(
                request.value_descriptor_id(),
                [&](const Orvane::ParameterDescriptor& descriptor, auto& response) {
                    descriptor.ConvertValueFromStorage(ValueOf(request.value()))
                        .ToMessageValue(response.mutable_value());
                });
        });
}

// `onUndoManager` is a local, so every handler below captures it by value; a reference would
// dangle once this method returns. The copy carries `this`, through which it reaches the tree at
// the time of the request, under the `mutex` that Serve holds. `step` is run at once and may
// capture by reference.
void EngineInstrument::InstallUndoService()
{
    // Runs `step` on the undo manager of the id; RESULT_NO_OBJECT for another id.
    const auto onUndoManager = [this](int64_t id, const std::function<bool(Orvane::UndoManager&)>& step)
    { return id != kUndoManagerId ? RESULT_NO_OBJECT : ResultOf(step(tree->undoManager)); };

    Serve<GetStatusRequest, GetStatusResponse>(
        "UndoService", "GetStatus",
        [this, onUndoManager](const GetStatusRequest& request)
        {
            GetStatusResponse response;
            // The status is filled inside the step, so for an unknown id it stays unset beside
            // RESULT_NO_OBJECT. Reading it cannot report a failure, hence the step returns true.
            response.set_result(onUndoManager(request.undo_manager_id(),
                                              [&](Orvane::UndoManager& undo)
                                              {
                                                  UndoStatus* status = response.mutable_status();
                                                  status->set_can_undo(undo.CanUndo());
                                                  status->set_can_redo(undo.CanRedo());
                                                  status->set_undo_description(undo.GetUndoDescription());
                                                  status->set_redo_description(undo.GetRedoDescription());
                                                  status->set_is_dirty(undo.IsDirty());
                                                  return true;
                                              }));
            return response;
        });
    // What UndoManager::Undo returns decides the result: false is answered with
    // RESULT_GENERIC_FAILURE. A client can ask GetStatus for can_undo beforehand. Redo below works
    // the same way.
    Serve<UndoRequest, UndoResponse>("UndoService", "Undo",
                                     [onUndoManager](const UndoRequest& request)
                                     {
                                         UndoResponse response;
                                         response.set_result(onUndoManager(request.undo_manager_id(),
                                                                           [](Orvane::UndoManager& undo)
                                                                           { return undo.Undo(); }));
                                         return response;
                                     });
    Serve<RedoRequest, RedoResponse>("UndoService", "Redo",
                                     [onUndoManager](const RedoRequest& request)
                                     {
                                         RedoResponse response;
                                         response.set_result(onUndoManager(request.undo_manager_id(),
                                                                           [](Orvane::UndoManager& undo)
                                                                           { return undo.Redo(); }));
                                         return response;
                                     });
    // The step hands on no outcome of the engine call and returns true, so the only results are
    // RESULT_OK, RESULT_NO_OBJECT for another id, and the failure Answered gives if the call
    // raises.
    Serve<BeginNewTransactionRequest, BeginNewTransactionResponse>(
        "UndoService", "BeginNewTransaction",
        [onUndoManager](const BeginNewTransactionRequest& request)
        {
            BeginNewTransactionResponse response;
            response.set_result(onUndoManager(request.undo_manager_id(),
                                              [&](Orvane::UndoManager& undo)
                                              {
                                                  undo.BeginNewTransaction(request.action_name());
                                                  return true;
                                              }));
            return response;
        });
    // Like BeginNewTransaction, answers RESULT_OK whenever the id is the undo manager's.
    Serve<ClearUndoHistoryRequest, ClearUndoHistoryResponse>("UndoService", "ClearUndoHistory",
                                                             [onUndoManager](const ClearUndoHistoryRequest& request)
                                                             {
                                                                 ClearUndoHistoryResponse response;
                                                                 response.set_result(
                                                                     onUndoManager(request.undo_manager_id(),
                                                                                   [](Orvane::UndoManager& undo)
                                                                                   {
                                                                                       undo.ClearUndoHistory();
                                                                                       return true;
                                                                                   }));
                                                                 return response;
                                                             });
}

// What a handler touches decides how it is installed. Creating and deleting views change `views`
// and `nextViewId`, so they use Serve; requests on an existing view use ServeView; those needing
// only the library use ServeFromLibrary. A handler moved from one to another runs under other
// locks, so check each member it uses first.
void EngineInstrument::InstallSoundLibraryService()
{
    const std::string service = "SoundLibraryService";

    // Views: created by the library, kept here under ids of their own, deleted on request.
    Serve<CreateViewRequest, CreateViewResponse>(
        service, "CreateView",
        [this](const CreateViewRequest& request)
        {
            CreateViewResponse response;
            if(request.sound_list_object_id() != 0)
            {
                response.set_result(RESULT_NOT_IMPLEMENTED); // the served tree has no list views
                return response;
            }
            if(const std::string refusal =
                   Orvane::SoundDatabaseView::SearchConditionRefusal(request.search_condition());
               !refusal.empty())
            {
                // A view that could not run its query is not made.
                std::cerr << "The view's search condition is refused: " + refusal + ".\n";
                // Checked before the library is asked, so a refused request leaves no view behind
                // and uses up no id.
                response.set_result(RESULT_WRONG_PARAMETER);
                return response;
            }
            // The columns are copied one by one into a list of plain ints, the type CreateView
            // takes; their order is kept.
            google::protobuf::RepeatedField<int> columns;
            for(const int column : request.read_column())
                columns.Add(column);
            std::unique_ptr<Orvane::SoundDatabaseViewBase> view =
                library->CreateView(columns, request.sort_condition(), request.search_condition());
            if(!view)
            {
                // The library reports a view it could not make by a null pointer; nothing has been
                // registered by then.
                response.set_result(RESULT_GENERIC_FAILURE);
                return response;
            }
            // The id is drawn only once the view exists, so refused requests leave no gaps. The
            // first view gets kFirstViewId, 2199023255552 (2 to the 41st), the next 2199023255553.
            // That lies above kUndoManagerId, 1099511627776, so the two cannot be mixed up in what
            // is published.
            const int64_t id = nextViewId++;
            // From here on the map owns the view, through the ServedView. The client is asked for
            // now, while its request is being answered, and kept with the view, so that the view
            // can be released when that client is gone.
            views[id] = std::make_shared<ServedView>(*this, id, std::move(view), instrument.CurrentClient());
            response.set_result(RESULT_OK);
            response.set_view_id(id);
            return response;
        });
    Serve<DeleteViewRequest, DeleteViewResponse>(
        service, "DeleteView",
        [this](const DeleteViewRequest& request)
        {
            DeleteViewResponse response;
            // Read before the deletion, because DeleteView returns nothing and afterwards the id
            // would be missing in either case. DeleteView is called for an unknown id too.
            response.set_result(views.count(request.view_id()) != 0 ? RESULT_OK : RESULT_NO_OBJECT);
            DeleteView(request.view_id());
            return response;
        });

// Answers a view request: RESULT_NO_OBJECT for an unknown view id, else what `body` fills in.
#define ON_VIEW(Request, Response, method, body)                                                                       \
    ServeView<Request, Response>(service, method,                                                                      \
                                 []([[maybe_unused]] const Request& request, Orvane::SoundDatabaseViewBase& found)     \
                                 {                                                                                     \
                                     Response response;                                                                \
                                     Orvane::SoundDatabaseViewBase* view = &found;                                     \
                                     response.set_result(RESULT_OK);                                                   \
                                     body;                                                                             \
                                     return response;                                                                  \
                                 })

    // The three setters share a pattern: assign the view's public field, then call the matching
    // Changed method. That method takes no argument, so it must come after the assignment to see
    // the new value. Clear makes the new columns replace the old ones instead of adding to them.
    // ON_VIEW lambdas capture nothing, so a body can use only the request and the view.
    ON_VIEW(SetReadColumnsRequest, SetReadColumnsResponse, "SetReadColumns", {
        view->readColumns.Clear();
        for(const int column : request.read_column())
            view->readColumns.Add(column);
        view->ReadColumnsChanged();
    });
    // The condition is handed over as the client wrote it, and SortConditionChanged tells the view
    // of it.
    ON_VIEW(SetSortConditionRequest, SetSortConditionResponse, "SetSortCondition", {
        view->sortCondition = request.sort_condition();
        view->SortConditionChanged();
    });
    ON_VIEW(SetSearchConditionRequest, SetSearchConditionResponse, "SetSearchCondition", {
        // A condition the view could not run is refused; the view keeps the one it has.
        if(const std::string refusal = Orvane::SoundDatabaseView::SearchConditionRefusal(request.search_condition());
           !refusal.empty())
        {
            // The return below leaves the handler before searchCondition is assigned, which is how
            // the view keeps its old condition; SearchConditionChanged is not called either. The
            // check is the one CreateView makes.
            std::cerr << "The view's search condition is refused: " + refusal + ".\n";
            response.set_result(RESULT_WRONG_PARAMETER);
            return response;
        }
        view->searchCondition = request.search_condition();
        view->SearchConditionChanged();
    });
    // Counts under the view's lock, so no setter can change the search condition halfway through.
    ON_VIEW(CountResultsRequest, CountResultsResponse, "CountResults", response.set_count(view->CountResults()));
    // The range is checked before the casts, which would otherwise turn a large number into
    // another one: 2147483647 passes, 2147483648 is refused. A limit of 0 passes and goes to the
    // view as it is. Note the order of the arguments: the view takes the limit first, then the
    // offset.
    ON_VIEW(ReadRecordsRequest, ReadRecordsResponse, "ReadRecords", {
        if(request.offset() < 0 || request.limit() < 0 || request.offset() > INT32_MAX || request.limit() > INT32_MAX)
            response.set_result(RESULT_WRONG_PARAMETER);
        else
            view->ReadRecords(*response.mutable_record(), (int) request.limit(), (int) request.offset());
    });
    // Question and answer are both sets, so the indexes do not line up with the rows asked for. A
    // client that needs the index of one particular row should ask for that row alone.
    ON_VIEW(GetIndexOfRowIDRequest, GetIndexOfRowIDResponse, "GetIndexOfRowID", {
        Orvane::SparseSet<int32_t> indexes;
        view->GetIndexOfRowID(RowsOf(request.row_id()), indexes);
        Orvane::ProtobufUtil::CopySparseSet(indexes, response.mutable_index());
    });
    // Answers with a set of rows, in the sparse encoding, so the order of the rows in the view is
    // lost. GetRowIDVectorOfIndex is the request that keeps it.
    ON_VIEW(GetRowIDOfIndexRequest, GetRowIDOfIndexResponse, "GetRowIDOfIndex", {
        Orvane::SparseSet<int32_t> indexes;
        Orvane::ProtobufUtil::ReadSparseSet(request.index(), indexes);
        Rows rows;
        view->GetRowIDOfIndex(indexes, rows);
        Orvane::ProtobufUtil::CopySparseSet(rows, response.mutable_row_id());
    });
    // The same view method as above, but the vector as second argument picks the overload that
    // fills a list. The rows go out as plain ids in the order the view gives them, not in the
    // sparse encoding.
    ON_VIEW(GetRowIDVectorOfIndexRequest, GetRowIDVectorOfIndexResponse, "GetRowIDVectorOfIndex", {
        Orvane::SparseSet<int32_t> indexes;
        Orvane::ProtobufUtil::ReadSparseSet(request.index(), indexes);
        std::vector<int64_t> rows;
        view->GetRowIDOfIndex(indexes, rows);
        for(const int64_t row : rows)
            response.add_row_id(row);
    });
#undef ON_VIEW

    // The library, which serves any thread: its requests do not wait for the engine's (a long import of one client
    // leaves the others answered).
    ServeFromLibrary<ImportFileRequest, ImportFileResponse>(
        service, "ImportFile",
        [this](const ImportFileRequest& request)
        {
            // The counts and records are copied whatever the outcome, as the file-error result
            // comes with an import that did commit.
            ImportFileResponse response;
            Orvane::SoundLibraryBase::ImportResult result;
            // Imports of several clients may run at once here, and all are given the same context.
            const bool committed = library->ImportFile(ImportOptionOf(request, context.get()), result);
            response.set_result(ImportResultOf(committed, result));
            response.set_num_records_imported(result.num_records_imported);
            response.set_num_records_updated(result.num_records_updated);
            response.set_num_object_infos_updated(result.num_object_infos_updated);
            response.set_num_pcm_bank_files_imported(result.num_pcm_bank_files_imported);
            CopyImportedRecords(result, response.mutable_imported_record());
            return response;
        });
    ServeFromLibrary<ImportFolderRequest, ImportFolderResponse>(
        service, "ImportFolder",
        [this](const ImportFolderRequest& request)
        {
            ImportFolderResponse response;
            Orvane::SoundLibraryBase::ImportResult result;
            // Takes the same options as ImportFile, with the path naming a folder.
            const bool committed = library->ImportFilesFromFolder(ImportOptionOf(request, context.get()), result);
            response.set_result(ImportResultOf(committed, result));
            response.set_num_files_imported(result.num_files_imported);
            response.set_num_records_imported(result.num_records_imported);
            response.set_num_records_updated(result.num_records_updated);
            // Skipped files do not change the result: ImportResultOf looks only at the commit and
            // at the files waiting. A client has to read this list to learn that something was
            // left out.
            for(const std::string& skipped : result.skipped_files)
                response.add_skipped_file(skipped);
            CopyImportedRecords(result, response.mutable_imported_record());
            return response;
        });
    ServeFromLibrary<ImportFromBufferRequest, ImportFromBufferResponse>(
        service, "ImportFromBuffer",
        [this](const ImportFromBufferRequest& request)
        {
            ImportFromBufferResponse response;
            // Filled by hand, as this request has neither a path nor a sound list name; both keep
            // the defaults of ImportOption.
            Orvane::SoundLibraryBase::ImportOption option;
            option.context = context.get();
            option.make_unique = request.make_unique();
            option.dry_run = request.dry_run();
            option.ignore_rating = request.ignore_rating();
            Orvane::SoundLibraryBase::ImportResult result;
            // The library takes a vector, so the buffers are copied out of the message; for the
            // length of the import both copies are in memory.
            const std::vector<std::string> buffers(request.buffer().begin(), request.buffer().end());
            // The last argument is the number of buffers but at least 1: three buffers give 3, an
            // empty request gives 1 and not 0. UpdateObjectInfo and ExportToBuffer work out theirs
            // in the same way.
            const bool committed =
                library->ImportFromBuffers(buffers, option, result, std::max(1, (int) buffers.size()));
            response.set_result(ImportResultOf(committed, result));
            response.set_num_records_imported(result.num_records_imported);
            response.set_num_records_updated(result.num_records_updated);
            CopyImportedRecords(result, response.mutable_imported_record());
            return response;
        });
    ServeFromLibrary<UpdateObjectInfoRequest, UpdateObjectInfoResponse>(
        service, "UpdateObjectInfo",
        [this](const UpdateObjectInfoRequest& request)
        {
            UpdateObjectInfoResponse response;
            const std::vector<ObjectInfo> infos(request.object_info().begin(), request.object_info().end());
            Rows rows;
            // Must run before the copy below, since it is this call that fills `rows`. The rows
            // are sent back whatever the result.
            response.set_result(ResultOf(library->UpdateObjectInfos(infos, rows, std::max(1, (int) infos.size()))));
            Orvane::ProtobufUtil::CopySparseSet(rows, response.mutable_updated_row_id_sparse_set());
            return response;
        });
    ServeFromLibrary<ReadRecordRequest, ReadRecordResponse>(
        service, "ReadRecord",
        [this](const ReadRecordRequest& request)
        {
            ReadRecordResponse response;
            Poco::UUID uuid;
            bool found = false;
            // A UUID takes precedence: if the field is present, row_id is not looked at. One that
            // is present but malformed is refused and does not fall back to the row id.
            if(request.has_uuid())
            {
                if(!Orvane::UuidUtil::CopyFromBytes(request.uuid(), uuid))
                {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return response;
                }
                found = library->ReadRecord(uuid, *response.mutable_record());
            }
            else
                found = library->ReadRecord(request.row_id(), *response.mutable_record());
            // A record that is not there answers RESULT_NO_OBJECT, not the general failure
            // ResultOf would give, so that a client can tell a missing row from an error.
            response.set_result(found ? RESULT_OK : RESULT_NO_OBJECT);
            return response;
        });
    ServeFromLibrary<ReadMultipleRecordsRequest, ReadMultipleRecordsResponse>(
        service, "ReadMultipleRecords",
        [this](const ReadMultipleRecordsRequest& request)
        {
            ReadMultipleRecordsResponse response;
            // One result covers the whole request; there is none per row. As the rows travel as a
            // set, the request cannot ask for an order, and a client should match records by what
            // they contain and not by position.
            response.set_result(ResultOf(library->ReadRecords(RowsOf(request.row_id()), *response.mutable_record())));
            return response;
        });
    ServeFromLibrary<AddTagRequest, AddTagResponse>(
        service, "AddTag",
        [this](const AddTagRequest& request)
        {
            AddTagResponse response;
            // The braces build the container of tags AddTag expects from the two ends of the
            // message's list. The tags go to every row of the set in a single call with a single
            // result.
            response.set_result(
                ResultOf(library->AddTag(RowsOf(request.id_range()), {request.tag().begin(), request.tag().end()})));
            return response;
        });
    ServeFromLibrary<RemoveTagRequest, RemoveTagResponse>(
        service, "RemoveTag",
        [this](const RemoveTagRequest& request)
        {
            RemoveTagResponse response;
            // The counterpart of AddTag, with the same form of rows and tags.
            response.set_result(
                ResultOf(library->RemoveTag(RowsOf(request.id_range()), {request.tag().begin(), request.tag().end()})));
            return response;
        });
    ServeFromLibrary<DeleteSoundRequest, DeleteSoundResponse>(
        service, "DeleteSound",
        [this](const DeleteSoundRequest& request)
        {
            DeleteSoundResponse response;
            // The answer holds the result alone. Which rows went is announced by the library to
            // its listeners, this object among them.
            response.set_result(ResultOf(library->DeleteSounds(RowsOf(request.id_range()))));
            return response;
        });
    ServeFromLibrary<ExportToBufferRequest, ExportToBufferResponse>(
        service, "ExportToBuffer",
        [this](const ExportToBufferRequest& request)
        {
            ExportToBufferResponse response;
            std::vector<std::string> buffers;
            // Plain ids, copied as they stand: order and duplicates of the request are kept, which
            // the sparse set of RowsOf could not do.
            const std::vector<int64_t> rows(request.row_id().begin(), request.row_id().end());
            response.set_result(ResultOf(
                library->ExportToBuffers(rows, &buffers, request.exclude_rating(), std::max(1, (int) rows.size()))));
            // Added whatever the result, so a client should look at the result before it uses the
            // buffers.
            for(const std::string& buffer : buffers)
                response.add_buffer(buffer);
            return response;
        });
}

} // namespace EngineInstrument
