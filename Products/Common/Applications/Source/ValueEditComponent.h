#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Orvane::Common
{
/** A numeric field: a label that shows its integer value, changes it by dragging (right or up increases; 250
    pixels cover the range), opens a typing editor on a click without dragging, and steps the value with the
    up and down arrow keys while typing (Shift for the large step). Its user binds the label's text value to a
    property through the undo manager; each drag or typed entry is one undo step named "Change " followed by
    the component name. Message thread only. */
class ValueEditComponent : public juce::Label, public juce::KeyListener
{
public:
    ValueEditComponent(const juce::String& propertyName, juce::UndoManager* undoManager);
    ~ValueEditComponent() override;

    // Set after construction. Without valueToText the value's own text is shown. textToValue gives no value for
    // a text it rejects (every integer, -1 included, is a valid result). A constraint replaces the range clamp.
    std::function<juce::String(int)> valueToText;
    std::function<std::optional<int>(const juce::String&)> textToValue;
    std::function<int(int)> constraint;
    int minimum = 0;
    int maximum = 100;
    int step = 1;
    int largeStep = 10;
    int maximumTextLength = 0; // 0: no limit
    juce::String allowedCharacters = "-.0123456789";

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void enablementChanged() override;
    void paint(juce::Graphics& g) override;

    // Up and down arrows of the typing editor; other keys are left to the editor.
    using juce::Label::keyPressed;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

protected:
    void editorShown(juce::TextEditor* editor) override;
    void editorAboutToBeHidden(juce::TextEditor* editor) override;
    // Also reached when the editor loses focus.
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void valueChanged(juce::Value& value) override;

private:
    // Replaces the editor's text by the value it stands for, limited; a rejected text by the current value.
    void ReadTypedText(juce::TextEditor& editor);
    int GetValue();
    void SetValue(int value);
    juce::String GetValueText(int value);
    int Limit(int value) const;

    juce::UndoManager* undoManager; // not owned
    int valueAtMouseDown = 0;
};
} // namespace Orvane::Common
