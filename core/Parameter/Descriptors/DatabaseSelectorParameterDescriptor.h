#pragma once
#include "Engine/SoundLibraryBase.h"
#include "Parameter/ServerParameterDescriptor.h"

#include <boost/container/flat_map.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Orvane
{
/** Base of the descriptors of parameters that select an entry of the sound library (a multisample, a sample set, a
    program): it names the sound-database data types it selects and, as a listener of the process-wide sound
    library from construction to destruction, tells its own listeners ParameterDescriptorChanged whenever a sound
    is added, changed or removed, so that they read their texts again.

    Immutable after construction apart from its link to the library; any thread. Library notifications arrive on
    the thread that changes the library. */
class DatabaseSelectorParameterDescriptorBase : public ServerParameterDescriptor, public SoundLibraryBase::Listener
{
public:
    /** associatedTypes: data types ending with 0, not copied. Fetches the library (creating it) and listens to it. */
    DatabaseSelectorParameterDescriptorBase(const char* name, const int32_t* associatedTypes, bool allowUndo);
    /** Stops listening to the library, unless the library has gone first. */
    ~DatabaseSelectorParameterDescriptorBase() override;

    bool AllowUndo() const override { return allowUndo; }
    const int32_t* GetAssociatedDatabaseTypes() const override { return associatedTypes; }

    void SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>&) override;
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>&) override;
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>&) override;
    /** The library is being deleted (at shutdown): forget it, so that this descriptor never reaches it again. */
    void SoundLibraryDeleted(SoundLibraryBase* deleted) override;

private:
    const int32_t* associatedTypes;
    bool allowUndo;
    std::atomic<SoundLibraryBase*> library{nullptr};
};

/** A database selector whose value is the UUID of the selected entry (a ParameterValue of the UUID kind). A text
    never selects anything: it reads as the null UUID. The value is stored as it is. */
class DatabaseUuidSelectorParameterDescriptor : public DatabaseSelectorParameterDescriptorBase
{
public:
    using DatabaseSelectorParameterDescriptorBase::DatabaseSelectorParameterDescriptorBase;

    ParameterType GetParameterType() const override;                           // DatabaseUuidSelector
    ParameterValue ConvertTextToValue(const std::string& text) const override; // the null UUID
    /** The UUID's text; the null UUID's for a value of another kind. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** Both pass a UUID through; a value of another kind becomes the null UUID. */
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;
    ParameterValue ConvertValueFromStorage(const ParameterValue& value) const override;
};

/** One single-type selector per data type, owned; created empty at start-up and destroyed at exit. Filled by
    whoever needs a selector of one type; guarded by nothing, so filled before other threads read them. */
extern boost::container::flat_map<int32_t, std::unique_ptr<DatabaseSelectorParameterDescriptorBase>>
    SingleTypeDatabaseSelectorInstances;
extern boost::container::flat_map<int32_t, std::unique_ptr<DatabaseUuidSelectorParameterDescriptor>>
    SingleTypeDatabaseUuidSelectorInstances;
} // namespace Orvane
