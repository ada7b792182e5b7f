/*
 * Supplies the text tables, storage converters and shared instances for two list parameters, note
 * length and tempo resolution. A parameter's value is an index: one position picks both the text
 * here and the stored number in the converter's table in the header, so the two tables must change
 * together and keep the same order.
 */
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"

namespace Orvane
{
const char* const NoteLengthNames[25] = {
    "Off",      "1/32 triplet",  "1/64 dotted",  "1/32",  "1/16 triplet",     "1/32 dotted",
    "1/16",     "1/8 triplet",   "1/16 dotted",  "1/8",   "1/4 triplet",      "1/8 dotted",
    "1/4",      "1/2 triplet",   "1/4 dotted",   "1/2",   "Whole triplet",    "1/2 dotted",
    "Whole",    "Breve triplet", "Whole dotted", "Breve", "2x Breve triplet", "Breve dotted",
    "2x Breve",
};

const char* const TempoResolutionNames[8] = {
    "1/32 triplet", "1/32", "1/16 triplet", "1/16", "1/8 triplet", "1/8", "1/4 triplet", "1/4",
};

// Constant initialisation makes both converters ready before any static descriptor is constructed
// during dynamic initialisation.
constinit const NoteLengthParameterDescriptor::StorageConverter NoteLengthParameterDescriptor::sStorageConverter;
constinit const TempoResolutionParameterDescriptor::StorageConverter
    TempoResolutionParameterDescriptor::sStorageConverter;

NoteLengthParameterDescriptor NoteLengthParameterDescriptor::OffAllowedInstance("Note Length", true, 0);
// The minimum of 1 does not shift the indices: "1/16" is 6 in both instances.
NoteLengthParameterDescriptor NoteLengthParameterDescriptor::OffDisallowedInstance("Note Length", true, 1);

NoteLengthParameterDescriptor::NoteLengthParameterDescriptor(const char* name, bool modulatable, int minimum)
    : FixedStringListParameterDescriptor(name, NoteLengthNames, 25, &sStorageConverter, modulatable, minimum)
{
}

TempoResolutionParameterDescriptor::TempoResolutionParameterDescriptor(const char* name, bool modulatable)
    : FixedStringListParameterDescriptor(name, TempoResolutionNames, 8, &sStorageConverter, modulatable, 0)
{
}
} // namespace Orvane
