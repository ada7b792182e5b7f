/*
 * Derives fixed folders from the root that an implementation supplies through GetRootPath. An
 * empty root is passed on as an empty path, so it never turns into a relative "Internal" or
 * "Collections".
 */
#include "File/FileSystemBase.h"

namespace Orvane
{
FileSystemBase::~FileSystemBase() = default;

Poco::Path FileSystemBase::GetInternalRootPath() const
{
    const Poco::Path root = GetRootPath();
    if(root.toString().empty())
        return Poco::Path();
    return Poco::Path(root).makeDirectory().pushDirectory("Internal");
}

Poco::Path FileSystemBase::GetCollectionsPath() const
{
    const Poco::Path internal = GetInternalRootPath();
    if(internal.toString().empty())
        return Poco::Path();
    return Poco::Path(internal).makeDirectory().pushDirectory("Collections");
}
} // namespace Orvane
