/*
 * Creates control tapers from messages and handles the quantization steps they have in common. The
 * message's taper type picks the class, which then recalls itself; a type other than piecewise
 * linear gives a null pointer.
 */
#include "Parameter/ParameterControlTaper.h"

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"

namespace Orvane
{
void ParameterControlTaper::DebugDump(const char*) const {}

boost::shared_ptr<ParameterControlTaper>
ParameterControlTaper::CreateAndRecall(const VelkProtocolMessage::ControlTaper& message)
{
    if(message.taper_type_case() != VelkProtocolMessage::ControlTaper::kPiecewiseLinear)
        return {};
    boost::shared_ptr<ParameterControlTaper> taper(new PiecewiseLinearParameterControlTaper);
    taper->Recall(message);
    return taper;
}

int ParameterControlTaper::FindParamQuantization(int wanted) const
{
    if(quantization.empty())
        return 1;
    // Picks the smallest step not below wanted, or else the largest: with steps 1, 5 and 10, 3
    // gives 5 and 12 gives 10.
    const auto step = quantization.lower_bound(wanted);
    return step == quantization.end() ? *quantization.rbegin() : *step;
}

void ParameterControlTaper::RecallCommon(const VelkProtocolMessage::ControlTaper& message)
{
    quantization.clear();
    for(const int32_t step : message.quantization())
        if(step > 0)
            quantization.insert(step);
}

void ParameterControlTaper::StoreCommon(VelkProtocolMessage::ControlTaper& message) const
{
    for(const int32_t step : quantization)
        message.add_quantization(step);
}
} // namespace Orvane
