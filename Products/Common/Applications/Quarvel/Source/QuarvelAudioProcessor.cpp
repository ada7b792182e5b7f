#include "QuarvelAudioProcessor.h"

#include "MultiSample.h"
#include "MultiSampleEditorComponent.h"
#include "Util/CpuFeatures.h"
#include "Util/PitchUtil.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <limits>
#include <thread>
#include <utility>

namespace Orvane::Common
{
namespace
{
constexpr int kLanes = PcmOscDsp::kNumLanes;

int64_t TruncateToInt32(double value)
{
    if(std::isnan(value))
        return 0;
    return static_cast<int64_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

int32_t ClampToInt32(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Adds a group's 64 frames into the mix: per frame and lane the left output times the voice gain, the right output
// (stereo lanes) or the left again times the voice gain, then the gain slope added to the gain. Four frames at a
// time: the lanes of four frames turned into one vector per lane, whose sum, lane by lane in lane order, is the four
// frames' mix of the group. `gain` is the lanes' voice gains, updated.
void MixGroup(const PcmOscDsp::OutputSignal& signal, BoolVectorBase stereo, float* voiceGain, const float* gainSlope,
              float* left, float* right)
{
    FloatVectorBase gain = FloatVectorBase::LoadAligned(voiceGain);
    const FloatVectorBase slope = FloatVectorBase::LoadAligned(gainSlope);
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; frame += kLanes)
    {
        __m128 voicesLeft[kLanes], voicesRight[kLanes];
        for(int k = 0; k < kLanes; ++k)
        {
            const auto& output = signal.frames[frame + k];
            voicesLeft[k] = (output.left * gain).GetNative();
            voicesRight[k] = (Select(stereo, output.right, output.left) * gain).GetNative();
            gain += slope;
        }
        _MM_TRANSPOSE4_PS(voicesLeft[0], voicesLeft[1], voicesLeft[2], voicesLeft[3]);
        _MM_TRANSPOSE4_PS(voicesRight[0], voicesRight[1], voicesRight[2], voicesRight[3]);
        const FloatVectorBase mixLeft =
            ((FloatVectorBase(voicesLeft[0]) + FloatVectorBase(voicesLeft[1])) + FloatVectorBase(voicesLeft[2])) +
            FloatVectorBase(voicesLeft[3]);
        const FloatVectorBase mixRight =
            ((FloatVectorBase(voicesRight[0]) + FloatVectorBase(voicesRight[1])) + FloatVectorBase(voicesRight[2])) +
            FloatVectorBase(voicesRight[3]);
        (FloatVectorBase::LoadAligned(left + frame) + mixLeft).StoreAligned(left + frame);
        (FloatVectorBase::LoadAligned(right + frame) + mixRight).StoreAligned(right + frame);
    }
    gain.StoreAligned(voiceGain);
}

// The same mix eight floats wide, with a frame's four left and four right products side by side in one vector: the
// same products in the same order of additions, so the same sums. `stereo` marks the lanes whose right output is their
// own; `gain` is the lanes' voice gains, updated.
[[gnu::target("avx2")]] void MixGroupAvx2(const PcmOscDsp::OutputSignal& signal, __m128 stereo, float* gain,
                                          const float* slope, float* left, float* right)
{
    static_assert(sizeof(PcmOscDsp::OutputSignal::Frame) == 8 * sizeof(float));
    const __m256 rightOwn = _mm256_set_m128(stereo, _mm_setzero_ps());
    const __m128 startGain = _mm_load_ps(gain), gainSlope = _mm_load_ps(slope);
    __m256 gains = _mm256_set_m128(startGain, startGain);
    const __m256 slopes = _mm256_set_m128(gainSlope, gainSlope);
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; frame += kLanes)
    {
        __m256 voices[kLanes];
        for(int k = 0; k < kLanes; ++k)
        {
            const __m256 output = _mm256_loadu_ps(reinterpret_cast<const float*>(&signal.frames[frame + k]));
            const __m256 lefts = _mm256_permute2f128_ps(output, output, 0x00);
            voices[k] = _mm256_mul_ps(_mm256_blendv_ps(lefts, output, rightOwn), gains);
            gains = _mm256_add_ps(gains, slopes);
        }
        // The four-lane turn of each half: row k holds lane k of the four frames, left below and right above.
        const __m256 low01 = _mm256_unpacklo_ps(voices[0], voices[1]), low23 = _mm256_unpacklo_ps(voices[2], voices[3]);
        const __m256 high01 = _mm256_unpackhi_ps(voices[0], voices[1]);
        const __m256 high23 = _mm256_unpackhi_ps(voices[2], voices[3]);
        const __m256 lane0 = _mm256_shuffle_ps(low01, low23, 0x44), lane1 = _mm256_shuffle_ps(low01, low23, 0xee);
        const __m256 lane2 = _mm256_shuffle_ps(high01, high23, 0x44), lane3 = _mm256_shuffle_ps(high01, high23, 0xee);
        const __m256 mix = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(lane0, lane1), lane2), lane3);
        _mm_store_ps(left + frame, _mm_add_ps(_mm_load_ps(left + frame), _mm256_castps256_ps128(mix)));
        _mm_store_ps(right + frame, _mm_add_ps(_mm_load_ps(right + frame), _mm256_extractf128_ps(mix, 1)));
    }
    _mm_store_ps(gain, _mm256_castps256_ps128(gains));
}
} // namespace

