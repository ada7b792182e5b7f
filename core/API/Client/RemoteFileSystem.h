#pragma once
#include "File/FileSystemBase.h"

#include <mutex>
#include <string>

namespace VelkProtocolMessage
{
class GetFileListResponse_FileNode;
}

namespace Orvane
{
class Client;

/** The file store of the connected instrument: every operation is one synchronous request of the instrument's
    file service, bounded by the client's RPC deadline (the long one for reads and writes). A failed request, a
    refusal or an expired deadline gives false (or an empty path) and never raises.

    Owned by the client, which creates it with itself. Any thread may call it; each call uses the calling thread's
    way into the RPC layer. The override text is guarded by its own mutex. */
class RemoteFileSystem : public FileSystemBase
{
public:
    explicit RemoteFileSystem(Client* client) : client(client) {}

    Client* GetClient() const { return client; }

    // The instrument's root; an empty path when the request fails.
    Poco::Path GetRootPath() const override;
    // Appends one node per entry the instrument reports, in its order; nothing on a failure.
    bool GetFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recursive) override;
    bool Synchronize() override;
    // DoWriteFile without the override.
    bool WriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes) override;
    // On success bytes becomes what the instrument sent; otherwise bytes is left as it was.
    bool ReadFile(const Poco::Path& path, unsigned long long offset, unsigned long long size,
                  std::string& bytes) override;
    // DoDeleteFile without the override.
    bool DeleteFile(const Poco::Path& path, bool recursive) override;
    /** The three size queries: when the instrument answered, *bytes becomes its figure, or 0 when it refused;
        after a failed request *bytes is left unchanged. True only when the instrument answered RESULT_OK. */
    bool GetAvailableUserStorageSpace(unsigned long long* bytes, int deviceIndex) override;
    bool GetFolderSize(const Poco::Path& folder, bool recursive, unsigned long long* bytes) override;
    bool GetFileSize(const Poco::Path& path, unsigned long long* bytes) override;

    /** One WriteFile request (long deadline) carrying bytes at the offset. With overridePathSafetyChecks the
        request carries the override text, so the instrument may skip its checks of the target path; while that
        text is empty the request goes without it and the instrument's checks apply. */
    bool DoWriteFile(const Poco::Path& path, unsigned long long offset, const std::string& bytes,
                     bool overridePathSafetyChecks);
    // One DeleteFile request (ordinary deadline); the override as for DoWriteFile.
    bool DoDeleteFile(const Poco::Path& path, bool recursive, bool overridePathSafetyChecks);

    // Makes the instrument store its global settings.
    bool WriteGlobalSettings();

    /** The text agreed with the instrument that lets it skip its path checks. Empty by default, and an empty
        text is never sent; no part of the application sets it. */
    void SetPathSafetyOverrideText(const std::string& text);
    std::string GetPathSafetyOverrideText() const;

    // node := the reply's name, folder flag and size, with one child per child node, recursively.
    static void BuildFileNodeList(FileNode& node, const VelkProtocolMessage::GetFileListResponse_FileNode& reply);

private:
    // The override text when asked for and set, else empty.
    std::string OverrideFor(bool overridePathSafetyChecks) const;

    Client* client; // the owner

    mutable std::mutex overrideMutex;
    std::string pathSafetyOverrideText; // guarded by overrideMutex
};

} // namespace Orvane
