/*
 * Shows routings that live under their parameters as one flat list of numbered rows, and moves a
 * routing when the target in its row is changed. A row refers to its routing or selector without
 * owning it: it listens, and removes itself from the matrix once that object is deleted. A user's
 * change of target becomes an undoable action that creates a routing under the new parameter,
 * carries over the sources and the rescaled intensity, and deletes the old one. Because moves
 * destroy and recreate objects, the action keeps paths and indices and looks the objects up again
 * on each run.
 */
#include "SubRate/Modulation/ModulationMatrix.h"
#include "Object/Context.h"
#include "Object/CurrentObjectMap.h"
#include "Object/UndoManager.h"
#include "Parameter/TextConverters/NumberText.h"
#include "SubRate/Modulation/Modulation.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "Util/LiteralNumberStrings.h"

#include <memory>
#include <mutex>

namespace Orvane
{
namespace
{
const ParameterDescriptor* MatrixTargetDescriptorOf(const ModulationContext* context)
{
    return context != nullptr ? &context->GetTargetDescriptor() : nullptr;
}

// The full path of the object an id names in the current-object map; empty when it names none.
std::string MatrixPathOfObjectId(int64_t id)
{
    CurrentObjectMap* map = CurrentObjectMap::GetInstance();
    // Held across the path read as well as the lookup, since the map hands out a bare pointer. An
    // identifier of 0 means no object and is never looked up.
    std::lock_guard<std::recursive_mutex> lock(map->GetMutex());
    const ServerObject* object = id != 0 ? map->FindObject(static_cast<uint64_t>(id)) : nullptr;
    return object != nullptr ? object->GetFullPath() : std::string();
}

ParameterValue MatrixChildValue(const Object& parent, const char* name)
{
    const Object* child = parent.GetMutableChildObject(name);
    return child != nullptr ? child->GetValue() : ParameterValue();
}

void SetMatrixChildValue(Object& parent, const char* name, const ParameterValue& value)
{
    // A missing child is skipped, so an object without one of the named parameters can still be
    // edited. The UndoAction type also keeps a target selector from starting another undoable
    // action, which it does for user edits only.
    if(Object* child = parent.GetMutableChildObject(name))
        child->SetValue(value, Object::UndoAction);
}

void RunMatrixEditPaused(Object& object, const std::function<void()>& task)
{
    // Only a server object offers the pause; for other objects the task runs directly, so the edit
    // happens either way.
    if(auto* server = dynamic_cast<ServerObject*>(&object))
        server->PauseSubrateWhileRunningTask(task);
    else
        task();
}

// A routing's intensity m carried over to another target: scaled by the ratio of the new to the old intensity
// descriptor's maximum (minimum for a negative m). An old range of 0 gives 0 rather than a division by zero.
ParameterValue RescaleMovedIntensity(int32_t intensity, const ParameterDescriptor* oldDescriptor,
                                     const ParameterDescriptor* newDescriptor)
{
    // An intensity of 50 moved from a maximum of 100 to one of 200 becomes 50 * 200 / 100 = 100.
    // For -20, minima of -100 and -50 apply and give -10.
    const float m = static_cast<float>(intensity);
    const auto limit = [m](const ParameterDescriptor* descriptor)
    {
        // A missing descriptor counts as a range of 0, so the rescaled intensity is 0 whether the
        // old or the new one is absent.
        if(descriptor == nullptr)
            return 0.0f;
        return (m >= 0.0f ? descriptor->GetMaxValueAsParameterValue() : descriptor->GetMinValueAsParameterValue())
            .ToFloat();
    };
    const float oldLimit = limit(oldDescriptor);
    const float scaled = oldLimit != 0.0f ? m * limit(newDescriptor) / oldLimit : 0.0f;
    // The result takes the number type of the new descriptor; without one it is an integer.
    if(newDescriptor != nullptr && newDescriptor->GetParameterType() == ParameterDescriptor::NumericFloat)
        return ParameterValue::Float(scaled);
    return ParameterValue::Int32(NumberText::RoundToIntSaturated(scaled));
}
} // namespace

// The move of a routing.

using MatrixTargetChangeAction = ModulationMatrix::Row::TargetSelector::TargetChangeAction;

// The saved intensity is only a placeholder until Perform reads the real one from the routing.
MatrixTargetChangeAction::TargetChangeAction(Context* actionContext, std::string oldPath, int index,
                                             std::string newPath)
    : context(actionContext), oldTargetPath(std::move(oldPath)), modulationIndex(index),
      savedIntensity(ParameterValue::Int32(0)), newTargetPath(std::move(newPath))
{
}

// The returned intrusive pointer keeps the parameter alive for the whole move. Null covers a
// missing context and a path that leads nowhere.
boost::intrusive_ptr<Object> MatrixTargetChangeAction::Resolve(const std::string& path) const
{
    // An empty path would name the root.
    if(context == nullptr || path.empty())
        return nullptr;
    return context->FindObjectByFullPath(path);
}

bool MatrixTargetChangeAction::Perform()
{
    // Everything is looked up before the first change, so a failure here leaves both parameters as
    // they were. Choosing no target gives an empty new path and ends this way.
    const boost::intrusive_ptr<Object> oldTarget = Resolve(oldTargetPath);
    const boost::intrusive_ptr<Object> newTarget = Resolve(newTargetPath);
    Object* routing = oldTarget != nullptr ? oldTarget->GetMutableChildObject(modulationIndex) : nullptr;
    if(newTarget == nullptr || routing == nullptr)
        return false;
    const Object* intensity = routing->GetMutableChildObject("Intensity");
    // Kept unscaled because rescaling loses detail: 3 moved from a maximum of 100 to one of 10
    // becomes 0.3 and is rounded to 0, from which Undo could not recover the 3.
    savedIntensity = ParameterValue::Int32(intensity != nullptr ? intensity->GetValue().GetInt32() : 0);
    const ParameterDescriptor* newTargetDescriptor = newTarget->GetParameterDescriptor();
    const ParameterValue newIntensity = RescaleMovedIntensity(
        savedIntensity.GetInt32(), intensity != nullptr ? intensity->GetParameterDescriptor() : nullptr,
        newTargetDescriptor != nullptr ? newTargetDescriptor->GetModulationIntensityDescriptor() : nullptr);
    // The new routing goes after the existing children, and Undo uses this index to find it again.
    newIndex = newTarget->GetNumChildObjects();

    bool moved = false;
    RunMatrixEditPaused(*newTarget,
                        [&]
                        {
                            // Returning early leaves the flag false and the old routing in place,
                            // because its deletion is the last step.
                            if(newTarget->CreateChildObjectsAt(newIndex, 1, Object::UndoAction) != 1)
                                return;
                            Object* created = newTarget->GetMutableChildObject(newIndex);
                            if(created == nullptr)
                                return;
                            SetMatrixChildValue(*created, "Source", MatrixChildValue(*routing, "Source"));
                            SetMatrixChildValue(*created, "Intensity", newIntensity);
                            SetMatrixChildValue(*created, "Intensity Mod Source",
                                                MatrixChildValue(*routing, "Intensity Mod Source"));
                            // Must stay last: the values above are read from the old routing,
                            // which this call removes.
                            moved = oldTarget->DeleteChildObjects(modulationIndex, 1, Object::UndoAction);
                        });
    return moved;
}

bool MatrixTargetChangeAction::Undo()
{
    const boost::intrusive_ptr<Object> oldTarget = Resolve(oldTargetPath);
    const boost::intrusive_ptr<Object> newTarget = Resolve(newTargetPath);
    Object* routing = newTarget != nullptr ? newTarget->GetMutableChildObject(newIndex) : nullptr;
    if(oldTarget == nullptr || routing == nullptr)
        return false;

    bool movedBack = false;
    RunMatrixEditPaused(
        *oldTarget,
        [&]
        {
            const int count = oldTarget->GetNumChildObjects();
            // The old position is used if it still fits. With a saved index of 2 and one child
            // left, the routing is restored at index 1, the end.
            const int index = modulationIndex >= 0 && modulationIndex <= count ? modulationIndex : count;
            if(oldTarget->CreateChildObjectsAt(index, 1, Object::UndoAction) != 1)
                return;
            Object* restored = oldTarget->GetMutableChildObject(index);
            if(restored == nullptr)
                return;
            SetMatrixChildValue(*restored, "Source", MatrixChildValue(*routing, "Source"));
            // The value from before the move is put back as it was, instead of scaling the current
            // one in reverse.
            SetMatrixChildValue(*restored, "Intensity", savedIntensity);
            SetMatrixChildValue(*restored, "Intensity Mod Source", MatrixChildValue(*routing, "Intensity Mod Source"));
            movedBack = newTarget->DeleteChildObjects(newIndex, 1, Object::UndoAction);
        });
    return movedBack;
}

// The target selector.

ModulationMatrix::Row::TargetSelector::TargetSelector() = default;

ModulationMatrix::Row::TargetSelector::~TargetSelector()
{
    PrepareForDestruction();
}

void ModulationMatrix::Row::TargetSelector::SetValue(const ParameterValue& value, ChangeType changeType)
{
    UndoManagerBase* undoManager = GetUndoManager();
    // Only a user's edit under the default undo manager becomes a move of the routing. Other
    // changes, such as a row resetting its own fields, just store the identifier.
    if(changeType != UserEdit || undoManager != &UndoManager::defaultInstance)
    {
        ObjectIdParameter::SetValue(value, changeType);
        return;
    }
    // Checking may adjust the value, hence the copy; the action is then built from the adjusted
    // one.
    ParameterValue copy(value);
    // The move deletes the old routing, whose row then leaves the matrix and takes this selector
    // with it. No member may be touched after this call.
    if(ClampAndCheckNewValue(copy) && IsValueEditable())
        undoManager->Perform(CreateValueChangeAction(copy), std::string()); // this selector may be gone now
}

UndoableAction* ModulationMatrix::Row::TargetSelector::CreateValueChangeAction(const ParameterValue& newTargetId)
{
    // A value of another type is treated as 0, meaning no target.
    const int64_t newId = newTargetId.GetType() == ParameterValue::Type::Int64 ? newTargetId.GetInt64() : 0;
    // Stays -1 if the row has no routing, or the routing no parent.
    int modulationIndex = -1;
    if(const auto* row = dynamic_cast<const Row*>(GetParentObject()))
        if(const Object* routing = row->GetModulationObject())
            if(const Object* parameter = routing->GetParentObject())
                modulationIndex = parameter->GetIndexOfChildObject(routing);
    // The selector has not taken the new value yet, so its raw value still names the parameter the
    // routing is leaving. The action must therefore be created before anything is assigned.
    return new TargetChangeAction(GetContext(), MatrixPathOfObjectId(GetRawValue()), modulationIndex,
                                  MatrixPathOfObjectId(newId));
}

// Rows.

ModulationMatrix::Row::Row(const Object* target, ModulationContext* context, bool enabled) : ServerObject("")
{
    RegisterParameter(targetSelector, "Modulation Target", MatrixTargetDescriptorOf(context),
                      ParameterValue::Int64(target != nullptr ? static_cast<int64_t>(target->GetObjectID()) : 0),
                      enabled ? Enabled : Disabled);
}

ModulationMatrix::Row::~Row()
{
    HandleObjectDestruction();
}

Object* ModulationMatrix::Row::GetModulationObject() const
{
    // A plain row has no routing, so a target change made from it carries an index of -1.
    return nullptr;
}

void ModulationMatrix::Row::DeleteFromMatrix()
{
    Object* matrix = GetParentObject();
    if(matrix == nullptr)
        return;
    // Looked up at the time of the call because removals shift the rows. The deletion can destroy
    // this row, so callers have to make it their last step.
    const int index = matrix->GetIndexOfChildObject(this);
    if(index >= 0)
        matrix->DeleteChildObjects(index, 1, Internal);
}

ModulationMatrix::RowModulation::RowModulation(ServerObject* routingObject, const Object* target,
                                               ModulationContext* context, bool enabled)
    : Row(target, context, enabled), routing(routingObject), modulationAlias("Modulation", routingObject)
{
    if(routing != nullptr)
        routing->AddListener(this);
    RegisterParameter(modulationAlias);
}

ModulationMatrix::RowModulation::~RowModulation()
{
    RowModulation::StopListening();
    HandleObjectDestruction();
}

void ModulationMatrix::RowModulation::StopListening()
{
    // The test and the reset make repeated calls harmless: the derived row's destructor gets here
    // first, then this class's own destructor calls again.
    if(routing != nullptr)
        routing->RemoveListener(this);
    routing = nullptr;
}

Object* ModulationMatrix::RowModulation::GetModulationObject() const
{
    // Goes through the aliased identifier instead of the stored pointer, so once the identifier is
    // cleared or no longer in the map the answer is null.
    CurrentObjectMap* map = CurrentObjectMap::GetInstance();
    const int64_t id = modulationAlias.GetRawValue();
    return id != 0 ? map->FindObject(static_cast<uint64_t>(id)) : nullptr;
}

void ModulationMatrix::RowModulation::ObjectDeleted(Object* object)
{
    // The derived row also listens to the two selectors, so other deletions arrive here too; they
    // are ignored while the routing can still be found.
    if(object != routing && GetModulationObject() != nullptr)
        return;
    // Virtual, so a dynamic row detaches from its selectors as well. This has to precede the
    // removal from the matrix, which may destroy the row.
    StopListening();
    modulationAlias.SetValue(ParameterValue::Int64(0), Internal);
    DeleteFromMatrix();
}

// The row's target is the routing's parent, the parameter being modulated. The pointer is used in
// the initialisers, so it must not be null; RegisterModulation checks that.
ModulationMatrix::RowDynamic::RowDynamic(Modulation* routingModulation)
    : RowModulation(routingModulation, routingModulation->GetParentObject(),
                    routingModulation->GetAvailableTargetContext(), true),
      modulation(routingModulation)
{
    modulation->GetSourceSelector().AddListener(this);
    modulation->GetIntensityModSourceSelector().AddListener(this);
}

ModulationMatrix::RowDynamic::~RowDynamic()
{
    RowDynamic::StopListening();
}

void ModulationMatrix::RowDynamic::StopListening()
{
    if(modulation != nullptr)
    {
        // The selectors are reached through the routing, so they are detached before the pointer
        // is cleared and before the base class lets go of the routing.
        modulation->GetSourceSelector().RemoveListener(this);
        modulation->GetIntensityModSourceSelector().RemoveListener(this);
    }
    modulation = nullptr;
    RowModulation::StopListening();
}

void ModulationMatrix::RowDynamic::ObjectValueChanged(Object*, ChangeType)
{
    // A new source can change which context is the nearest owner, and with it the targets that may
    // be offered, so the selector switches to that context's descriptor.
    if(modulation != nullptr)
        targetSelector.SetParameterDescriptor(MatrixTargetDescriptorOf(modulation->GetAvailableTargetContext()));
}

// The selector itself is the row's target, and the target field is disabled because there is no
// routing to move. The group and alias give the row a "Source" below "Modulation", the same names
// a routing's row has.
ModulationMatrix::RowSource::RowSource(ModulationSourceSelector* sourceSelector, ModulationContext* context)
    : Row(sourceSelector, context, false), selector(sourceSelector), modulationGroup("Modulation"),
      sourceAlias("Source", sourceSelector)
{
    modulationGroup.RegisterParameter(sourceAlias);
    if(selector != nullptr)
        selector->AddListener(this);
    Object* group = &modulationGroup;
    AddChildObjects(&group, 1, -1);
}

ModulationMatrix::RowSource::~RowSource()
{
    if(selector != nullptr)
        selector->RemoveListener(this);
    HandleObjectDestruction();
}

void ModulationMatrix::RowSource::ObjectDeleted(Object* object)
{
    if(object != selector)
        return;
    selector->RemoveListener(this);
    // Cleared before the row is removed, so the destructor does not go back to a selector that is
    // being deleted.
    selector = nullptr;
    sourceAlias.SetValue(ParameterValue::Int64(0), Internal);
    DeleteFromMatrix();
}

// The matrix.

ModulationMatrix::ModulationMatrix(const char* name) : ServerObject(name) {}

ModulationMatrix::~ModulationMatrix()
{
    // Done while the object is still a complete matrix, so the override that handles removed rows
    // still runs.
    if(const int count = GetNumChildObjects(); count > 0)
        DeleteChildObjects(0, count, Internal);
    HandleObjectDestruction();
}

bool ModulationMatrix::AppendRow(Row* row)
{
    // The count before the insertion is the new row's index: the first row is numbered 0, and a
    // fourth joins as 3.
    row->SetName(LiteralNumberStrings::GetNumberString(GetNumChildObjects()));
    Object* child = row;
    return AddChildObjects(&child, 1, -1);
}

bool ModulationMatrix::RegisterModulation(Modulation* modulation)
{
    if(modulation == nullptr)
        return false;
    return AppendRow(new RowDynamic(modulation));
}

bool ModulationMatrix::RegisterSourceSelector(ModulationSourceSelector* selector, ModulationContext* context)
{
    if(selector == nullptr)
        return false;
    return AppendRow(new RowSource(selector, context));
}

void ModulationMatrix::HandleChildRemoved(int index, int count)
{
    const int rows = GetNumChildObjects();
    // Keeps each name equal to its index. If row 1 of rows 0 to 3 is removed, the former rows 2
    // and 3 become 1 and 2, while row 0 is left alone.
    for(int i = index; i < rows; ++i)
        if(Object* row = GetMutableChildObject(i))
            row->SetName(LiteralNumberStrings::GetNumberString(i));
    ServerObject::HandleChildRemoved(index, count);
}
} // namespace Orvane
