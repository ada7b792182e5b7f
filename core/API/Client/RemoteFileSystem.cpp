/*
 * Carries file operations to the instrument as blocking requests. Each operation fills a request,
 * with paths turned into Unix text, sends it through Ask, and succeeds only if the request went
 * through and the result code is RESULT_OK. WriteFile and DeleteFile pass through DoWriteFile and
 * DoDeleteFile with the override flag off. ReadFile and DoWriteFile wait for the long deadline,
 * the other requests for the normal one. The override text is shared between threads under its own
 * mutex, and OverrideFor reads it for those two requests.
 */
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/Client.h"
#include "API/Message/FileSystemMessages.rpcz.h"

#include <exception>

namespace Orvane
{

namespace
{
using VelkProtocolMessage::RESULT_OK;
using Service = VelkProtocolMessage::FileSystemService_Stub;
namespace Message = VelkProtocolMessage;

// Paths travel as Unix text.
std::string PathText(const Poco::Path& path)
{
    // The style is fixed, so the separators sent do not depend on the platform the client runs on.
    return path.toString(Poco::Path::PATH_UNIX);
}

// One request of the instrument's file service: false when the client has no connection yet or the request
// fails (an error of the RPC layer or an expired deadline). The caller reads the answer's result code.
template <class Request, class Response>
bool Ask(Client* client, void (Service::*method)(const Request&, Response*, int), const Request& request,
         Response& response, int deadlineMs)
{
    Service* const service = client->GetFileSystemService();
    if(service == nullptr)
        return false;
    try
    {
        (service->*method)(request, &response, deadlineMs);
        // True means only that an answer arrived; it may still be a refusal.
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

// The three size queries: the figure of an answered request, 0 for a refusal; false unless RESULT_OK.
template <class Response>
bool TakeSize(const Response& response, unsigned long long figure, unsigned long long* bytes)
{
    // Runs only after Ask has succeeded, so a failed request leaves the caller's figure as it was,
    // while a refusal sets it to 0.
    const bool ok = response.result() == RESULT_OK;
    *bytes = ok ? figure : 0;
    return ok;
}
} // namespace

// An empty path stands for every failure: no connection, a failed request, a refusal or a text
// that cannot be parsed.
Poco::Path RemoteFileSystem::GetRootPath() const
{
    Message::GetRootPathResponse response;
    if(!Ask(client, &Service::GetRootPath, Message::GetRootPathRequest(), response, client->GetRpcDeadline()) ||
       response.result() != RESULT_OK)
        return Poco::Path();
    try
    {
        return Poco::Path(response.root_path(), Poco::Path::PATH_UNIX);
    }
    catch(const std::exception&)
    {
        return Poco::Path(); // a root text the path parser refuses
    }
}

// Appends the entries to nodes, keeping what is already there. On failure nodes is unchanged.
bool RemoteFileSystem::GetFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive)
{
    Message::GetFileListRequest request;
    request.set_folder_path(PathText(folder));
    request.set_recurse_directories(recursive);
    Message::GetFileListResponse response;
    if(!Ask(client, &Service::GetFileList, request, response, client->GetRpcDeadline()) ||
       response.result() != RESULT_OK)
        return false;
    for(const auto& reply : response.file_node())
    {
        // The node is added first and filled in place, which spares copying a finished subtree.
        nodes.emplace_back();
        BuildFileNodeList(nodes.back(), reply);
    }
    return true;
}

bool RemoteFileSystem::Synchronize()
{
    Message::SynchronizeResponse response;
    return Ask(client, &Service::Synchronize, Message::SynchronizeRequest(), response, client->GetRpcDeadline()) &&
           response.result() == RESULT_OK;
}

bool RemoteFileSystem::WriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes)
{
    return DoWriteFile(path, offset, bytes, false);
}

bool RemoteFileSystem::ReadFile(const Poco::Path& path, unsigned long long offset, unsigned long long size,
                                std::string& bytes)
{
    Message::ReadFileRequest request;
    request.set_file_path(PathText(path));
    request.set_file_offset_bytes(offset);
    request.set_read_bytes(size);
    Message::ReadFileResponse response;
    if(!Ask(client, &Service::ReadFile, request, response, client->GetLongRpcDeadline()) ||
       response.result() != RESULT_OK)
        return false;
    // Swapping takes over the received buffer without copying it. It happens only on success, so
    // after a failure bytes still has its old content.
    bytes.swap(*response.mutable_buffer());
    return true;
}

bool RemoteFileSystem::DeleteFile(const Poco::Path& path, bool recursive)
{
    return DoDeleteFile(path, recursive, false);
}

bool RemoteFileSystem::GetAvailableUserStorageSpace(unsigned long long* bytes, int deviceIndex)
{
    // A null result pointer is refused before a request is sent, because TakeSize writes through
    // it unchecked. The other two size queries do the same.
    if(bytes == nullptr)
        return false;
    Message::GetAvailableUserStorageSpaceRequest request;
    request.set_device_index(deviceIndex);
    Message::GetAvailableUserStorageSpaceResponse response;
    return Ask(client, &Service::GetAvailableUserStorageSpace, request, response, client->GetRpcDeadline()) &&
           TakeSize(response, response.available_space_bytes(), bytes);
}

bool RemoteFileSystem::GetFolderSize(const Poco::Path& folder, bool recursive, unsigned long long* bytes)
{
    if(bytes == nullptr)
        return false;
    Message::GetFolderSizeRequest request;
    request.set_folder_path(PathText(folder));
    request.set_recurse(recursive);
    Message::GetFolderSizeResponse response;
    return Ask(client, &Service::GetFolderSize, request, response, client->GetRpcDeadline()) &&
           TakeSize(response, response.used_bytes(), bytes);
}

bool RemoteFileSystem::GetFileSize(const Poco::Path& path, unsigned long long* bytes)
{
    if(bytes == nullptr)
        return false;
    Message::GetFileSizeRequest request;
    request.set_file_path(PathText(path));
    Message::GetFileSizeResponse response;
    return Ask(client, &Service::GetFileSize, request, response, client->GetRpcDeadline()) &&
           TakeSize(response, response.used_bytes(), bytes);
}

bool RemoteFileSystem::DoWriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes,
                                   bool overridePathSafetyChecks)
{
    Message::WriteFileRequest request;
    request.set_file_path(PathText(path));
    request.set_file_offset_bytes(offset);
    request.set_buffer(bytes);
    // Without the flag the field is set to an empty text; with it, to the text last given to
    // SetPathSafetyOverrideText.
    request.set_override_path_safety_checks(OverrideFor(overridePathSafetyChecks));
    Message::WriteFileResponse response;
    // One chunk of a file transfer: the long deadline.
    return Ask(client, &Service::WriteFile, request, response, client->GetLongRpcDeadline()) &&
           response.result() == RESULT_OK;
}

