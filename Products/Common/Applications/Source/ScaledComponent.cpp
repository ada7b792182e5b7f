#include "ScaledComponent.h"

namespace Orvane
{
ScaledComponent::ScaledComponent(juce::Component* content, bool ownsContent, float referenceWidth,
                                 float referenceHeight)
    : content(content), ownsContent(ownsContent), referenceWidth(referenceWidth), referenceHeight(referenceHeight)
{
}

ScaledComponent::~ScaledComponent()
{
    if(ownsContent)
        delete content;
}

void ScaledComponent::resized()
{
    if(content == nullptr)
        return;
    // The content keeps its own size, so its layout never changes with the scale.
    const float scale = std::min((float) getWidth() / referenceWidth, (float) getHeight() / referenceHeight);
    content->setTransform(juce::AffineTransform::scale(scale));
}
} // namespace Orvane
