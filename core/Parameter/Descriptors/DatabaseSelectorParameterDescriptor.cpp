/*
 * Ties database selector descriptors to the sound library so that changes there make parameter
 * texts be read again. Construction registers the descriptor as a listener, and sound events are
 * passed on as descriptor changes. The link is an atomic pointer, cleared by the destructor or by
 * the library's own deletion notice. The UUID variant carries identifiers through and does not
 * look up entries.
 */
#include "Parameter/Descriptors/DatabaseSelectorParameterDescriptor.h"

#include "Database/SoundLibrary.h"

namespace Orvane
{
// Destroying a map also destroys its descriptors, each of which then unregisters if it still has a
// link to the library.
boost::container::flat_map<int32_t, std::unique_ptr<DatabaseSelectorParameterDescriptorBase>>
    SingleTypeDatabaseSelectorInstances;
boost::container::flat_map<int32_t, std::unique_ptr<DatabaseUuidSelectorParameterDescriptor>>
    SingleTypeDatabaseUuidSelectorInstances;

DatabaseSelectorParameterDescriptorBase::DatabaseSelectorParameterDescriptorBase(const char* name,
                                                                                 const int32_t* associatedTypes,
                                                                                 bool allowUndo)
    : ServerParameterDescriptor(name), associatedTypes(associatedTypes), allowUndo(allowUndo)
{
    // Without a library the link stays null: no sound events arrive and the destructor has nothing
    // to undo.
    if(SoundLibrary* soundLibrary = SoundLibrary::GetInstance())
    {
        // Set before registering, so that a deletion notice arriving straight after Add finds the
        // pointer to clear.
        library = soundLibrary;
        soundLibrary->listeners.Add(this);
    }
}

DatabaseSelectorParameterDescriptorBase::~DatabaseSelectorParameterDescriptorBase()
{
    // Takes and clears the link in one step; Remove is skipped when SoundLibraryDeleted has
    // already cleared it.
    if(SoundLibraryBase* soundLibrary = library.exchange(nullptr))
        soundLibrary->listeners.Remove(this);
}

void DatabaseSelectorParameterDescriptorBase::SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>&)
{
    // The set of sounds is ignored, so listeners are notified even when their own selected entry
    // is unaffected.
    Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

void DatabaseSelectorParameterDescriptorBase::SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>&)
{
    Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

void DatabaseSelectorParameterDescriptorBase::SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>&)
{
    Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

void DatabaseSelectorParameterDescriptorBase::SoundLibraryDeleted(SoundLibraryBase* deleted)
{
    SoundLibraryBase* expected = deleted;
    // Clears the link only while it still points at the library being deleted; another or a null
    // pointer is left as it is.
    library.compare_exchange_strong(expected, nullptr);
}

ParameterDescriptor::ParameterType DatabaseUuidSelectorParameterDescriptor::GetParameterType() const
{
    return DatabaseUuidSelector;
}

ParameterValue DatabaseUuidSelectorParameterDescriptor::ConvertTextToValue(const std::string&) const
{
    // Even a well-formed UUID text is discarded, so the output of ConvertValueToText does not read
    // back.
    return ParameterValue::Uuid(Poco::UUID::null());
}

std::string DatabaseUuidSelectorParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    return value.GetUuid().toString();
}

ParameterValue DatabaseUuidSelectorParameterDescriptor::ConvertValueToStorage(const ParameterValue& value) const
{
    // Building a new value, not returning the argument, ensures that the result is of the UUID
    // kind.
    return ParameterValue::Uuid(value.GetUuid());
}

ParameterValue DatabaseUuidSelectorParameterDescriptor::ConvertValueFromStorage(const ParameterValue& value) const
{
    return ParameterValue::Uuid(value.GetUuid());
}
} // namespace Orvane
