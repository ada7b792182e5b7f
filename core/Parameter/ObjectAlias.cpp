/*
 * Lets a parameter that holds an object id answer questions as if it were that object. The lookups
 * go through AskAliasedObject, which finds the object in the current-object map and puts the
 * question to it. The object found is not cached, so a changed id takes effect at the next call.
 */
#include "Parameter/ObjectAlias.h"
#include "Object/CurrentObjectMap.h"
#include "Object/ServerObject.h"
#include "Parameter/Descriptors/ObjectIdParameterDescriptor.h"

#include <mutex>

namespace Orvane
{
ObjectAlias::ObjectAlias(const char* name, const Object* target)
{
    // A null target is stored as id 0, for which AskAliasedObject skips the map lookup.
    InitializeValue(name, &ObjectIdParameterDescriptor::sInstance,
                    ParameterValue::Int64(target != nullptr ? static_cast<int64_t>(target->GetObjectID()) : 0),
                    Enabled);
}

ObjectAlias::~ObjectAlias()
{
    PrepareForDestruction();
}

template <class Result, class Question>
Result ObjectAlias::AskAliasedObject(Result whenUnresolved, const Question& question) const
{
    CurrentObjectMap* map = CurrentObjectMap::GetInstance();
    // Held across both the lookup and the question; the result is built before the lock is
    // released. The mutex must be recursive because the object found may itself be an alias, which
    // locks it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(map->GetMutex());
    ServerObject* object = value != 0 ? map->FindObject(static_cast<uint64_t>(value)) : nullptr;
    return object != nullptr ? question(*object) : whenUnresolved;
}

Poco::UUID ObjectAlias::GetDatabaseUuid() const
{
    return AskAliasedObject(Poco::UUID::null(), [](Object& object) { return object.GetDatabaseUuid(); });
}

int64_t ObjectAlias::GetDatabaseRowId() const
{
    return AskAliasedObject(int64_t(0), [](Object& object) { return object.GetDatabaseRowId(); });
}

Poco::UUID ObjectAlias::GetCopiedFromDatabaseUuid() const
{
    return AskAliasedObject(Poco::UUID::null(), [](Object& object) { return object.GetCopiedFromDatabaseUuid(); });
}

int64_t ObjectAlias::GetCopiedFromDatabaseRowId() const
{
    return AskAliasedObject(int64_t(0), [](Object& object) { return object.GetCopiedFromDatabaseRowId(); });
}

boost::intrusive_ptr<Object> ObjectAlias::ResolveAlias()
{
    // The reference is taken while the map is still locked.
    return AskAliasedObject(boost::intrusive_ptr<Object>(),
                            [](Object& object) { return boost::intrusive_ptr<Object>(&object); });
}

int ObjectAlias::GetNumChildObjects() const
{
    return AskAliasedObject(0, [](Object& object) { return object.GetNumChildObjects(); });
}

Object* ObjectAlias::GetMutableChildObject(int index) const
{
    return AskAliasedObject(static_cast<Object*>(nullptr),
                            [index](Object& object) { return object.GetMutableChildObject(index); });
}
} // namespace Orvane
