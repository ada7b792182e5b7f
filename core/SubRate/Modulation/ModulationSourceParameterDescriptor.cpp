/*
 * Describes a parameter whose value is a modulation source id: which ids it accepts, their text
 * and group, and a second numbering used in storage. Initialize must run first, since texts and
 * some id checks ask the context for the source. A descriptor whose context has a parent also
 * listens to the parent's descriptor and passes its changes on, so they travel down through nested
 * contexts. The filtered variant narrows the accepted ids to one category.
 */
#include "SubRate/Modulation/ModulationSourceParameterDescriptor.h"
#include "SubRate/Modulation/ModulationContext.h"

namespace Orvane
{
namespace
{
// A value of another type counts as id 0, no source, so the callers need no type check of their
// own.
int32_t ModulationSourceIdOf(const ParameterValue& value)
{
    return value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
}

constexpr const char* sourceValueGroupNames[5] = {"Main", "Macro Modifiers", "Utility", "CC +", "CC +/-"};
} // namespace

ModulationSourceParameterDescriptor::ModulationSourceParameterDescriptor(const char* name)
    : IntParameterDescriptor(name)
{
}

// ParameterDescriptorDeleted clears the pointer when the parent descriptor goes first, so
// RemoveListener is called only on a living one.
ModulationSourceParameterDescriptor::~ModulationSourceParameterDescriptor()
{
    if(parentSourceDescriptor != nullptr)
        parentSourceDescriptor->RemoveListener(this);
}

void ModulationSourceParameterDescriptor::Initialize(ModulationContext* modulationContext)
{
    context = modulationContext;
    if(context != nullptr && context->GetParent() != nullptr)
    {
        parentSourceDescriptor = &context->GetParent()->GetSourceDescriptor();
        parentSourceDescriptor->AddListener(this);
    }
}

int ModulationSourceParameterDescriptor::GetMinValue() const
{
    return 0;
}

int ModulationSourceParameterDescriptor::GetMaxValue() const
{
    return context != nullptr ? context->GetMaxModulationSourceId() : 0;
}

// The three fixed ranges pass even when the context is null or has no source for them; other ids,
// such as 315, need a source in the context.
bool ModulationSourceParameterDescriptor::IsValidValue(const ParameterValue& value) const
{
    const int32_t id = ModulationSourceIdOf(value);
    if((id >= 0 && id <= 267) || (id >= 309 && id <= 313) || (id >= 443 && id <= 450))
        return true;
    return context != nullptr && context->GetModulationSource(id) != nullptr;
}

ParameterDescriptor::ParameterType ModulationSourceParameterDescriptor::GetParameterType() const
{
    return StringList;
}

Object* ModulationSourceParameterDescriptor::GetModulationSourceObject(int sourceId) const
{
    return context != nullptr ? context->GetModulationSourceObject(sourceId) : nullptr;
}

std::string ModulationSourceParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    const int32_t id = ModulationSourceIdOf(value);
    const ModulationSource* source = context != nullptr ? context->GetModulationSource(id) : nullptr;
    return source != nullptr ? source->GetModulatorName(id) : std::string("Unused");
}

int ModulationSourceParameterDescriptor::GetMaxTextLength() const
{
    return 32;
}

int ModulationSourceParameterDescriptor::GetValueGroupForParameterValue(const ParameterValue& value) const
{
    const int32_t id = ModulationSourceIdOf(value);
    if(id >= 256 && id <= 308)
        return MacroModifiers;
    // These ids must be picked out before the ranges below, which would put 5 in
    // ControllerUnipolar and 139 in ControllerBipolar.
    switch(id)
    {
    case 5:
    case 6:
    case 8:
    case 15:
    case 68:
    case 84:
    case 85:
    case 139:
        return Main;
    default:
        break;
    }
    if(id >= 5 && id <= 123)
        return ControllerUnipolar;
    if(id >= 124 && id <= 242)
        return ControllerBipolar;
    if((id >= 309 && id <= 314) || (id >= 1 && id <= 3) || id == 250 || id == 251)
        return Utility;
    return Main;
}

int ModulationSourceParameterDescriptor::GetNumValueGroups() const
{
    return 5;
}

const char* ModulationSourceParameterDescriptor::GetValueGroupName(int index) const
{
    return index >= 0 && index < 5 ? sourceValueGroupNames[index] : "";
}

