/*
 * Fills its area with one flat colour looked up at each paint, so a change of enablement only has
 * to ask for a new paint.
 */
#include "DividerComponent.h"

#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
DividerComponent::DividerComponent() = default;

DividerComponent::~DividerComponent() = default;

void DividerComponent::enablementChanged()
{
    repaint();
}

void DividerComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::FindCommonColour(*this, isEnabled() ? CommonLookAndFeel::dividerColourId
                                                                     : CommonLookAndFeel::disabledDividerColourId));
}
} // namespace Orvane::Common
