#pragma once
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane
{
class FileSystemBase;
class Object;
class SoundLibraryBase;

/** What the application and the proxies ask of the store of instrument objects: its file system, its sound
    library and the identity of the product behind it. Implemented by the instrument client; thread rules are
    those of the implementation. */
class ObjectDirectory
{
public:
    virtual ~ObjectDirectory() = default;

    // The instrument object of a path (its id is always asked for) or of an id; null when unknown.
    virtual boost::intrusive_ptr<Object> GetObjectFromDirectory(const std::string& path) = 0;
    virtual boost::intrusive_ptr<Object> GetObjectFromDirectory(const uint64_t& id) = 0;
    // Several objects with one request; objects[i] answers paths[i] (null when unknown).
    virtual bool GetObjectsFromDirectory(const std::vector<std::string>& paths,
                                         std::vector<boost::intrusive_ptr<Object>>& objects) = 0;
    // The object of a path and every object below it, with one request.
    virtual bool GetDeepObjectFromDirectory(const std::string& path,
                                            std::vector<boost::intrusive_ptr<Object>>& objects) = 0;
    virtual FileSystemBase* GetFileSystem() = 0;
    virtual SoundLibraryBase* GetSoundLibrary() = 0; // null when not connected
    virtual std::string GetProductName() const = 0;
    virtual std::string GetProductNameCode() const = 0;
    virtual std::string GetProductVersion() const = 0;
};

} // namespace Orvane
