/*
 * Answers file requests from a real folder on disk, which serves as the store's root. A request
 * path first goes through ResolveInsideRoot, which yields a place inside root or nothing; writes
 * and deletes must also pass MayChange, which guards root itself and the closed folder. Only then
 * do the helpers touch the disk, and their outcome becomes the result code of the response.
 * WriteFile takes a path of its own: Split separates the chunk from the other fields so that the
 * chunk can go to the file without being parsed. The handlers hold copies of the canonical root
 * and share no other state.
 */
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "TestInstrument/ResultAnswers.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace TestInstrument
{

namespace
{
namespace fs = std::filesystem;
using namespace VelkProtocolMessage;

// Writes and reads past this end are refused rather than growing a sparse file without bound.
constexpr uint64_t kLargestFileBytes = 1ull << 32;

// True when path is root or lies below it (both lexically normal and absolute).
bool IsInside(const fs::path& root, const fs::path& path)
{
    // Works on the spelling alone and never touches the disk. With root /tmp/s, the path /tmp/s/a
    // gives "a" and is inside, /tmp/s itself gives "." and also counts as inside, and /tmp/x gives
    // "../x" and is outside. An empty result means that the two paths cannot be related.
    const fs::path relative = path.lexically_relative(root);
    if(relative.empty())
        return false;
    const auto first = relative.begin();
    return first == relative.end() || *first != "..";
}

// Closes the descriptor at the end of its scope.
struct Descriptor
{
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if(fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor number a second time, perhaps after the system has
    // given it to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Adds one node per file or folder, sorted by path within each folder; with recursive set, a
// folder's own entries go into its child nodes. The iterator and the size query throw on failure,
// which AnswerForFolder turns into a result code.
void ListFolder(const fs::path& folder, bool recursive,
                google::protobuf::RepeatedPtrField<GetFileListResponse::FileNode>* nodes)
{
    std::vector<fs::directory_entry> entries;
    for(const fs::directory_entry& entry : fs::directory_iterator(folder))
        entries.push_back(entry);
    // The order of the directory is the file system's; a sorted list keeps tests stable.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for(const fs::directory_entry& entry : entries)
    {
        // The status is of the entry itself, not of what a link points to. A link is thus neither
        // folder nor regular file and is left out, so the recursion cannot leave the folder or run
        // in a circle.
        const fs::file_status status = entry.symlink_status();
        const bool folder = fs::is_directory(status);
        if(!folder && !fs::is_regular_file(status))
            continue;
        GetFileListResponse::FileNode* node = nodes->Add();
        node->set_name(entry.path().filename().string());
        node->set_is_folder(folder);
        node->set_size_bytes(folder ? 0 : (int64_t) entry.file_size());
        if(folder && recursive)
            ListFolder(entry.path(), true, node->mutable_child_node());
    }
}

// Adds up regular files only; folders and links count for nothing. With a 10-byte file in the
// folder and a 5-byte file in a subfolder, the answer is 15 when recursive and 10 otherwise.
// Errors are thrown, for AnswerForFolder to catch.
uint64_t SizeOfFolder(const fs::path& folder, bool recursive)
{
    uint64_t total = 0;
    if(recursive)
    {
        for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            if(fs::is_regular_file(entry.symlink_status()))
                total += entry.file_size();
    }
    else
    {
        for(const fs::directory_entry& entry : fs::directory_iterator(folder))
            if(fs::is_regular_file(entry.symlink_status()))
                total += entry.file_size();
    }
    return total;
}

// A WriteFile request's bytes taken apart in place: every field but the chunk (the log form of the request, which
// parses as the request with an empty buffer), and where the chunk lies in the bytes. False when the bytes are not
// a well-formed message.
struct SplitWriteFile
{
    std::string withoutChunk;
    const char* chunk = nullptr;
    size_t chunkBytes = 0;
};

// Walks the top-level fields once, copying each one except the chunk, tag included, into
// withoutChunk. The chunk pointer leads into bytes, so bytes must outlive any use of it. After a
// false return the contents of split are incomplete and must not be used.
bool Split(const std::string& bytes, SplitWriteFile& split)
{
    namespace io = google::protobuf::io;
    const auto* const start = reinterpret_cast<const uint8_t*>(bytes.data());
    io::CodedInputStream input(start, (int) bytes.size());
    split = SplitWriteFile();
    for(;;)
    {
        const int fieldStart = input.CurrentPosition();
        const uint32_t tag = input.ReadTag();
        // ReadTag gives 0 at the end of the input as well as for a tag it cannot read, so the
        // position decides whether the message counts as complete.
        if(tag == 0)
            return input.CurrentPosition() == (int) bytes.size();
        // A tag holds the field number above three bits of wire type: tag 10 is field 1 with type
        // 2, length-delimited.
        const int number = (int) (tag >> 3);
        switch(tag & 7)
        {
        case 0: // varint
        {
            uint64_t value;
            if(!input.ReadVarint64(&value))
                return false;
            break;
        }
        case 1: // fixed 64 bits
            if(!input.Skip(8))
                return false;
            break;
        case 5: // fixed 32 bits
            if(!input.Skip(4))
                return false;
            break;
        case 2: // length-delimited
        {
            uint32_t length;
            // The length comes from the request, so it is compared with the bytes left before it
            // is used as the chunk's size or cast to int.
            if(!input.ReadVarint32(&length) || length > (uint32_t) (bytes.size() - (size_t) input.CurrentPosition()))
                return false;
            if(number == WriteFileRequest::kBufferFieldNumber)
            {
                // The last occurrence of a field is its value; the chunk stays where it is.
                split.chunk = bytes.data() + input.CurrentPosition();
                split.chunkBytes = length;
                input.Skip((int) length);
                // Goes straight to the next field and so passes over the append below, which is
                // what keeps the chunk out of withoutChunk.
                continue;
            }
            if(!input.Skip((int) length))
                return false;
            break;
        }
        default: // groups are not in the schema
            return false;
        }
        split.withoutChunk.append(bytes, (size_t) fieldStart, (size_t) (input.CurrentPosition() - fieldStart));
    }
}

// Writes the chunk at its offset and creates missing parent folders and the file on the way. Data
// may be null when size is 0: the loop does not run, but the file is still created. A failure part
// way leaves the bytes already written in place.
QueryResult Write(const fs::path& target, uint64_t offset, const char* data, size_t size)
{
    // Subtracting instead of adding offset and size keeps the sum from wrapping round. With an
    // offset 10 bytes below the limit, a size of 10 passes and 20 is refused.
    if(offset > kLargestFileBytes || size > kLargestFileBytes - offset)
        return RESULT_WRONG_PARAMETER;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if(error)
        return RESULT_FILE_IO_ERROR;
    if(fs::is_directory(fs::symlink_status(target, error)))
        return RESULT_FILE_IO_ERROR;
    // There is no O_TRUNC: a file sent in several chunks needs one call per chunk, and each call
    // must leave the bytes outside its own range as they were.
    Descriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if(file.fd < 0)
        return RESULT_FILE_IO_ERROR;
    size_t written = 0;
    // One pwrite may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped.
    while(written < size)
    {
        const ssize_t n = ::pwrite(file.fd, data + written, size - written, (off_t) (offset + written));
        if(n <= 0)
            return RESULT_FILE_IO_ERROR;
        written += (size_t) n;
    }
    return RESULT_OK;
}

// Reads exactly count bytes or fails; it never returns a shortened range. Use bytes only after
// RESULT_OK, since a failure in the loop leaves it resized and partly filled.
QueryResult Read(const fs::path& source, uint64_t offset, uint64_t count, std::string& bytes)
{
    std::error_code error;
    if(!fs::is_regular_file(fs::symlink_status(source, error)))
        return RESULT_NO_OBJECT;
    const uint64_t size = fs::file_size(source, error);
    // In a file of 100 bytes, offset 90 with count 10 is read and count 20 is refused. Offset 100
    // with count 0 succeeds with no bytes. This check also comes before the resize, so a huge
    // count allocates nothing.
    if(error || offset > size || count > size - offset)
        return RESULT_FILE_IO_ERROR; // a short read
    Descriptor file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if(file.fd < 0)
        return RESULT_FILE_IO_ERROR;
    bytes.resize((size_t) count);
    size_t done = 0;
    while(done < bytes.size())
    {
        const ssize_t n = ::pread(file.fd, bytes.data() + done, bytes.size() - done, (off_t) (offset + done));
        // Zero means the file ended early, for instance because it shrank after its size was
        // taken; without this exit the loop would not finish.
        if(n <= 0)
            return RESULT_FILE_IO_ERROR;
        done += (size_t) n;
    }
    return RESULT_OK;
}
} // namespace

// Checks the spelling first and the disk second. Root must be canonical, because the resolved path
// is compared with it. The result may be root itself, as for ".", and need not exist yet, so
// callers test for both where it matters.
std::optional<fs::path> ResolveInsideRoot(const fs::path& root, const std::string& requestPath)
{
    // A name holding NUL would be cut there by the system's calls: refused, never taken as its first part.
    if(requestPath.empty() || requestPath.find('\0') != std::string::npos)
        return std::nullopt;
    const fs::path requested(requestPath);
    // Must come before lexically_normal, which would fold "a/../b" into "b" and hide the
    // component.
    for(const fs::path& part : requested)
        if(part == "..")
            return std::nullopt;
    fs::path candidate = (requested.is_absolute() ? requested : root / requested).lexically_normal();
    if(candidate.has_relative_path() && candidate.filename().empty())
        candidate = candidate.parent_path(); // "folder/" names the folder
    if(!IsInside(root, candidate))
        return std::nullopt;

    // A link inside root may lead out of it: the deepest part of the path that exists must stay inside.
    std::error_code error;
    fs::path existing = candidate;
    // For "a/b/c" with only "a" on disk, the walk drops "c" and "b" and stops at "a". Because
    // symlink_status sees the link itself, a link with a missing target also ends the walk;
    // canonical then fails and the path is refused.
    while(!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path())
        existing = existing.parent_path();
    const fs::path real = fs::canonical(existing, error);
    if(error || !IsInside(root, real))
        return std::nullopt;
    // A link as the last component is refused even when it leads to a place inside root; links
    // further up are accepted as long as they stay inside.
    if(fs::is_symlink(fs::symlink_status(candidate, error)))
        return std::nullopt;
    return candidate;
}

namespace
{
// Answers a request about a folder inside root: a path outside it is a wrong parameter, anything but a folder is
// no object, a failure while work reads it is an I/O error with nothing else answered.
template <class Response, class Work>
void AnswerForFolder(const fs::path& root, const std::string& path, Response& response, Work&& work)
{
    const auto folder = ResolveInsideRoot(root, path);
    std::error_code statusError;
    if(!folder)
        response.set_result(RESULT_WRONG_PARAMETER);
    else if(!fs::is_directory(fs::symlink_status(*folder, statusError)))
        response.set_result(RESULT_NO_OBJECT);
    else
    {
        try
        {
            work(*folder);
            response.set_result(RESULT_OK);
        }
        catch(const fs::filesystem_error&)
        {
            // Work may have filled part of the response before it threw, such as half of a file
            // list.
            response.Clear();
            response.set_result(RESULT_FILE_IO_ERROR);
        }
    }
}
} // namespace

namespace
{
// True when the target may be written or deleted: not root, and not inside the closed folder (when one is given).
bool MayChange(const fs::path& root, const fs::path& closedFolder, const std::optional<fs::path>& target)
{
    // Root can get here because ResolveInsideRoot accepts it, which listing and measuring the top
    // folder need.
    if(!target || *target == root)
        return false;
    if(closedFolder.empty())
        return true;
    // Named directly or reached through a link in the store.
    const fs::path closed = (root / closedFolder).lexically_normal();
    std::error_code error;
    // The target of a write may not exist yet, so weakly_canonical resolves the part that does and
    // keeps the rest. The target is refused if its spelling or its resolved form lies in the
    // closed folder, or if it cannot be resolved.
    const fs::path real = fs::weakly_canonical(*target, error);
    return !IsInside(closed, *target) && !error && !IsInside(closed, real);
}
} // namespace

// The handler keeps its own copies of both paths, so it does not depend on the arguments after
// this returns. It takes raw bytes, not a typed request, since parsing would copy the chunk. The
// root folder must exist, or canonical throws.
Instrument::Handler MakeWriteFileHandler(const fs::path& rootFolder, const fs::path& closedFolder)
{
    const fs::path root = fs::canonical(rootFolder);
    return [root, closedFolder](const std::string& bytes)
    {
        // The chunk goes from the request's bytes to the file; only the other fields are parsed.
        SplitWriteFile split;
        WriteFileRequest request;
        // Bytes that cannot be read get an error at the RPC level, not a WriteFileResponse, as
        // there is no request to answer.
        if(!Split(bytes, split) || !request.ParseFromString(split.withoutChunk))
            return Instrument::Reply::Error(rpcz::rpc_response_header::INVALID_MESSAGE);
        WriteFileResponse response;
        const auto target = ResolveInsideRoot(root, request.file_path());
        if(!MayChange(root, closedFolder, target))
            response.set_result(RESULT_WRONG_PARAMETER);
        else
            response.set_result(Write(*target, request.file_offset_bytes(), split.chunk, split.chunkBytes));
        return Instrument::Reply::Ok(response);
    };
}

std::string WriteFileLogForm(const std::string& requestBytes, uint64_t* dataBytes)
{
    SplitWriteFile split;
    // The empty string tells the log that there is no shorter form; dataBytes is left untouched in
    // this case.
    if(!Split(requestBytes, split))
        return {}; // kept as it came
    *dataBytes = split.chunkBytes;
    return split.withoutChunk;
}

void InstallFileSystemService(Instrument& instrument, const fs::path& rootFolder, uint64_t availableUserStorageBytes,
                              const fs::path& closedFolder)
{
    // Later checks compare resolved paths with this one, so links in the folder's own path must be
    // resolved here. It throws if the folder does not exist.
    const fs::path root = fs::canonical(rootFolder);
    const google::protobuf::ServiceDescriptor* const service =
        GetRootPathRequest::descriptor()->file()->FindServiceByName("FileSystemService");
    if(service == nullptr)
        throw std::logic_error("FileSystemService is not in its schema");
    // Comes before the handlers below, so that they have the last word for the methods carried out
    // here and the rest keep this answer.
    AnswerEveryMethodWithResult(instrument, *service, RESULT_NOT_IMPLEMENTED);
    const std::string name = "FileSystemService";

    instrument.SetTypedHandler<GetRootPathRequest, GetRootPathResponse>(name, "GetRootPath",
                                                                        [root](const GetRootPathRequest&)
                                                                        {
                                                                            GetRootPathResponse response;
                                                                            response.set_result(RESULT_OK);
                                                                            response.set_root_path(root.string());
                                                                            return response;
                                                                        });

    // Nothing is waiting to be flushed: Write hands its bytes to the file system before WriteFile
    // answers.
    instrument.SetTypedHandler<SynchronizeRequest, SynchronizeResponse>(name, "Synchronize",
                                                                        [](const SynchronizeRequest&)
                                                                        {
                                                                            SynchronizeResponse response;
                                                                            response.set_result(RESULT_OK);
                                                                            return response;
                                                                        });
    instrument.SetTypedHandler<WriteGlobalSettingsRequest, WriteGlobalSettingsResponse>(
        name, "WriteGlobalSettings",
        [](const WriteGlobalSettingsRequest&)
        {
            WriteGlobalSettingsResponse response;
            response.set_result(RESULT_OK);
            return response;
        });

    instrument.SetTypedHandler<GetFileListRequest, GetFileListResponse>(
        name, "GetFileList",
        [root](const GetFileListRequest& request)
        {
            GetFileListResponse response;
            AnswerForFolder(root, request.folder_path(), response,
                            [&](const fs::path& folder)
                            { ListFolder(folder, request.recurse_directories(), response.mutable_file_node()); });
            return response;
        });

    instrument.SetHandler(name, "WriteFile", MakeWriteFileHandler(root, closedFolder));
    instrument.SetLogForm(name, "WriteFile", WriteFileLogForm);

    instrument.SetTypedHandler<ReadFileRequest, ReadFileResponse>(
        name, "ReadFile",
        [root](const ReadFileRequest& request)
        {
            ReadFileResponse response;
            const auto source = ResolveInsideRoot(root, request.file_path());
            if(!source)
            {
                response.set_result(RESULT_WRONG_PARAMETER);
                return response;
            }
            std::string bytes;
            const QueryResult result = Read(*source, request.file_offset_bytes(), request.read_bytes(), bytes);
            response.set_result(result);
            // The buffer is set only on success, so a partly read range never reaches the client.
            if(result == RESULT_OK)
                response.set_buffer(std::move(bytes));
            return response;
        });

    instrument.SetTypedHandler<DeleteFileRequest, DeleteFileResponse>(
        name, "DeleteFile",
        [root, closedFolder](const DeleteFileRequest& request)
        {
            DeleteFileResponse response;
            const auto target = ResolveInsideRoot(root, request.file_path());
            std::error_code error;
            if(!MayChange(root, closedFolder, target))
                response.set_result(RESULT_WRONG_PARAMETER);
            else if(!fs::exists(fs::symlink_status(*target, error)))
                response.set_result(RESULT_NO_OBJECT);
            else
            {
                // Only ever a path inside the test's own folder, checked above.
                if(request.recursive())
                    fs::remove_all(*target, error);
                else
                    fs::remove(*target, error);
                // Without the recursive flag, a folder that still has entries makes remove fail,
                // which is answered as an I/O error.
                response.set_result(error ? RESULT_FILE_IO_ERROR : RESULT_OK);
            }
            return response;
        });

    instrument.SetTypedHandler<GetAvailableUserStorageSpaceRequest, GetAvailableUserStorageSpaceResponse>(
        name, "GetAvailableUserStorageSpace",
        [availableUserStorageBytes](const GetAvailableUserStorageSpaceRequest&)
        {
            GetAvailableUserStorageSpaceResponse response;
            response.set_result(RESULT_OK);
            response.set_available_space_bytes(availableUserStorageBytes);
            return response;
        });

    instrument.SetTypedHandler<GetFolderSizeRequest, GetFolderSizeResponse>(
        name, "GetFolderSize",
        [root](const GetFolderSizeRequest& request)
        {
            GetFolderSizeResponse response;
            AnswerForFolder(root, request.folder_path(), response,
                            [&](const fs::path& folder)
                            { response.set_used_bytes(SizeOfFolder(folder, request.recurse())); });
            return response;
        });

    instrument.SetTypedHandler<GetFileSizeRequest, GetFileSizeResponse>(
        name, "GetFileSize",
        [root](const GetFileSizeRequest& request)
        {
            GetFileSizeResponse response;
            const auto file = ResolveInsideRoot(root, request.file_path());
            std::error_code error;
            if(!file)
                response.set_result(RESULT_WRONG_PARAMETER);
            else if(!fs::is_regular_file(fs::symlink_status(*file, error)))
                response.set_result(RESULT_NO_OBJECT);
            else
            {
                response.set_used_bytes(fs::file_size(*file, error));
                response.set_result(error ? RESULT_FILE_IO_ERROR : RESULT_OK);
            }
            return response;
        });
}

} // namespace TestInstrument
