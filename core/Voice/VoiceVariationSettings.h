#pragma once
#include "Object/ServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"

namespace Orvane
{
/** How much each new note of a voice model that supports it varies from the last, as seven unsigned percentages:
    "Master" (50), "Pitch", "Filter", "Oscillator", "Envelope" (100 each), "LFO" (0) and "Portamento" (100). A
    program patch owns it, named "Voice Variation", and stores it itself.

    Threads: as ServerObject. */
class VoiceVariationSettings : public ServerObject
{
public:
    VoiceVariationSettings();
    ~VoiceVariationSettings() override;

    IntParameter& GetMaster() { return mMaster; }
    IntParameter& GetPitch() { return mPitch; }
    IntParameter& GetFilter() { return mFilter; }
    IntParameter& GetOscillator() { return mOscillator; }
    IntParameter& GetEnvelope() { return mEnvelope; }
    IntParameter& GetLfo() { return mLfo; }
    IntParameter& GetPortamento() { return mPortamento; }
    const IntParameter& GetMaster() const { return mMaster; }
    const IntParameter& GetPitch() const { return mPitch; }
    const IntParameter& GetEnvelope() const { return mEnvelope; }
    const IntParameter& GetLfo() const { return mLfo; }

private:
    IntParameter mMaster;
    IntParameter mPitch;
    IntParameter mFilter;
    IntParameter mOscillator;
    IntParameter mEnvelope;
    IntParameter mLfo;
    IntParameter mPortamento;
};
} // namespace Orvane
