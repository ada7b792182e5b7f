#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "Storage/NoteLength.pb.h"

namespace Orvane
{
/** The 25 display texts of the note lengths, short to long, "Off" first. */
extern const char* const NoteLengthNames[25];

/** A musical note length chosen from NoteLengthNames, stored as the schema's NoteLength number. Immutable after
    construction; any thread. */
class NoteLengthParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    /** Index to stored number; an unknown stored number reads as index 3 ("1/32"). */
    class StorageConverter : public TableMappingStorageConverter<VelkProtocolMessage::NoteLength, int, 25, 3>
    {
    public:
        constexpr StorageConverter();
    };

    /** minimum 1 makes "Off" unselectable. */
    NoteLengthParameterDescriptor(const char* name, bool modulatable, int minimum);

    static const StorageConverter sStorageConverter;

    static NoteLengthParameterDescriptor OffAllowedInstance;    // "Note Length", from "Off", modulatable
    static NoteLengthParameterDescriptor OffDisallowedInstance; // "Note Length", from "1/32 triplet", modulatable
};

constexpr NoteLengthParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::NOTE_LENGTH_OFF,                   // "Off"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_THIRTY_SECOND, // "1/32 triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_SIXTY_FOURTH,   // "1/64 dotted"
          VelkProtocolMessage::NOTE_LENGTH_THIRTY_SECOND,         // "1/32"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_SIXTEENTH,     // "1/16 triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_THIRTY_SECOND,  // "1/32 dotted"
          VelkProtocolMessage::NOTE_LENGTH_SIXTEENTH,             // "1/16"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_EIGHTH,        // "1/8 triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_SIXTEENTH,      // "1/16 dotted"
          VelkProtocolMessage::NOTE_LENGTH_EIGHTH,                // "1/8"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_QUARTER,       // "1/4 triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_EIGHTH,         // "1/8 dotted"
          VelkProtocolMessage::NOTE_LENGTH_QUARTER,               // "1/4"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_HALF,          // "1/2 triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_QUARTER,        // "1/4 dotted"
          VelkProtocolMessage::NOTE_LENGTH_HALF,                  // "1/2"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_WHOLE,         // "Whole triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_HALF,           // "1/2 dotted"
          VelkProtocolMessage::NOTE_LENGTH_WHOLE,                 // "Whole"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_BREVE,         // "Breve triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_WHOLE,          // "Whole dotted"
          VelkProtocolMessage::NOTE_LENGTH_BREVE,                 // "Breve"
          VelkProtocolMessage::NOTE_LENGTH_TRIPLET_DOUBLE_BREVE,  // "2x Breve triplet"
          VelkProtocolMessage::NOTE_LENGTH_DOTTED_BREVE,          // "Breve dotted"
          VelkProtocolMessage::NOTE_LENGTH_DOUBLE_BREVE,          // "2x Breve"
      })
{
}

/** The 8 display texts of the tempo resolutions, short to long. */
extern const char* const TempoResolutionNames[8];

/** A tempo resolution chosen from TempoResolutionNames, stored as the schema's TempoResolution number. Immutable
    after construction; any thread. */
class TempoResolutionParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    /** Index to stored number; an unknown stored number reads as index 5 ("1/8"). */
    class StorageConverter : public TableMappingStorageConverter<VelkProtocolMessage::TempoResolution, int, 8, 5>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter({
                  VelkProtocolMessage::TEMPO_RESOLUTION_TRIPLET_THIRTY_SECOND, // "1/32 triplet"
                  VelkProtocolMessage::TEMPO_RESOLUTION_THIRTY_SECOND,         // "1/32"
                  VelkProtocolMessage::TEMPO_RESOLUTION_TRIPLET_SIXTEENTH,     // "1/16 triplet"
                  VelkProtocolMessage::TEMPO_RESOLUTION_SIXTEENTH,             // "1/16"
                  VelkProtocolMessage::TEMPO_RESOLUTION_TRIPLET_EIGHTH,        // "1/8 triplet"
                  VelkProtocolMessage::TEMPO_RESOLUTION_EIGHTH,                // "1/8"
                  VelkProtocolMessage::TEMPO_RESOLUTION_TRIPLET_QUARTER,       // "1/4 triplet"
                  VelkProtocolMessage::TEMPO_RESOLUTION_QUARTER,               // "1/4"
              })
        {
        }
    };

    TempoResolutionParameterDescriptor(const char* name, bool modulatable);

    static const StorageConverter sStorageConverter;
};
} // namespace Orvane
