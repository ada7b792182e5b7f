#include "SubRate/Components/SampleSequencer/SampleSequencerSubRateParams.h"

namespace Orvane
{
void SampleSequencerSubRateParams::FreeVoiceInitialState(Voice*, SampleSequencerVoiceState* state)
{
    if(state != nullptr)
        state->inUse = false;
}
} // namespace Orvane
