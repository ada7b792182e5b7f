#pragma once
#include "Bank/AudioTrack.pb.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

namespace Orvane
{
/** Which input channel an audio track takes (original, left, right), stored as the schema's
    AudioTrack.AudioInputChannelSelect number. Immutable after construction; any thread. */
class AudioInputChannelSelectParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    /** Index to stored number; an unknown stored number reads as index 0. */
    class StorageConverter
        : public TableMappingStorageConverter<VelkProtocolMessage::AudioTrack::AudioInputChannelSelect, int, 3, 0>
    {
    public:
        using Track = VelkProtocolMessage::AudioTrack;
        constexpr StorageConverter()
            : TableMappingStorageConverter({
                  Track::AUDIO_INPUT_CHANNEL_SELECT_ORIGINAL,
                  Track::AUDIO_INPUT_CHANNEL_SELECT_LEFT,
                  Track::AUDIO_INPUT_CHANNEL_SELECT_RIGHT,
              })
        {
        }
    };

    /** strings: the 3 display texts, original first. */
    AudioInputChannelSelectParameterDescriptor(const char* name, const char* const* strings);

    static const StorageConverter sStorageConverter;
};
} // namespace Orvane
