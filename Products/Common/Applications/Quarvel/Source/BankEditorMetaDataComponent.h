#pragma once
#include "BankEditorComponent.h"
#include "UndoableTextEditor.h"

namespace Orvane::Common
{
/** The bank's name, author and notes under the title "BANK": three text fields bound to a "MultiSampleBank" value
    tree whose edits go through the bank's undo manager. Message thread only. */
class BankEditorComponent::MetaDataComponent : public juce::Component
{
public:
    static const juce::Identifier MultiSampleBankId;
    static const juce::Identifier NameId;
    static const juce::Identifier AuthorId;
    static const juce::Identifier UserNotesId;
    static constexpr int maximumNameLength = 24; // of the name and of the author

    explicit MetaDataComponent(juce::UndoManager* undoManager); // undoManager must outlive the panel
    ~MetaDataComponent() override;

    // Name and notes empty, author defaultAuthor; writes only what differs.
    void Clear(juce::String defaultAuthor);

    void resized() override;

    juce::Label title;
    juce::Label nameLabel;
    UndoableTextEditor nameField;
    juce::Label authorLabel;
    UndoableTextEditor authorField;
    juce::Label notesLabel;
    UndoableTextEditor notesField;
    juce::ValueTree tree;
    juce::CachedValue<juce::String> name;
    juce::CachedValue<juce::String> author;
    juce::CachedValue<juce::String> notes;

private:
    juce::UndoManager* undoManager; // not owned

    JUCE_DECLARE_NON_COPYABLE(MetaDataComponent)
};
} // namespace Orvane::Common