QuarvelAudioProcessor::QuarvelAudioProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      groups(std::make_unique<VoiceGroup[]>(numGroups)), resampler(std::make_unique<OutputResampler>()),
      signal(std::make_unique<PcmOscDsp::OutputSignal>()), volumeData(std::make_shared<VolumeData>())
{
    setPlayConfigDetails(0, 2, engineRate, subBlockFrames);
    for(int group = 0; group < numGroups; ++group)
        for(int lane = 0; lane < kLanes; ++lane)
            groups[group].params.bytesPerSample[lane] = 2;
    for(int index = 0; index < numVoices; ++index)
    {
        voices[index].index = index;
        freeList[index] = &voices[index];
    }
    numFree = numVoices;
    UseAvx2(CpuHasAvx2());
}

bool QuarvelAudioProcessor::UseAvx2(bool on)
{
    avx2 = on && CpuHasAvx2();
    resampler->UseAvx2(avx2);
    for(int group = 0; group < numGroups; ++group)
        groups[group].dsp.UseAvx2(avx2);
    return avx2;
}

QuarvelAudioProcessor::~QuarvelAudioProcessor()
{
    if(multiSampleEditor != nullptr)
        multiSampleEditor->removeComponentListener(this);
}

void QuarvelAudioProcessor::SetMultiSampleEditor(MultiSampleEditorComponent* editor)
{
    juce::Component* component = editor;
    if(multiSampleEditor == component)
        return;
    if(multiSampleEditor != nullptr)
        multiSampleEditor->removeComponentListener(this);
    multiSampleEditor = component;
    if(component != nullptr)
        component->addComponentListener(this);
    else
        ClearMultiSample();
}

void QuarvelAudioProcessor::componentBeingDeleted(juce::Component& component)
{
    if(&component != multiSampleEditor)
        return;
    component.removeComponentListener(this);
    multiSampleEditor = nullptr;
    ClearMultiSample();
}

void QuarvelAudioProcessor::PublishMultiSample(const MultiSample& multiSample)
{
    Publish(MultiSampleSnapshot::Create(multiSample));
}

void QuarvelAudioProcessor::ClearMultiSample()
{
    Publish(nullptr);
}

