/*
 * Turns a label into a text field whose edits undo one at a time. Opening the editor begins a
 * named undo step, committing writes into it, and the text change that follows begins another,
 * which closes it. Each opening builds a new editor with the limits given at construction.
 */
#include "UndoableTextEditor.h"

#include "CommonLookAndFeel.h"
#include "UndoTransaction.h"

namespace Orvane::Common
{
const juce::String UndoableTextEditor::AcceptedCharacters =
    " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:;\"!?,-.~/&'+<=>@#$%*()_[]|";

UndoableTextEditor::UndoableTextEditor(const juce::String& propertyName, juce::UndoManager* undoManager,
                                       int maximumLength, bool multiLine)
    : juce::Label(propertyName, propertyName), undoManager(undoManager), maximumLength(maximumLength),
      multiLine(multiLine)
{
    setColour(juce::Label::backgroundColourId, CommonLookAndFeel::TextEditBackgroundColor);
    setColour(juce::Label::textColourId, CommonLookAndFeel::TextColor);
    setColour(juce::Label::outlineColourId, CommonLookAndFeel::OutlineColor);
    setJustificationType(juce::Justification::topLeft);
    setBorderSize(juce::BorderSize<int>(3, 5, 1, 5));
    // A single click opens the editor; the last false makes losing the focus commit the typed text
    // instead of discarding it.
    setEditable(true, false, false);
    // Closes the step of the edit just written, so that later writes do not join it.
    onTextChange = [this] { BeginUndoTransaction(*this, this->undoManager); };
}

UndoableTextEditor::~UndoableTextEditor() = default;

juce::TextEditor* UndoableTextEditor::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    // JUCE takes 0 as no limit, so a maximumLength of -1 becomes 0. The line break is accepted
    // only in a multi-line field.
    editor->setInputRestrictions(juce::jmax(0, maximumLength), AcceptedCharacters + (multiLine ? "\n" : ""));
    if(multiLine)
    {
        editor->setMultiLine(true, true);
        // Return then adds a line instead of committing the edit.
        editor->setReturnKeyStartsNewLine(true);
    }
    editor->setJustification(juce::Justification::topLeft);
    return editor;
}

void UndoableTextEditor::editorShown(juce::TextEditor* editor)
{
    // The commit of this editor writes the property: it gets its own named step.
    BeginUndoTransaction(*this, undoManager);
    juce::Label::editorShown(editor);
}
} // namespace Orvane::Common
