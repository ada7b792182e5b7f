#pragma once
#include "Parameter/ValueParameters.h"

namespace Orvane
{
/** A parameter whose value is the id of another object, which it stands for: the database identity, the children
    and ResolveAlias are those of the object the id names in the current-object map. An id that names no object
    gives the null UUID, row id 0, no children and a null object.
    Threads: as ObjectIdParameter; each lookup holds the map's mutex only while it asks the object. */
class ObjectAlias : public ObjectIdParameter
{
public:
    /** Named name, governed by ObjectIdParameterDescriptor, holding target's id (0 for none). */
    ObjectAlias(const char* name, const Object* target);
    ~ObjectAlias() override;

    Poco::UUID GetDatabaseUuid() const override;
    int64_t GetDatabaseRowId() const override;
    Poco::UUID GetCopiedFromDatabaseUuid() const override;
    int64_t GetCopiedFromDatabaseRowId() const override;
    boost::intrusive_ptr<Object> ResolveAlias() override;
    int GetNumChildObjects() const override;
    using ObjectIdParameter::GetMutableChildObject;
    Object* GetMutableChildObject(int index) const override;

private:
    template <class Result, class Question>
    Result AskAliasedObject(Result whenUnresolved, const Question& question) const;
};
} // namespace Orvane
