#include "API/Client/RemoteFileSystem.h"
#include "API/Client/Client.h"
#include "API/Message/FileSystemMessages.rpcz.h"

#include <exception>

namespace Orvane
{

namespace
{
using VelkProtocolMessage::RESULT_OK;

// Paths travel as Unix text.
std::string PathText(const Poco::Path& path)
{
    return path.toString(Poco::Path::PATH_UNIX);
}

// The three size queries: the figure of an answered request, 0 for a refusal; false unless RESULT_OK.
template <class Response>
bool TakeSize(const Response& response, unsigned long long figure, unsigned long long* bytes)
{
    const bool ok = response.result() == RESULT_OK;
    *bytes = ok ? figure : 0;
    return ok;
}
} // namespace

Poco::Path RemoteFileSystem::GetRootPath() const
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr)
        return Poco::Path();
    VelkProtocolMessage::GetRootPathResponse response;
    try
    {
        service->GetRootPath(VelkProtocolMessage::GetRootPathRequest(), &response, client->GetRpcDeadline());
        if(response.result() != RESULT_OK)
            return Poco::Path();
        return Poco::Path(response.root_path(), Poco::Path::PATH_UNIX);
    }
    catch(const std::exception&)
    {
        // The RPC layer's errors and a root text the path parser refuses alike.
        return Poco::Path();
    }
}

bool RemoteFileSystem::GetFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive)
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr)
        return false;
    VelkProtocolMessage::GetFileListRequest request;
    request.set_folder_path(PathText(folder));
    request.set_recurse_directories(recursive);
    VelkProtocolMessage::GetFileListResponse response;
    try
    {
        service->GetFileList(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    if(response.result() != RESULT_OK)
        return false;
    for(const auto& reply : response.file_node())
    {
        nodes.emplace_back();
        BuildFileNodeList(nodes.back(), reply);
    }
    return true;
}

bool RemoteFileSystem::Synchronize()
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr)
        return false;
    VelkProtocolMessage::SynchronizeResponse response;
    try
    {
        service->Synchronize(VelkProtocolMessage::SynchronizeRequest(), &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == RESULT_OK;
}

bool RemoteFileSystem::WriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes)
{
    return DoWriteFile(path, offset, bytes, false);
}

bool RemoteFileSystem::ReadFile(const Poco::Path& path, unsigned long long offset, unsigned long long size,
                                std::string& bytes)
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr)
        return false;
    VelkProtocolMessage::ReadFileRequest request;
    request.set_file_path(PathText(path));
    request.set_file_offset_bytes(offset);
    request.set_read_bytes(size);
    VelkProtocolMessage::ReadFileResponse response;
    try
    {
        service->ReadFile(request, &response, client->GetLongRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    if(response.result() != RESULT_OK)
        return false;
    bytes.swap(*response.mutable_buffer());
    return true;
}

bool RemoteFileSystem::DeleteFile(const Poco::Path& path, bool recursive)
{
    return DoDeleteFile(path, recursive, false);
}

bool RemoteFileSystem::GetAvailableUserStorageSpace(unsigned long long* bytes, int deviceIndex)
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr || bytes == nullptr)
        return false;
    VelkProtocolMessage::GetAvailableUserStorageSpaceRequest request;
    request.set_device_index(deviceIndex);
    VelkProtocolMessage::GetAvailableUserStorageSpaceResponse response;
    try
    {
        service->GetAvailableUserStorageSpace(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return TakeSize(response, response.available_space_bytes(), bytes);
}

bool RemoteFileSystem::GetFolderSize(const Poco::Path& folder, bool recursive, unsigned long long* bytes)
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr || bytes == nullptr)
        return false;
    VelkProtocolMessage::GetFolderSizeRequest request;
    request.set_folder_path(PathText(folder));
    request.set_recurse(recursive);
    VelkProtocolMessage::GetFolderSizeResponse response;
    try
    {
        service->GetFolderSize(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return TakeSize(response, response.used_bytes(), bytes);
}

bool RemoteFileSystem::GetFileSize(const Poco::Path& path, unsigned long long* bytes)
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr || bytes == nullptr)
        return false;
    VelkProtocolMessage::GetFileSizeRequest request;
    request.set_file_path(PathText(path));
    VelkProtocolMessage::GetFileSizeResponse response;
    try
    {
        service->GetFileSize(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return TakeSize(response, response.used_bytes(), bytes);
}

bool RemoteFileSystem::DoWriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes,
                                   bool overridePathSafetyChecks)
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr)
        return false;
    VelkProtocolMessage::WriteFileRequest request;
    request.set_file_path(PathText(path));
    request.set_file_offset_bytes(offset);
    request.set_buffer(bytes);
    request.set_override_path_safety_checks(OverrideFor(overridePathSafetyChecks));
    VelkProtocolMessage::WriteFileResponse response;
    try
    {
        // One chunk of a file transfer: the long deadline.
        service->WriteFile(request, &response, client->GetLongRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == RESULT_OK;
}

bool RemoteFileSystem::DoDeleteFile(const Poco::Path& path, bool recursive, bool overridePathSafetyChecks)
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr)
        return false;
    VelkProtocolMessage::DeleteFileRequest request;
    request.set_file_path(PathText(path));
    request.set_recursive(recursive);
    request.set_override_path_safety_checks(OverrideFor(overridePathSafetyChecks));
    VelkProtocolMessage::DeleteFileResponse response;
    try
    {
        service->DeleteFile(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == RESULT_OK;
}

bool RemoteFileSystem::WriteGlobalSettings()
{
    VelkProtocolMessage::FileSystemService_Stub* const service = client->GetFileSystemService();
    if(service == nullptr)
        return false;
    VelkProtocolMessage::WriteGlobalSettingsResponse response;
    try
    {
        service->WriteGlobalSettings(VelkProtocolMessage::WriteGlobalSettingsRequest(), &response,
                                     client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == RESULT_OK;
}

void RemoteFileSystem::SetPathSafetyOverrideText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    pathSafetyOverrideText = text;
}

std::string RemoteFileSystem::GetPathSafetyOverrideText() const
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    return pathSafetyOverrideText;
}

std::string RemoteFileSystem::OverrideFor(bool overridePathSafetyChecks) const
{
    if(!overridePathSafetyChecks)
        return std::string();
    return GetPathSafetyOverrideText();
}

void RemoteFileSystem::BuildFileNodeList(FileNode& node, const VelkProtocolMessage::GetFileListResponse_FileNode& reply)
{
    node.name = reply.name();
    node.isFolder = reply.is_folder();
    node.size = reply.size_bytes();
    for(const auto& child : reply.child_node())
    {
        node.children.emplace_back();
        BuildFileNodeList(node.children.back(), child);
    }
}

} // namespace Orvane