// Ranges are tested in rising order, so a test needs only its upper bound and an inserted one must
// keep that order. ConvertStoredTypeToId holds the same pairs in reverse, so both have to change
// together. Ids above 314 share a stored number in fours, and the way back gives the first of the
// four.
int ModulationSourceParameterDescriptor::ConvertIdToStoredType(int id)
{
    if(id <= 0 || id == 4 || id == 274)
        return 0;
    if(id == 1)
        return 265;
    if(id == 2 || id == 3)
        return id + 298;
    if(id <= 123)
        return id - 4;
    if(id <= 242)
        return id + 4;
    if(id <= 249)
        return id + 15; // 258 to 264
    if(id <= 251)
        return id + 60; // 310, 311
    if(id <= 255)
        return id + 14; // 266 to 269
    if(id <= 267)
        return id + 144;
    if(id <= 273)
        return id + 232; // 500 to 505
    if(id <= 276)
        return id + 231; // 506, 507
    if(id <= 308)
        return id + 323;
    if(id <= 313)
        return id - 39; // 270 to 274
    if(id == 314)
        return 312;
    // The division drops the output: 318 gives 3 / 4 + 1000 = 1000, as 315 does, and 1000 is read
    // back as 315.
    if(id <= 442)
        return (id - 315) / 4 + 1000;
    if(id <= 446)
        return 313;
    if(id <= 450)
        return 314;
    if(id <= 578)
        return (id - 451) / 4 + 10000;
    // The 30000 block comes before the 20000 block in id order: 583 becomes 30001, 711 becomes
    // 20001.
    if(id <= 706)
        return (id - 579) / 4 + 30000;
    if(id <= 834)
        return (id - 707) / 4 + 20000;
    return (id - 835) / 4 + 40000;
}

// Stored numbers in the gaps, such as 120 or 1032, come back as 0, no source. The ranges do not
// overlap, so the order of the tests is free.
int ModulationSourceParameterDescriptor::ConvertStoredTypeToId(int type)
{
    if(type >= 1 && type <= 119)
        return type + 4;
    if(type >= 128 && type <= 246)
        return type - 4;
    if(type >= 258 && type <= 264)
        return type - 15;
    if(type == 265)
        return 1;
    if(type >= 266 && type <= 269)
        return type - 14;
    if(type >= 270 && type <= 274)
        return type + 39;
    if(type == 300 || type == 301)
        return type - 298;
    if(type == 310 || type == 311)
        return type - 60;
    if(type == 312)
        return 314;
    if(type == 313)
        return 443;
    if(type == 314)
        return 447;
    if(type >= 400 && type <= 411)
        return type - 144;
    if(type >= 500 && type <= 505)
        return type - 232;
    if(type == 506 || type == 507)
        return type - 231;
    if(type >= 600 && type <= 631)
        return type - 323;
    if(type >= 1000 && type <= 1031)
        return 315 + 4 * (type - 1000);
    if(type >= 10000 && type <= 10031)
        return 451 + 4 * (type - 10000);
    if(type >= 30000 && type <= 30031)
        return 579 + 4 * (type - 30000);
    if(type >= 20000 && type <= 20031)
        return 707 + 4 * (type - 20000);
    if(type >= 40000 && type <= 49998)
        return 835 + 4 * (type - 40000);
    return 0;
}

ParameterValue ModulationSourceParameterDescriptor::ConvertValueToStorage(const ParameterValue& value) const
{
    return ParameterValue::Int32(ConvertIdToStoredType(ModulationSourceIdOf(value)));
}

ParameterValue ModulationSourceParameterDescriptor::ConvertValueFromStorage(const ParameterValue& value) const
{
    return ParameterValue::Int32(ConvertStoredTypeToId(ModulationSourceIdOf(value)));
}

void ModulationSourceParameterDescriptor::ParameterDescriptorChanged(const ParameterDescriptor*)
{
    Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

void ModulationSourceParameterDescriptor::ParameterDescriptorDeleted(const ParameterDescriptor* descriptor)
{
    if(descriptor == parentSourceDescriptor)
        parentSourceDescriptor = nullptr;
}

FilteredModulationSourceParameterDescriptor::FilteredModulationSourceParameterDescriptor()
    : ModulationSourceParameterDescriptor("")
{
}

// The name is the source name, a space and the category name, so "A" with category 2 gives "A
// LFO"; a category outside 0 to 4 adds nothing after the space.
void FilteredModulationSourceParameterDescriptor::Initialize(const char* sourceName,
                                                             ModulationContext* modulationContext,
                                                             ModulationSourceCategory sourceCategory)
{
    ModulationSourceParameterDescriptor::Initialize(modulationContext);
    category = sourceCategory;
    nameText = std::string(sourceName != nullptr ? sourceName : "") + " ";
    if(category >= 0 && category < kNumModulationSourceCategories)
        nameText += ModulationSourceCategoryNames[category];
    // The text is kept in a member so that this pointer outlives the call; changing nameText later
    // would invalidate it.
    name = nameText.c_str();
}

// Unlike in the base class, no nonzero id passes by its number alone, because the category has to
// be read from the source; without a context every nonzero id is refused.
bool FilteredModulationSourceParameterDescriptor::IsValidValue(const ParameterValue& value) const
{
    if(value.GetType() != ParameterValue::Type::Int32 || value.GetInt32() == 0)
        return true;
    const ModulationSource* source = context != nullptr ? context->GetModulationSource(value.GetInt32()) : nullptr;
    return source != nullptr && source->GetModulationSourceCategory() == category;
}
} // namespace Orvane
