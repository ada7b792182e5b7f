/*
 * Turns the phases of four LFO lanes into levels, paired with the sudden part of the level's
 * change since the tick began; shapes without jumps give 0 there. The periodic generators depend
 * on phase and previousPhase alone, by arithmetic, step lists or interpolated tables. The random
 * ones keep their levels, cycle speed and generator state in the parameter block and renew levels
 * and speed when wrapMask marks a new cycle. So phase, previousPhase and wrapMask must be up to
 * date before a generator runs. The name list and the function table share one order.
 */
#include "SubRate/Components/Modulator/LFO/LfoWaveforms.h"
#include "SubRate/Components/Modulator/EngineRandom.h"

#include <cmath>

namespace Orvane
{
// Entry i names the shape that entry i of LfoWaveformGenerators computes: "Sine" is 4 in both,
// "Random1 (S/H)" is 13. Adding, removing or moving a name needs the same change there, and an
// array left short would end in null pointers.
const char* const LfoWaveformTypeNames[kNumLfoWaveforms] = {
    "Triangle",
    "Saw Down",
    "Saw Up",
    "Square",
    "Sine",
    "Guitar",
    "Exponential Triangle",
    "Exponential Saw Down",
    "Exponential Saw Up",
    "Step Triangle-4",
    "Step Triangle-6",
    "Step Saw Down-4",
    "Step Saw Down-6",
    "Random1 (S/H)",
    "Random2 (S/H)",
    "Random3 (S/H)",
    "Random4 (Continuous)",
    "Random5 (Continuous)",
    "Random6 (Continuous)",
};

// Rising from -1 to +1, within 7e-5 of 2 (i / 127)^2 - 1.
const std::array<float, 128> ExpSawTable = {
    -1.0f,        -0.9998779f,  -0.9995117f,  -0.9989013f,   -0.9980468f,  -0.9969481f,  -0.9955443f,
    -0.99395734f, -0.9920652f,  -0.98998994f, -0.9876095f,   -0.9850459f,  -0.9821772f,  -0.9790643f,
    -0.9757073f,  -0.9721061f,  -0.96826077f, -0.9641713f,   -0.9598376f,  -0.95525986f, -0.95043796f,
    -0.94537187f, -0.9400006f,  -0.9344462f,  -0.92858666f,  -0.922544f,   -0.91619617f, -0.9096042f,
    -0.90282905f, -0.8957488f,  -0.88842434f, -0.88085574f,  -0.873043f,   -0.8649861f,  -0.8566851f,
    -0.8481399f,  -0.8393506f,  -0.83025604f, -0.8209784f,   -0.8114566f,  -0.80162966f, -0.79155856f,
    -0.78130436f, -0.770745f,   -0.7599414f,  -0.7489547f,   -0.7376629f,  -0.7261269f,  -0.71434677f,
    -0.7023225f,  -0.690054f,   -0.6774804f,  -0.66472363f,  -0.6517228f,  -0.6384167f,  -0.6249275f,
    -0.6111942f,  -0.5971557f,  -0.582873f,   -0.56840724f,  -0.55363625f, -0.5386212f,  -0.5233619f,
    -0.5078585f,  -0.49211097f, -0.47611928f, -0.45988342f,  -0.44340342f, -0.42667928f, -0.40964994f,
    -0.39243752f, -0.3749199f,  -0.35721916f, -0.33921322f,  -0.3210242f,  -0.30253f,    -0.28379163f,
    -0.2648091f,  -0.24564348f, -0.22617267f, -0.20645772f,  -0.18643758f, -0.16623431f, -0.14578693f,
    -0.12509537f, -0.10409863f, -0.08291879f, -0.061494797f, -0.03976562f, -0.017853329f, 0.004364147f,
    0.02682577f,  0.04953154f,  0.072420426f, 0.09561449f,   0.11905271f,  0.14273506f,  0.16666158f,
    0.19089328f,  0.21530809f,  0.23996703f,  0.26487014f,   0.29007843f,  0.31546983f,  0.3411664f,
    0.36704612f,  0.393231f,    0.41966003f,  0.4463332f,    0.4731895f,   0.50035095f,  0.5277566f,
    0.55540633f,  0.5833003f,   0.61149937f,  0.6398816f,    0.66850793f,  0.69737846f,  0.72655416f,
    0.75591296f,  0.78557694f,  0.8154851f,   0.84557635f,   0.87597275f,  0.90661335f,  0.9374981f,
    0.968627f,    1.0f,
};

namespace
{
// A one-sided bump, never negative; entries 0 ... 13 and 124 ... 127 are 0, the peak is entry 85.
constexpr float kGuitarCycle[128] = {
    0.0f,        0.0f,        0.0f,        0.0f,        0.0f,        0.0f,        0.0f,        0.0f,
    0.0f,        0.0f,        0.0f,        0.0f,        0.0f,        0.0f,        0.00020744f, 0.00109507f,
    0.00459877f, 0.00804663f, 0.0109864f,  0.01703503f, 0.02392904f, 0.03223978f, 0.04312199f, 0.05463942f,
    0.06691163f, 0.0808909f,  0.09577232f, 0.11008594f, 0.1258628f,  0.14298235f, 0.15831839f, 0.17236415f,
    0.18839294f, 0.20543173f, 0.22233918f, 0.24049234f, 0.25681543f, 0.2708321f,  0.28528956f, 0.29924685f,
    0.31113386f, 0.32392704f, 0.34035787f, 0.3574996f,  0.3759856f,  0.39733884f, 0.41641098f, 0.4324072f,
    0.44963083f, 0.46745113f, 0.48671097f, 0.50661564f, 0.5233957f,  0.54075414f, 0.5591938f,  0.5790894f,
    0.60182977f, 0.62353355f, 0.64472115f, 0.6662554f,  0.6870982f,  0.70856375f, 0.73032117f, 0.7530564f,
    0.7771275f,  0.79991174f, 0.8223737f,  0.84372246f, 0.86236143f, 0.8817331f,  0.90052325f, 0.91700405f,
    0.933198f,   0.9465124f,  0.9567037f,  0.96655124f, 0.97507006f, 0.9809033f,  0.98423f,    0.9860574f,
    0.9871343f,  0.9877301f,  0.9881584f,  0.9883542f,  0.9883489f,  0.98844737f, 0.9882372f,  0.98723125f,
    0.98415935f, 0.9765281f,  0.9615563f,  0.93881243f, 0.9144821f,  0.8907402f,  0.8633273f,  0.8280993f,
    0.78569824f, 0.7466805f,  0.705392f,   0.6525634f,  0.59764f,    0.54256654f, 0.48958507f, 0.44143474f,
    0.39594233f, 0.35049042f, 0.30685905f, 0.2712135f,  0.23661403f, 0.20193955f, 0.16835427f, 0.13554263f,
    0.10960661f, 0.08787586f, 0.06872493f, 0.05327952f, 0.04018046f, 0.02858898f, 0.01973447f, 0.01393239f,
    0.00808541f, 0.00417342f, 0.00231973f, 0.00023694f, 0.0f,        0.0f,        0.0f,        0.0f,
};

// One cycle in 128 steps, starting at 0 and peaking with 1 at entry 32. Taking i modulo 128 makes
// the entries from 128 on repeat the start, so the interpolation of step 127 runs on into the next
// cycle.
LfoWaveTable MakeSineTable()
{
    LfoWaveTable table{};
    for(int i = 0; i < kLfoTableSize; ++i)
        table[i] = static_cast<float>(std::sin(2.0 * M_PI * (i % 128) / 128.0));
    return table;
}

// The rising curve as it stands, slow at first and steeper later: it crosses 0 only between
// entries 89 and 90, well past the middle of the cycle.
LfoWaveTable MakeExpSawUpTable()
{
    LfoWaveTable table{};
    for(int i = 0; i < 128; ++i)
        table[i] = ExpSawTable[i];
    // The guards hold the end value 1, not the start value -1. With -1, step 127 would be
    // interpolated as a ramp back down over the last 128th of the cycle, and the fall would no
    // longer happen at the wrap.
    table[128] = table[129] = 1.0f;
    return table;
}

// The rising curve reversed in time, not in sign: entry 0 is ExpSawTable[127] = 1 and entry 127 is
// ExpSawTable[0] = -1, so it drops steeply first and flattens out at the bottom.
LfoWaveTable MakeExpSawDownTable()
{
    LfoWaveTable table{};
    for(int i = 0; i < 128; ++i)
        table[i] = ExpSawTable[127 - i];
    // As in the rising table, the guards repeat the last value so that the jump stays at the wrap.
    table[128] = table[129] = -1.0f;
    return table;
}

// A rising and a falling flank of 64 steps, both taken from the rising curve at double speed.
LfoWaveTable MakeExpTriTable()
{
    LfoWaveTable table{};
    for(int k = 0; k < 64; ++k)
    {
        // The rise reads the even entries 0 ... 126 and the fall the odd entries 127 ... 1. For k
        // = 63 the rise ends on ExpSawTable[126] = 0.968627, and entry 64 opens the fall with the
        // peak of 1, so neither turning point is doubled.
        table[k] = ExpSawTable[2 * k];
        table[64 + k] = ExpSawTable[127 - 2 * k];
    }
    // This shape has no jump, so the guards are the start of the next cycle: step 127 runs from
    // about -0.99988 to -1.
    table[128] = table[0];
    table[129] = table[1];
    return table;
}

// The bump with wrapped guards. Both ends of the cycle are 0, so it closes without a step, and its
// output stays within 0 ... 1 instead of swinging around 0.
LfoWaveTable MakeGuitarTable()
{
    LfoWaveTable table{};
    for(int i = 0; i < 128; ++i)
        table[i] = kGuitarCycle[i];
    table[128] = table[0];
    table[129] = table[1];
    return table;
}
} // namespace

// Built at start-up, before any LFO exists.
const LfoWaveTable SineTable = MakeSineTable();
// ExpSawTable is initialised with constants and so is filled before these run-time initialisers
// read it.
const LfoWaveTable ExpSawUpTable = MakeExpSawUpTable();
const LfoWaveTable ExpSawDownTable = MakeExpSawDownTable();
const LfoWaveTable ExpTriTable = MakeExpTriTable();
const LfoWaveTable GuitarTable = MakeGuitarTable();

// round(8192 x 2^((k - 64) / 32)) within one unit.
const std::array<uint16_t, 129> RandomSpeedPow2TableQ13 = {
    2048,  2093,  2138,  2185,  2233,  2282,  2332,  2383,  2435,  2488,  2543,  2599,  2655,  2714,  2773,
    2834,  2896,  2959,  3024,  3090,  3158,  3227,  3298,  3370,  3443,  3520,  3597,  3675,  3756,  3837,
    3922,  4008,  4096,  4185,  4277,  4371,  4467,  4564,  4664,  4766,  4870,  4977,  5086,  5197,  5311,
    5428,  5546,  5668,  5792,  5919,  6048,  6181,  6316,  6455,  6596,  6741,  6888,  7039,  7193,  7351,
    7512,  7676,  7844,  8016,  8192,  8371,  8554,  8741,  8933,  9129,  9329,  9533,  9741,  9954,  10173,
    10396, 10623, 10856, 11094, 11336, 11585, 11839, 12097, 12363, 12633, 12910, 13193, 13482, 13777, 14078,
    14387, 14702, 15024, 15353, 15689, 16032, 16384, 16742, 17108, 17484, 17866, 18258, 18658, 19066, 19483,
    19910, 20346, 20792, 21247, 21712, 22188, 22673, 23170, 23678, 24196, 24725, 25267, 25821, 26386, 26963,
    27554, 28157, 28774, 29404, 30048, 30706, 31378, 32065, 32768,
};

// Entries 0 ... 7 are fixed. Entries 8 ... 255 are the 248 evenly spaced values -0.978 + 1.958 (k + 0.5) / 248,
// k = 0 ... 247 (124 of each sign), in the order of a Fisher-Yates shuffle (i from 247 down to 1, j = (s >> 8)
// mod (i + 1)) driven by the engine generator s' = s x 196314165 + 907633515 from s = 0x4C464F.
const std::array<float, 256> LfoVariationTable = {
    -0.168067902f, 0.0631234273f, -0.430585206f, 0.261545837f, 0.70683676f, 0.233937353f,
    -0.206608519f, -0.185749307f, 0.826044381f, 0.0444233865f, 0.944471776f, -0.0740040317f,
    0.526028216f, 0.233907253f, -0.421391129f, 0.454971761f, -0.626665294f, 0.952366948f,
    -0.00294758053f, -0.926681459f, 0.802358866f, 0.770778239f, -0.113479838f, -0.618770182f,
    -0.184536293f, 0.131270155f, -0.658245981f, 0.699721754f, 0.0760040358f, -0.0897943527f,
    -0.713512123f, 0.644455671f, -0.224012092f, 0.865520179f, -0.255592734f, 0.31285888f,
    -0.366124988f, -0.0424233861f, -0.460866928f, 0.202326611f, -0.445076615f, 0.273383051f,
    -0.413495958f, 0.265487909f, -0.342439502f, -0.0818991959f, 0.739197552f, 0.241802424f,
    0.857625008f, 0.328649193f, 0.936576605f, 0.0838991925f, -0.705616951f, -0.168745965f,
    0.383915335f, 0.715512097f, 0.352334678f, 0.502342761f, 0.0207379032f, -0.271383077f,
    -0.88720566f, -0.508237898f, -0.381915331f, -0.0266330652f, 0.762883067f, 0.218116939f,
    0.96026212f, 0.162850812f, -0.950366914f, 0.478657246f, -0.539818525f, -0.0976895168f,
    0.612874985f, -0.318754047f, -0.310858876f, -0.129270166f, 0.573399186f, 0.968157232f,
    0.920786262f, 0.928681433f, 0.0128427418f, -0.200326607f, -0.689826608f, 0.68393147f,
    -0.910891116f, -0.0108427424f, -0.137165323f, 0.754987895f, -0.831939518f, -0.0345282257f,
    -0.555608869f, -0.4687621f, -0.476657271f, 0.439181447f, 0.691826642f, 0.565504014f,
    -0.295068562f, -0.429286301f, 0.0996895134f, -0.642455637f, -0.56350404f, -0.74509275f,
    -0.279278219f, 0.747092724f, -0.634560466f, 0.541818559f, -0.571399212f, -0.752987921f,
    -0.208221778f, 0.115479842f, 0.549713731f, 0.336544365f, 0.376020163f, -0.500342727f,
    0.557608843f, -0.247697577f, 0.210221767f, 0.391810477f, 0.40760082f, 0.660245955f,
    -0.800358891f, 0.15495564f, 0.810254037f, -0.602979839f, 0.904995978f, -0.0187379029f,
    0.107584678f, -0.974052429f, 0.889205635f, 0.0681088716f, -0.816149175f, 0.304963708f,
    0.415495962f, 0.226012096f, -0.121375002f, 0.707616925f, 0.36022985f, -0.152955651f,
    -0.902995944f, 0.0286330637f, -0.389810473f, 0.676036298f, 0.533923388f, -0.768778205f,
    -0.824044347f, -0.437181443f, -0.160850808f, -0.0582137108f, -0.83983469f, -0.231907263f,
    -0.79246372f, -0.737197578f, -0.263487905f, -0.650350809f, -0.587189496f, 0.620770156f,
    0.0523185469f, -0.697721779f, 0.794463694f, -0.966157258f, 0.604979813f, 0.178641126f,
    0.873415351f, -0.871415317f, -0.51613307f, 0.494447589f, -0.302963704f, -0.760883093f,
    -0.334544361f, -0.0661088675f, 0.818149209f, -0.350334674f, 0.668141127f, 0.518133044f,
    0.368124992f, -0.879310489f, 0.881310463f, 0.589189529f, -0.776673377f, 0.849729836f,
    -0.808254004f, 0.344439507f, 0.0917943567f, 0.320754021f, -0.452971786f, 0.249697581f,
    -0.934576631f, -0.547713697f, -0.19243145f, -0.729302406f, -0.492447585f, 0.77867341f,
    0.00494758086f, -0.14506048f, -0.484552413f, 0.297068536f, 0.652350783f, 0.194431454f,
    0.897100806f, -0.405600816f, -0.721407235f, 0.0602137111f, -0.895100832f, -0.863520145f,
    0.399705648f, 0.91289115f, 0.257592738f, 0.139165327f, -0.524028242f, 0.281278223f,
    0.723407269f, 0.786568522f, 0.447076619f, 0.976052403f, -0.855624974f, -0.397705644f,
    -0.61087501f, -0.918786287f, 0.423391134f, -0.326649189f, -0.595084667f, 0.597084701f,
    -0.28717339f, 0.833939493f, -0.847729862f, 0.841834664f, 0.73130244f, -0.942471802f,
    -0.666141152f, -0.216116935f, 0.186536297f, -0.674036264f, -0.531923413f, -0.958262086f,
    -0.23980242f, 0.581294358f, -0.374020159f, 0.510237932f, -0.0503185466f, 0.470762104f,
    0.6365605f, -0.176641136f, 0.628665328f, 0.462866932f, 0.431286305f, -0.784568548f,
    0.123374999f, -0.105584681f, -0.579294384f, 0.289173394f, 0.147060484f, 0.486552417f,
    -0.358229846f, 0.036528226f, 0.170745969f, -0.681931436f,
};

namespace
{
namespace LfoWave
{
using Result = ModulationValue<FloatVectorBase>;

// A cycle of 2^31 becomes a span of 2 with this factor, for levels from -1 to 1, and a span of 1
// with kPhaseToCycle, for positions within the cycle. Both are powers of two, so the
// multiplication itself adds no rounding.
constexpr float kPhaseToUnit = 1.0f / 1073741824.0f; // 2^-30
constexpr float kPhaseToCycle = 1.0f / 2147483648.0f; // 2^-31

// p / 2^30 - 1: the phase as a number in [-1, 1).
FloatVectorBase PhaseToX(IntVectorBase phase)
{
    return FloatVectorBase::FromInt(phase) * FloatVectorBase(kPhaseToUnit) - FloatVectorBase(1.0f);
}

// Linear interpolation between the 128 steps of a cycle; step 127 reads the guard entry 128.
FloatVectorBase ReadTable(const LfoWaveTable& table, IntVectorBase phase)
{
    // Lanes may stand at different table steps, so they are looked up one by one.
    float out[4];
    for(int lane = 0; lane < 4; ++lane)
    {
        // The mask drops the sign bit, which keeps the index within 0 ... 127 and index + 1 within
        // the guard. The top 7 of the 31 bits select the step and the lower 24 the place inside
        // it: 0x20800000 gives index 32 and fraction 0.5, halfway between entries 32 and 33.
        const uint32_t p = static_cast<uint32_t>(phase[lane]) & 0x7fffffffu;
        const uint32_t index = p >> 24;
        const float fraction = static_cast<float>(p & 0xffffffu) * (1.0f / 16777216.0f);
        out[lane] = table[index] + fraction * (table[index + 1] - table[index]);
    }
    return FloatVectorBase(out[0], out[1], out[2], out[3]);
}

// The states are unsigned in the block and signed in the vector; the bits stay the same both here
// and in StoreRandomState.
IntVectorBase LoadRandomState(const LfoSubRateParams& params)
{
    return IntVectorBase::Load(reinterpret_cast<const int32_t*>(params.randomState));
}

void StoreRandomState(LfoSubRateParams& params, IntVectorBase state)
{
    for(int lane = 0; lane < 4; ++lane)
        params.randomState[lane] = static_cast<uint32_t>(state[lane]);
}

// The masked lanes take the next state; returns it in every lane.
IntVectorBase AdvanceRandomState(LfoSubRateParams& params, BoolVectorBase mask)
{
    // Calls made one after another in the same tick yield successive draws, because the stored
    // state is read anew here. Lanes outside the mask keep their state but still get a computed
    // value back, so the caller must select it away.
    const IntVectorBase state = LoadRandomState(params);
    const IntVectorBase next = EngineRandom::Next(state);
    StoreRandomState(params, Select(mask, next, state));
    return next;
}

// Runs the scalar draw on the four states. The results go to randomSpeed, which is in Q13, where
// 8192 stands for 1.
IntVectorBase SpeedDraws(IntVectorBase states)
{
    return IntVectorBase(RandomSpeedDraw(static_cast<uint32_t>(states[0])),
                         RandomSpeedDraw(static_cast<uint32_t>(states[1])),
                         RandomSpeedDraw(static_cast<uint32_t>(states[2])),
                         RandomSpeedDraw(static_cast<uint32_t>(states[3])));
}

// Turns an integer lane mask into a boolean one; a lane counts as set with any non-zero value, not
// just with all bits.
BoolVectorBase IsSet(IntVectorBase mask)
{
    return mask != IntVectorBase(0);
}

// Picks the value by counting how many bounds the phase has reached; a phase equal to a bound
// belongs to the step it opens. N values need N - 1 bounds. With kQuarterBounds, phase 0x50000000
// has reached two of three, so it reads values[2].
template <int N>
FloatVectorBase StepValue(IntVectorBase phase, const int32_t (&bounds)[N - 1], const float (&values)[N])
{
    IntVectorBase index(0);
    for(const int32_t bound : bounds)
        index -= IntVectorBase::FromMask(phase >= IntVectorBase(bound)); // a true lane is -1
    return FloatVectorBase(values[index[0]], values[index[1]], values[index[2]], values[index[3]]);
}

// Quarters of the 2^31 cycle. The sixths below are rounded down to whole phase units, apart from
// the exact half 0x40000000.
constexpr int32_t kQuarterBounds[3] = {0x20000000, 0x40000000, 0x60000000};
constexpr int32_t kSixthBounds[5] = {357913941, 715827882, 0x40000000, 1431655765, 1789569706};
constexpr float kThird = 1.0f / 3.0f;
// Starts at the bottom, whereas the smooth triangle starts at 0. The middle level occurs twice,
// once on the way up and once on the way down.
constexpr float kTriangle4Values[4] = {-1.0f, 0.0f, 1.0f, 0.0f};
constexpr float kTriangle6Values[6] = {-1.0f, -kThird, kThird, 1.0f, kThird, -kThird};
// Evenly spaced from 1 to -1 with both ends included: 2/3 apart for four steps, 0.4 apart for six.
constexpr float kSawDown4Values[4] = {1.0f, kThird, -kThird, -1.0f};
constexpr float kSawDown6Values[6] = {1.0f, 0.6f, 0.2f, -0.2f, -0.6f, -1.0f};

// Evaluates the staircase at both ends of the tick. The difference is 0 while the phase stays in
// one step, so a jump shows up only in the tick that changes level.
template <int N>
Result StepWaveform(const LfoSubRateParams& params, const int32_t (&bounds)[N - 1], const float (&values)[N])
{
    const FloatVectorBase value = StepValue<N>(params.phase, bounds, values);
    const FloatVectorBase before = StepValue<N>(params.previousPhase, bounds, values);
    // The wrap of a step saw climbs from -1 to 1, a difference of 2 that is limited to 1; its
    // ordinary steps of -2/3 or -0.4 pass unchanged.
    return {value, Clamp(value - before, FloatVectorBase(-1.0f), FloatVectorBase(1.0f))};
}

// Starts at 0 and rises, in line with the sine. Being continuous, it reports no jump.
Result GenerateWaveformTriangle(LfoSubRateParams& params, IntVectorBase)
{
    // Moves the phase on by three quarters of a cycle, with the mask removing the overflow. Phase
    // 0 gives 0x60000000, x = 0.5 and level 0; a quarter cycle gives 0, x = -1 and the peak 1;
    // three quarters give 0x40000000, x = 0 and the bottom -1.
    const IntVectorBase shifted = (params.phase + IntVectorBase(0x60000000)) & IntVectorBase(0x7fffffff);
    return {FloatVectorBase(2.0f) * Abs(PhaseToX(shifted)) - FloatVectorBase(1.0f), FloatVectorBase(0.0f)};
}

// Falls from 1 to -1 over the cycle and jumps up at the wrap.
Result GenerateWaveformSawDown(LfoSubRateParams& params, IntVectorBase)
{
    const FloatVectorBase x = PhaseToX(params.phase);
    // The level is -x, so its change is the previous x minus x. Within a cycle that is negative
    // and clamps to 0, which leaves the steady slope out. Over a wrap from x = 0.75 to -0.75 it is
    // 1.5 and clamps to 1.
    return {-x, Clamp(PhaseToX(params.previousPhase) - x, FloatVectorBase(0.0f), FloatVectorBase(1.0f))};
}

Result GenerateWaveformSawUp(LfoSubRateParams& params, IntVectorBase)
{
    const FloatVectorBase x = PhaseToX(params.phase);
    // Mirror case of the falling saw: the slope is positive and clamps to 0, and only the drop at
    // the wrap remains, down to -1.
    return {x, Clamp(x - PhaseToX(params.previousPhase), FloatVectorBase(-1.0f), FloatVectorBase(0.0f))};
}

// High for the first half of the cycle, phases 0 ... 0x3fffffff, and low from 0x40000000 on.
FloatVectorBase SquareValue(IntVectorBase phase)
{
    return Select(phase <= IntVectorBase(0x3fffffff), FloatVectorBase(1.0f), FloatVectorBase(-1.0f));
}

Result GenerateWaveformSquare(LfoSubRateParams& params, IntVectorBase)
{
    const FloatVectorBase value = SquareValue(params.phase);
    // Both edges count, so the clamp is two-sided: a swing of 2 in either direction becomes 1 or
    // -1.
    return {value, Clamp(value - SquareValue(params.previousPhase), FloatVectorBase(-1.0f), FloatVectorBase(1.0f))};
}

Result GenerateWaveformSine(LfoSubRateParams& params, IntVectorBase)
{
    return {ReadTable(SineTable, params.phase), FloatVectorBase(0.0f)};
}

Result GenerateWaveformGuitar(LfoSubRateParams& params, IntVectorBase)
{
    return {ReadTable(GuitarTable, params.phase), FloatVectorBase(0.0f)};
}

// The table closes on its own start value, so the wrap needs no jump.
Result GenerateWaveformExpTriangle(LfoSubRateParams& params, IntVectorBase)
{
    return {ReadTable(ExpTriTable, params.phase), FloatVectorBase(0.0f)};
}

Result GenerateWaveformExpSawDown(LfoSubRateParams& params, IntVectorBase)
{
    const FloatVectorBase value = ReadTable(ExpSawDownTable, params.phase);
    const FloatVectorBase before = ReadTable(ExpSawDownTable, params.previousPhase);
    // The curve only falls within a cycle, so a positive difference can come only from the wrap.
    // The one-sided clamp keeps that and drops the slope.
    return {value, Clamp(value - before, FloatVectorBase(0.0f), FloatVectorBase(1.0f))};
}

Result GenerateWaveformExpSawUp(LfoSubRateParams& params, IntVectorBase)
{
    const FloatVectorBase value = ReadTable(ExpSawUpTable, params.phase);
    const FloatVectorBase before = ReadTable(ExpSawUpTable, params.previousPhase);
    // The same with the signs reversed: only the drop at the wrap is negative.
    return {value, Clamp(value - before, FloatVectorBase(-1.0f), FloatVectorBase(0.0f))};
}

Result GenerateWaveformTriangleStep4(LfoSubRateParams& params, IntVectorBase)
{
    return StepWaveform<4>(params, kQuarterBounds, kTriangle4Values);
}

Result GenerateWaveformTriangleStep6(LfoSubRateParams& params, IntVectorBase)
{
    return StepWaveform<6>(params, kSixthBounds, kTriangle6Values);
}

Result GenerateWaveformSawDownStep4(LfoSubRateParams& params, IntVectorBase)
{
    return StepWaveform<4>(params, kQuarterBounds, kSawDown4Values);
}

Result GenerateWaveformSawDownStep6(LfoSubRateParams& params, IntVectorBase)
{
    return StepWaveform<6>(params, kSixthBounds, kSawDown6Values);
}

// Sample and hold: a wrapped lane of the mask takes a new level (a random sign only, with signOnly) and, with
// newSpeed, a new cycle speed from a second draw. The jump is the step of the level.
Result SampleAndHold(LfoSubRateParams& params, IntVectorBase laneMask, bool newSpeed, bool signOnly)
{
    // laneMask says which lanes this call may change; take narrows them to those that have just
    // begun a new cycle.
    const BoolVectorBase mask = IsSet(laneMask);
    const BoolVectorBase take = mask & IsSet(params.wrapMask);
    // The state advances for the masked lanes on every call, not only on a wrap, and unused draws
    // are discarded. The level taken at a wrap therefore also depends on how many ticks have
    // passed. Using take here instead would change the random sequence.
    FloatVectorBase level = EngineRandom::ToFloat(AdvanceRandomState(params, mask));
    if(signOnly)
        level = Select(level < FloatVectorBase(0.0f), FloatVectorBase(-1.0f), FloatVectorBase(1.0f));
    // Kept before the overwrite, as the jump is measured against it. Lanes that take nothing keep
    // their level and so get a jump of 0.
    const FloatVectorBase before = params.currentRandomLevel;
    params.currentRandomLevel = Select(take, level, before);
    // Needs its own draw so that speed and level do not come from the same state. Shapes with
    // newSpeed thus use two draws per tick, the others one.
    if(newSpeed)
        params.randomSpeed = Select(take, SpeedDraws(AdvanceRandomState(params, mask)), params.randomSpeed);
    const FloatVectorBase value = params.currentRandomLevel;
    // Levels going from -0.5 to 0.75 differ by 1.25, which is limited to 1.
    return {value, Clamp(value - before, FloatVectorBase(-1.0f), FloatVectorBase(1.0f))};
}

// A straight glide over one cycle from the previous level to the current one.
FloatVectorBase Glide(const LfoSubRateParams& params)
{
    // The fraction of the cycle covered so far. From -0.5 to 0.5 at phase 0x20000000 it is 0.25,
    // giving -0.25.
    const FloatVectorBase position = FloatVectorBase::FromInt(params.phase) * FloatVectorBase(kPhaseToCycle);
    return params.previousRandomLevel + (params.currentRandomLevel - params.previousRandomLevel) * position;
}

// Continuous random: a wrapped lane of the mask glides from its last level to a new one and, with newSpeed,
// takes a new cycle speed from a second draw.
Result RandomGlide(LfoSubRateParams& params, IntVectorBase laneMask, bool newSpeed)
{
    const BoolVectorBase mask = IsSet(laneMask);
    const BoolVectorBase take = mask & IsSet(params.wrapMask);
    // Must come before the new level is stored: the glide then starts from the level the last one
    // was heading for, and the output stays continuous over the wrap. In the reverse order both
    // ends would be the new level, giving a jump followed by a flat cycle.
    params.previousRandomLevel = Select(take, params.currentRandomLevel, params.previousRandomLevel);
    const FloatVectorBase level = EngineRandom::ToFloat(AdvanceRandomState(params, mask));
    params.currentRandomLevel = Select(take, level, params.currentRandomLevel);
    if(newSpeed)
        params.randomSpeed = Select(take, SpeedDraws(AdvanceRandomState(params, mask)), params.randomSpeed);
    // The glide is evaluated after the update, so a lane that has just wrapped is already on its
    // new path.
    return {Glide(params), FloatVectorBase(0.0f)};
}

Result GenerateWaveformRandomLevel(LfoSubRateParams& params, IntVectorBase mask)
{
    return SampleAndHold(params, mask, false, false);
}

Result GenerateWaveformRandomLevelTime(LfoSubRateParams& params, IntVectorBase mask)
{
    return SampleAndHold(params, mask, true, false);
}

// Holds -1 or 1 for cycles of random length. The sign is drawn afresh, so neighbouring cycles may
// share it and show no edge.
Result GenerateWaveformRandomTime(LfoSubRateParams& params, IntVectorBase mask)
{
    return SampleAndHold(params, mask, true, true);
}

Result GenerateWaveformRandomLevelVector(LfoSubRateParams& params, IntVectorBase mask)
{
    return RandomGlide(params, mask, false);
}

Result GenerateWaveformRandomLevelTimeVector(LfoSubRateParams& params, IntVectorBase mask)
{
    return RandomGlide(params, mask, true);
}

// Alternates between -1 and +1 every cycle, each flank taking one cycle of random length.
Result GenerateWaveformRandomTimeVector(LfoSubRateParams& params, IntVectorBase laneMask)
{
    const BoolVectorBase mask = IsSet(laneMask);
    const BoolVectorBase take = mask & IsSet(params.wrapMask);
    // In a lane that wraps, this is now the level just reached, and the target below is its
    // opposite. A level of 0 counts as not positive and heads for 1.
    params.previousRandomLevel = Select(take, params.currentRandomLevel, params.previousRandomLevel);
    const FloatVectorBase target =
        Select(params.previousRandomLevel > FloatVectorBase(0.0f), FloatVectorBase(-1.0f), FloatVectorBase(1.0f));
    params.currentRandomLevel = Select(take, target, params.currentRandomLevel);
    // The only draw of this shape, since its levels are fixed; lanes that did not wrap keep their
    // speed although their state moves on.
    params.randomSpeed = Select(take, SpeedDraws(AdvanceRandomState(params, mask)), params.randomSpeed);
    return {Glide(params), FloatVectorBase(0.0f)};
}
} // namespace LfoWave
} // namespace

// In the order of LfoWaveformTypeNames. The shared signature lets a caller treat the shapes alike,
// but only the six random entries at the end use the lane mask and change the parameter block; the
// others compute all four lanes and leave it untouched.
const LfoWaveformGenerator LfoWaveformGenerators[kNumLfoWaveforms] = {
    LfoWave::GenerateWaveformTriangle,
    LfoWave::GenerateWaveformSawDown,
    LfoWave::GenerateWaveformSawUp,
    LfoWave::GenerateWaveformSquare,
    LfoWave::GenerateWaveformSine,
    LfoWave::GenerateWaveformGuitar,
    LfoWave::GenerateWaveformExpTriangle,
    LfoWave::GenerateWaveformExpSawDown,
    LfoWave::GenerateWaveformExpSawUp,
    LfoWave::GenerateWaveformTriangleStep4,
    LfoWave::GenerateWaveformTriangleStep6,
    LfoWave::GenerateWaveformSawDownStep4,
    LfoWave::GenerateWaveformSawDownStep6,
    LfoWave::GenerateWaveformRandomLevel,
    LfoWave::GenerateWaveformRandomLevelTime,
    LfoWave::GenerateWaveformRandomTime,
    LfoWave::GenerateWaveformRandomLevelVector,
    LfoWave::GenerateWaveformRandomLevelTimeVector,
    LfoWave::GenerateWaveformRandomTimeVector,
};
} // namespace Orvane
