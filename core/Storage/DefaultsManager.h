#pragma once

#include "Util/DeletedAtShutdown.h"

#include <Poco/Path.h>

#include <map>
#include <memory>
#include <string>

namespace Orvane
{
/** The defaults store: the bytes of every known defaults file (a stored-object file of one storage type, named
    after the type with the extension "defaults", in the folder "User" or "Factory" of the local file system's
    defaults path), keyed by storage type name.
    A process-wide singleton, created on first use and deleted at shutdown. It takes no lock: its users serialise
    their calls, and the first GetInstance() happens before other threads use it. */
class DefaultsManager : public DeletedAtShutdown
{
public:
    /** The single instance, created on first use; null while it is being created. */
    static DefaultsManager* GetInstance();

    DefaultsManager();
    ~DefaultsManager() override; // forgets the instance when it is this one

    DefaultsManager(const DefaultsManager&) = delete;
    DefaultsManager& operator=(const DefaultsManager&) = delete;

    /** Reads the whole file and keeps its bytes under typeName, replacing an earlier entry. A file that cannot be
        opened or read whole leaves the store unchanged. */
    bool LoadDefaultsFromFilePath(const std::string& typeName, const Poco::Path& path);

    /** Copies a defaults file into the "User" (toUserFolder) or "Factory" defaults folder of the file system and
        keeps its bytes. The file must be named as a defaults file and be a whole container whose first entry is of
        the type its name gives, with one item, and nothing after its items. The copy replaces any file there only
        once it is complete: false, with that file and the store unchanged, when the file does not qualify or the
        copy fails. */
    bool ImportDefaultsFile(const Poco::Path& path, bool toUserFolder);

    /** The storage type name a defaults file name encodes ("Scale.defaults" gives "Scale"); empty for any other
        name. */
    static std::string GetDefaultsFileType(const std::string& fileName);

    /** Storage type name -> the whole defaults file. Server objects read it directly. */
    std::map<std::string, std::unique_ptr<std::string>> defaultsByType;

private:
    void Store(const std::string& typeName, std::string bytes);

    static DefaultsManager* _singletonInstance;
};
} // namespace Orvane
