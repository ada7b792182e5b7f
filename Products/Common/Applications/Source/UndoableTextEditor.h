#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** A text field: a label that opens an editor on a single click and accepts only the characters allowed in
    names (plus the line break when multi-line), up to a maximum length. Its user binds the label's text value
    to a property through the undo manager; each committed edit is one undo step named "Change " followed by
    the component name. The widget uses the label's onTextChange itself. Message thread only. */
class UndoableTextEditor : public juce::Label
{
public:
    // propertyName is the component name and the initial text; maximumLength 0 or less means no limit.
    UndoableTextEditor(const juce::String& propertyName, juce::UndoManager* undoManager, int maximumLength,
                       bool multiLine);
    ~UndoableTextEditor() override;

    // The characters accepted in typed names: the blank, A-Z, a-z, 0-9 and : ; " ! ? , - . ~ / & ' + < = > @ # $
    // % * ( ) _ [ ] |.
    static const juce::String AcceptedCharacters;

protected:
    juce::TextEditor* createEditorComponent() override;
    void editorShown(juce::TextEditor* editor) override;

private:
    juce::UndoManager* undoManager; // not owned
    int maximumLength;
    bool multiLine;
};
} // namespace Orvane::Common
