#pragma once
#include "ValueEditComponent.h"

#include <memory>

namespace Orvane::Common
{
/** A captioned numeric field: a right-aligned caption at the left and a ValueEditComponent taking the rest.
    Caption, field and undo steps share the caption as their name. Message thread only. */
class ValueEditWithLabelComponent : public juce::Component
{
public:
    ValueEditWithLabelComponent(const juce::String& caption, juce::UndoManager* undoManager, int captionWidth);
    ~ValueEditWithLabelComponent() override;

    juce::Label& GetCaption() { return *captionLabel; }
    ValueEditComponent& GetValueEdit() { return *valueEdit; }

    void resized() override;

private:
    std::unique_ptr<juce::Label> captionLabel;
    std::unique_ptr<ValueEditComponent> valueEdit;
    int captionWidth;
};
} // namespace Orvane::Common
