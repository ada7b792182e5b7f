#include "Object/ObjectTreeContext.h"

namespace Orvane
{
boost::intrusive_ptr<Object> ObjectTreeContext::FindObjectByFullPath(const std::string& path) const
{
    Object* const rootObject = root;
    // A name never holds a zero byte, so a path with one names no object.
    if(rootObject == nullptr || path.find('\0') != std::string::npos)
        return nullptr;
    return boost::intrusive_ptr<Object>(rootObject->GetMutableChildObjectByPath(path.c_str()));
}
} // namespace Orvane