void QuarvelAudioProcessor::Publish(std::shared_ptr<const MultiSampleSnapshot> snapshot)
{
    if(snapshot != nullptr)
        publishedSnapshots.push_back(snapshot);

    std::shared_ptr<const MultiSampleSnapshot> replaced;
    while(handoverBusy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield(); // the audio thread holds it only to copy one pointer
    replaced = std::exchange(handover, std::move(snapshot));
    handoverBusy.clear(std::memory_order_release);
    replaced.reset(); // released here, not on the audio thread

    // A snapshot held by nothing but this list can never be reached again: the audio thread takes new
    // references only from the hand-over and from the references it holds.
    std::erase_if(publishedSnapshots, [](const auto& kept) { return kept.use_count() == 1; });
}

bool QuarvelAudioProcessor::AddPendingMidiMessage(const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> lock(producerLock);
    return pendingMidi.Push(message.getRawData(), message.getRawDataSize());
}

float QuarvelAudioProcessor::GetVoiceGain(int index) const
{
    return groups[index / kLanes].voiceGain[index % kLanes];
}

void QuarvelAudioProcessor::prepareToPlay(double sampleRate, int)
{
    deviceRateSupported = resampler->Prepare(sampleRate);
    // Clicks made while no device ran are dropped rather than all played at once now. The audio callback is not
    // running here, so this thread may stand in for its consumer side.
    PendingMidiQueue::Message stale;
    while(pendingMidi.Pop(stale))
    {
    }
}

int32_t QuarvelAudioProcessor::ComputeIncrement(const MultiSampleSnapshot::Zone& zone, int note)
{
    const int key = zone.fixedPitch ? zone.originalKey : note;
    const int64_t pitch = TruncateToInt32(65536.0 * (key - 69.0)) +
                          TruncateToInt32(65536.0 * static_cast<double>(zone.basePitchSemitones)) +
                          static_cast<int64_t>(zone.tuneTenthsOfCents) * 65536 / 1000 -
                          65536 * static_cast<int64_t>(zone.originalKey) + 65536 * 69;
    const uint32_t ratio = std::min<uint32_t>(PitchUtil::ConvertPitchQ16ToFreqScaleQ24(ClampToInt32(pitch)), 0xfffffff);
    return static_cast<int32_t>(ratio << 2);
}

void QuarvelAudioProcessor::TakePublishedSnapshot()
{
    if(handoverBusy.test_and_set(std::memory_order_acquire))
        return; // the message thread is handing one over: take it at the next block
    const bool changed = handover != current;
    if(changed)
        current = handover; // the old one is still in publishedSnapshots: this is never the last reference
    handoverBusy.clear(std::memory_order_release);
    if(!changed)
        return;

    // The pitch settings change only with the snapshot, so the voices' increments are worked out here and at note
    // on, not again for every sub-block.
    for(int position = 0; position < numActive; ++position)
    {
        Voice& voice = *activeList[position];
        const MultiSampleSnapshot::Zone* same = current != nullptr ? current->FindZone(voice.zone->identity) : nullptr;
        voice.pitchZone = same != nullptr ? same : voice.zone.get();
        groups[voice.index / kLanes].params.targetIncrement[voice.index % kLanes] =
            ComputeIncrement(*voice.pitchZone, voice.note);
    }
}

void QuarvelAudioProcessor::HandleMidiMessage(const uint8_t* bytes, int size)
{
    if(size < 3)
        return;
    const int status = bytes[0] & 0xf0;
    const int note = bytes[1] & 0x7f;
    if(status == 0x90 && bytes[2] != 0)
        HandleNoteOn(note);
    else if(status == 0x80 || status == 0x90)
        HandleNoteOff(note);
}

void QuarvelAudioProcessor::HandleMidiMessagesUntil(int position, juce::MidiBufferIterator& iterator,
                                                    const juce::MidiBufferIterator& end)
{
    for(; iterator != end; ++iterator)
    {
        const juce::MidiMessageMetadata metadata = *iterator;
        if(metadata.samplePosition >= position)
            break;
        HandleMidiMessage(metadata.data, metadata.numBytes);
    }
}

void QuarvelAudioProcessor::HandleNoteOn(int note)
{
    if(current == nullptr)
        return;
    const MultiSampleSnapshot::Zone* zone = current->FindZoneForNote(note);
    if(zone == nullptr)
        return;

    Voice* voice = nullptr;
    for(int position = 0; position < numActive && voice == nullptr; ++position)
        if(activeList[position]->note == note)
            voice = activeList[position]; // restarted in place
    if(voice == nullptr && numActive == numVoices)
    {
        voice = activeList[0]; // the oldest, moved to the end
        std::copy(activeList + 1, activeList + numVoices, activeList);
        activeList[numVoices - 1] = voice;
    }
    if(voice == nullptr)
    {
        voice = freeList[0];
        std::copy(freeList + 1, freeList + numFree, freeList);
        --numFree;
        activeList[numActive++] = voice;
    }

    voice->active = true;
    voice->note = note;
    voice->zone = std::shared_ptr<const MultiSampleSnapshot::Zone>(current, zone);
    voice->pitchZone = zone;
    SetUpLane(*voice, *zone);
}

void QuarvelAudioProcessor::SetUpLane(Voice& voice, const MultiSampleSnapshot::Zone& zone)
{
    VoiceGroup& group = groups[voice.index / kLanes];
    const int lane = voice.index % kLanes;
    PcmOscAudioRateParams& params = group.params;
    group.voiceGain[lane] = 1.0f;
    group.gainSlope[lane] = 0.0f;
    group.activeFlag[lane] = -1;

    // A zone without audio, or whose start lies outside its audio, plays silence; the DSP itself refuses ends and
    // loops that would read outside the frames available.
    const int channels = zone.numChannels;
    const bool playable = zone.data != nullptr && (channels == 1 || channels == 2) && zone.normalStart >= 0 &&
                          zone.normalStart < zone.numFrames;
    const int64_t start = zone.normalStart;
    const int64_t loopLength = static_cast<int64_t>(zone.end) - zone.loopStart + 1;
    const bool fits = static_cast<int64_t>(zone.end) - start >= std::numeric_limits<int32_t>::min() &&
                      static_cast<int64_t>(zone.loopStart) - start >= std::numeric_limits<int32_t>::min() &&
                      loopLength <= std::numeric_limits<int32_t>::max();
    params.sampleData[lane] = playable && fits ? zone.data.get() + start * channels : nullptr;
    params.framesAvailable[lane] = static_cast<int32_t>(zone.numFrames - start);
    params.endFrame[lane] = static_cast<int32_t>(zone.end - start);
    params.loopStartFrame[lane] = static_cast<int32_t>(zone.loopStart - start);
    if(zone.oneShot)
    {
        params.loopLengthFrames[lane] = 0;
        params.loopPitchFactor[lane] = 1.0f;
    }
    else
    {
        params.loopLengthFrames[lane] = static_cast<int32_t>(loopLength);
        const int64_t loopTune = static_cast<int64_t>(zone.loopTuneTenthsOfCents) * 65536 / 1000;
        params.loopPitchFactor[lane] =
            static_cast<float>(PitchUtil::ConvertPitchQ16ToFreqScaleQ24(ClampToInt32(loopTune))) * (1.0f / 16777216.0f);
    }
    params.oneShot[lane] = zone.oneShot ? 1 : 0;

    params.initialIncrement[lane] = params.targetIncrement[lane] = ComputeIncrement(zone, voice.note);

    float leftGain = 1.0f + static_cast<float>(zone.leftLevelSignedTenthsOfPercent) / 1000.0f;
    float rightGain = 0.0f;
    if(channels != 2)
    {
        params.stereo[lane] = 0;
        params.channelSelect[lane] = 0;
    }
    else if(zone.channelSelect != 0)
    {
        params.stereo[lane] = 0;
        params.channelSelect[lane] = zone.channelSelect; // the DSP plays nothing for values other than 1 and 2
        rightGain = leftGain;
    }
    else
    {
        params.stereo[lane] = 1;
        params.channelSelect[lane] = 0;
        rightGain = 1.0f + static_cast<float>(zone.rightLevelSignedTenthsOfPercent) / 1000.0f;
    }
    if(zone.boost12dB)
    {
        leftGain *= 4.0f;
        rightGain *= 4.0f;
    }
    params.gainLeft[lane] = leftGain;
    params.gainRight[lane] = rightGain;

    BoolVectorBase mask;
    mask.SetLane(lane, true);
    group.dsp.Initialize(params, PcmOscDsp::kInterpolationRW17, mask);
}

void QuarvelAudioProcessor::HandleNoteOff(int note)
{
    for(int position = 0; position < numActive; ++position)
    {
        const Voice& voice = *activeList[position];
        if(voice.note == note)
        {
            groups[voice.index / kLanes].gainSlope[voice.index % kLanes] = -1.0f / releaseFrames;
            return;
        }
    }
}

void QuarvelAudioProcessor::FreeVoice(Voice& voice)
{
    VoiceGroup& group = groups[voice.index / kLanes];
    const int lane = voice.index % kLanes;
    group.params.sampleData[lane] = nullptr;
    group.activeFlag[lane] = 0;
    group.gainSlope[lane] = 0.0f;
    voice.active = false;
    voice.note = -1;
    voice.pitchZone = nullptr;
    voice.zone.reset(); // never the last reference: see publishedSnapshots

    Voice** end = std::remove(activeList, activeList + numActive, &voice);
    numActive = static_cast<int>(end - activeList);
    freeList[numFree++] = &voice;
}

void QuarvelAudioProcessor::RenderSubBlock(float* left, float* right)
{
    for(int groupIndex = 0; groupIndex < numGroups; ++groupIndex)
    {
        VoiceGroup& group = groups[groupIndex];
        const BoolVectorBase active(IntVectorBase::LoadAligned(group.activeFlag).GetNative());
        if(active.None())
            continue;
        // New pitches apply from the next DSP block on, through the increment slope.
        const IntVectorBase increment = group.dsp.GetIncrement();
        for(int lane = 0; lane < kLanes; ++lane)
            if(active[lane])
                group.dsp.SetIncrementSlope(lane, group.params.targetIncrement[lane] - increment[lane]);

        group.dsp.Process(group.params, signal.get(), PcmOscDsp::kInterpolationRW17, active);

        const BoolVectorBase stereo(group.params.stereo[0] != 0, group.params.stereo[1] != 0,
                                    group.params.stereo[2] != 0, group.params.stereo[3] != 0);
        if(avx2)
            MixGroupAvx2(*signal, stereo.GetNativeFloat(), group.voiceGain, group.gainSlope, left, right);
        else
            MixGroup(*signal, stereo, group.voiceGain, group.gainSlope, left, right);

        for(int lane = 0; lane < kLanes; ++lane)
            if(active[lane] && group.voiceGain[lane] <= 0.0f)
                FreeVoice(voices[groupIndex * kLanes + lane]);
    }
}

void QuarvelAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numFrames = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // Cleared first: taking the write pointers afterwards tells the buffer it holds sound again.
    buffer.clear();
    float* const* channels = buffer.getArrayOfWritePointers();
    TakePublishedSnapshot();

    int written = resampler->WriteLeftover(channels, numChannels, numFrames);

    PendingMidiQueue::Message pending;
    while(pendingMidi.Pop(pending))
        HandleMidiMessage(pending.bytes, pending.size);

    auto event = midiMessages.cbegin();
    const auto end = midiMessages.cend();
    HandleMidiMessagesUntil(written, event, end);

    // A refused device rate produces no frames: the block stays silent rather than spinning.
    int emptySubBlocks = 0;
    while(resampler->IsPrepared() && written < numFrames && emptySubBlocks < 16)
    {
        HandleMidiMessagesUntil(written + subBlockFrames, event, end);
        alignas(16) float left[subBlockFrames] = {};
        alignas(16) float right[subBlockFrames] = {};
        RenderSubBlock(left, right);
        const int produced = resampler->ProcessSubBlock(left, right);
        written += resampler->WriteStaged(produced, channels, numChannels, written, numFrames);
        emptySubBlocks = produced == 0 ? emptySubBlocks + 1 : 0;
    }
    HandleMidiMessagesUntil(std::numeric_limits<int>::max(), event, end);

    float leftPeak = volumeData->left.load(std::memory_order_relaxed);
    float rightPeak = volumeData->right.load(std::memory_order_relaxed);
    OutputResampler::FollowPeaks(leftPeak, rightPeak, channels, numChannels, numFrames);
    volumeData->left.store(leftPeak, std::memory_order_relaxed);
    volumeData->right.store(rightPeak, std::memory_order_relaxed);
}
} // namespace Orvane::Common
