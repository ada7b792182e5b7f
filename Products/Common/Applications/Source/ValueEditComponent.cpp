/*
 * Turns drags, typed text and arrow keys into writes of one integer held in the label's text
 * value, and paints that value itself. A drag is computed from the value captured at mouse-down,
 * while arrow keys step from what the open editor holds. Typed text is rewritten in the editor as
 * a plain number before the base label commits it.
 */
#include "ValueEditComponent.h"

#include "CommonLookAndFeel.h"
#include "UndoTransaction.h"

#include <limits>

namespace Orvane::Common
{
namespace
{
juce::Colour WithAlphaFactor(juce::Colour colour, float factor)
{
    return colour.withAlpha((juce::uint8) juce::jmin(255, juce::roundToInt((float) colour.getAlpha() * factor)));
}

// Truncates toward zero, saturating at the ends of the integer range instead of overflowing.
int ToInteger(double value)
{
    return (int) juce::jlimit((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                              value);
}
} // namespace

ValueEditComponent::ValueEditComponent(const juce::String& propertyName, juce::UndoManager* undoManager)
    : juce::Label(propertyName), undoManager(undoManager)
{
    // A single click opens the editor, a double click has no role of its own, and losing focus
    // keeps the typed text instead of discarding it.
    setEditable(true, false, false);
}

ValueEditComponent::~ValueEditComponent()
{
    // An editor still open here has this object registered as a key listener since editorShown.
    if(auto* editor = getCurrentTextEditor())
        editor->removeKeyListener(this);
}

int ValueEditComponent::GetValue()
{
    return (int) getTextValue().getValue();
}

void ValueEditComponent::SetValue(int value)
{
    getTextValue().setValue(value);
}

juce::String ValueEditComponent::GetValueText(int value)
{
    return valueToText ? valueToText(value) : getTextValue().toString();
}

int ValueEditComponent::Limit(int value) const
{
    // The inner jmin keeps the lower bound from passing the upper one: with minimum 10 and maximum
    // 5 the result is 5 for any input.
    return constraint ? constraint(value) : juce::jlimit(juce::jmin(minimum, maximum), maximum, value);
}

void ValueEditComponent::mouseDown(const juce::MouseEvent&)
{
    if(!isEnabled())
        return;
    BeginUndoTransaction(*this, undoManager);
    valueAtMouseDown = GetValue();
}

void ValueEditComponent::mouseDrag(const juce::MouseEvent& event)
{
    if(!isEnabled())
        return;
    const auto offset = event.getOffsetFromDragStart();
    const int movement = offset.x - offset.y;
    // With the range 0 to 100 and a start value of 40, dragging 25 pixels right and 25 up gives a
    // movement of 50, so 40 + 100 * 50 / 250 = 60. Working from the start value means that
    // dragging back to the start restores it, without accumulated rounding.
    const float moved = (float) valueAtMouseDown + ((float) maximum - (float) minimum) * (float) movement / 250.0f;
    SetValue(Limit(ToInteger(moved)));
}

void ValueEditComponent::enablementChanged()
{
    repaint();
}

void ValueEditComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::TextEditBackgroundColor);
    const float alphaFactor = isEnabled() ? 1.0f : 0.5f;
    if(!isBeingEdited())
    {
        const juce::Rectangle<int> area(4, 2, juce::jmax(0, getWidth() - 8), juce::jmax(0, getHeight() - 4));
        if(!area.isEmpty())
        {
            g.setColour(WithAlphaFactor(CommonLookAndFeel::TextColor, alphaFactor));
            g.setFont(getFont());
            g.drawFittedText(GetValueText(GetValue()), area, juce::Justification::centredLeft, 1);
        }
    }
    g.setColour(WithAlphaFactor(CommonLookAndFeel::OutlineColor, alphaFactor));
    g.drawRect(getLocalBounds(), 1);
}

void ValueEditComponent::editorShown(juce::TextEditor* editor)
{
    BeginUndoTransaction(*this, undoManager);
    juce::Label::editorShown(editor);
    // The base call notifies listeners, which may close or replace the editor, so the pointer is
    // used only while it is still the current one.
    if(editor == nullptr || getCurrentTextEditor() != editor)
        return;
    editor->setText(GetValueText(GetValue()), false);
    editor->setInputRestrictions(juce::jmax(0, maximumTextLength), allowedCharacters);
    editor->selectAll();
    editor->addKeyListener(this);
}

void ValueEditComponent::editorAboutToBeHidden(juce::TextEditor* editor)
{
    if(editor != nullptr)
    {
        editor->removeKeyListener(this);
        // A commit without Return (hideEditor keeping the text) writes what the editor holds next.
        ReadTypedText(*editor);
    }
    juce::Label::editorAboutToBeHidden(editor);
}

bool ValueEditComponent::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const int keyCode = key.getKeyCode();
    if(keyCode != juce::KeyPress::upKey && keyCode != juce::KeyPress::downKey)
        return false;
    auto* editor = getCurrentTextEditor();
    if(editor == nullptr)
        return false;

    int current = 0;
    if(textToValue)
        current = textToValue(editor->getText()).value_or(GetValue()); // an unreadable entry steps from the value
    else
        current = editor->getText().getIntValue();
    const int stepSize = key.getModifiers().isShiftDown() ? largeStep : step;
    // Computed in double so that a step at either end of the integer range cannot overflow. With
    // the default limits, Shift and up from 95 gives 105, which Limit turns into 100.
    const double next = keyCode == juce::KeyPress::upKey ? (double) current + stepSize : (double) current - stepSize;
    const int stepped = Limit(ToInteger(next));
    // Compared with the number in the editor, not the stored value: when the limit cancels the
    // step, nothing is written.
    if(stepped != current)
    {
        SetValue(stepped);
        // Shown last: without the keyboard focus the change message commits and closes the editor.
        editor->setText(valueToText ? valueToText(stepped) : juce::String(stepped), true);
    }
    return true;
}

void ValueEditComponent::ReadTypedText(juce::TextEditor& editor)
{
    if(!textToValue && !constraint)
        return;
    // The commit stores the editor's text and GetValue converts it back to an integer, so a
    // formatted entry must become plain digits first. If textToValue reads "half" as 50, the
    // editor holds "50" when the label takes it.
    const auto typed = textToValue ? textToValue(editor.getText()) : std::optional<int>(editor.getText().getIntValue());
    if(!typed.has_value())
        editor.setText(getTextValue().toString(), false); // rejected: nothing is written
    else
        editor.setText(juce::String(constraint ? constraint(*typed) : *typed), false);
}

void ValueEditComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    // Must come before the base call, which commits whatever the editor holds.
    ReadTypedText(editor);
    juce::Label::textEditorReturnKeyPressed(editor);
}

void ValueEditComponent::valueChanged(juce::Value&)
{
    // Nothing is cached for display: paint reads the value afresh, so a repaint is enough.
    repaint();
}
} // namespace Orvane::Common