bool RemoteFileSystem::DoDeleteFile(const Poco::Path& path, bool recursive, bool overridePathSafetyChecks)
{
    Message::DeleteFileRequest request;
    request.set_file_path(PathText(path));
    request.set_recursive(recursive);
    request.set_override_path_safety_checks(OverrideFor(overridePathSafetyChecks));
    Message::DeleteFileResponse response;
    return Ask(client, &Service::DeleteFile, request, response, client->GetRpcDeadline()) &&
           response.result() == RESULT_OK;
}

bool RemoteFileSystem::WriteGlobalSettings()
{
    Message::WriteGlobalSettingsResponse response;
    return Ask(client, &Service::WriteGlobalSettings, Message::WriteGlobalSettingsRequest(), response,
               client->GetRpcDeadline()) &&
           response.result() == RESULT_OK;
}

void RemoteFileSystem::SetPathSafetyOverrideText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    pathSafetyOverrideText = text;
}

// Returns a copy made under the lock, so a later change of the text on another thread does not
// affect a request being built.
std::string RemoteFileSystem::GetPathSafetyOverrideText() const
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    return pathSafetyOverrideText;
}

std::string RemoteFileSystem::OverrideFor(bool overridePathSafetyChecks) const
{
    if(!overridePathSafetyChecks)
        return std::string();
    // The getter locks overrideMutex itself. That mutex is not recursive, so it must not be held
    // here.
    return GetPathSafetyOverrideText();
}

// Copies one reply node and then its children, depth first, so the local tree has the shape and
// order of the reply. A node without children ends the recursion.
void RemoteFileSystem::BuildFileNodeList(FileNode& node, const VelkProtocolMessage::GetFileListResponse_FileNode& reply)
{
    node.name = reply.name();
    node.isFolder = reply.is_folder();
    node.size = reply.size_bytes();
    for(const auto& child : reply.child_node())
    {
        node.children.emplace_back();
        // The reference to the new child stays valid during the recursion, because the nested call
        // grows only that child's own list.
        BuildFileNodeList(node.children.back(), child);
    }
}

} // namespace Orvane
