#pragma once
#include <string>

namespace Orvane
{
class FileSystemBase;
class SoundLibraryBase;

/** What the application and the proxies ask of the store of instrument objects: its file system, its sound
    library and the identity of the product behind it. Implemented by the instrument client; thread rules are
    those of the implementation. */
class ObjectDirectory
{
public:
    virtual ~ObjectDirectory() = default;

    virtual FileSystemBase* GetFileSystem() = 0;
    virtual SoundLibraryBase* GetSoundLibrary() = 0; // null when not connected
    virtual std::string GetProductName() const = 0;
    virtual std::string GetProductNameCode() const = 0;
    virtual std::string GetProductVersion() const = 0;
};

} // namespace Orvane
