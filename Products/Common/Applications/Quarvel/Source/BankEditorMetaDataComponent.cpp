/*
 * Ties each text field and each cached value to the same property of one value tree, so a field's
 * edit, an assignment to name, author or notes, and an undo all meet there. The constructor first
 * fills the tree with empty properties outside the undo history, then attaches both sides with the
 * undo manager, which makes later writes undoable. Clear writes through the cached values and the
 * fields follow from the tree. The layout uses fixed column widths and gives the remaining space
 * to the notes.
 */
#include "BankEditorMetaDataComponent.h"

#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
const juce::Identifier BankEditorComponent::MetaDataComponent::MultiSampleBankId("MultiSampleBank");
const juce::Identifier BankEditorComponent::MetaDataComponent::NameId("Name");
const juce::Identifier BankEditorComponent::MetaDataComponent::AuthorId("Author");
const juce::Identifier BankEditorComponent::MetaDataComponent::UserNotesId("UserNotes");

namespace
{
void SetUpFieldLabel(juce::Label& label)
{
    label.setJustificationType(juce::Justification::centredRight);
}
} // namespace

BankEditorComponent::MetaDataComponent::MetaDataComponent(juce::UndoManager* undoManager)
    : title("BANK", "BANK"), nameLabel("Name Label", "Name"), nameField("Name", undoManager, maximumNameLength, false),
      authorLabel("Author Label", "Author"), authorField("Author", undoManager, maximumNameLength, false),
      notesLabel("User Notes Label", "Notes"), notesField("User Notes", undoManager, 2048, true),
      tree(MultiSampleBankId), undoManager(undoManager)
{
    setName("BankMetaData");
    // The null undo manager keeps these initial values out of the history, so an undo cannot step
    // back to a tree without them.
    tree.setProperty(NameId, juce::String(), nullptr);
    tree.setProperty(AuthorId, juce::String(), nullptr);
    tree.setProperty(UserNotesId, juce::String(), nullptr);
    name.referTo(tree, NameId, undoManager, juce::String());
    author.referTo(tree, AuthorId, undoManager, juce::String());
    notes.referTo(tree, UserNotesId, undoManager, juce::String());

    title.setColour(juce::Label::textColourId, CommonLookAndFeel::TitleTextColor);
    SetUpFieldLabel(nameLabel);
    SetUpFieldLabel(authorLabel);
    SetUpFieldLabel(notesLabel);
    for(auto* child : std::initializer_list<juce::Component*>{&title, &nameLabel, &nameField, &authorLabel,
                                                              &authorField, &notesLabel, &notesField})
        addAndMakeVisible(child);

    nameField.getTextValue().referTo(tree.getPropertyAsValue(NameId, undoManager));
    authorField.getTextValue().referTo(tree.getPropertyAsValue(AuthorId, undoManager));
    notesField.getTextValue().referTo(tree.getPropertyAsValue(UserNotesId, undoManager));
}

BankEditorComponent::MetaDataComponent::~MetaDataComponent() = default;

// The assignments go through the undo manager given to referTo, so clearing is itself recorded as
// undoable.
void BankEditorComponent::MetaDataComponent::Clear(juce::String defaultAuthor)
{
    name = juce::String();
    notes = juce::String();
    author = defaultAuthor;
}

void BankEditorComponent::MetaDataComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    title.setBounds(0, 0, width, std::min(25, height));

    // The work area starts 5 below the title and ends 5 above the bottom edge: a height of 150
    // gives top 30 and workHeight 115.
    const int top = std::min(25, height) + 5;
    const int workWidth = std::max(0, width - 30);
    const int workHeight = std::max(0, height - std::min(25, height) - 10);
    juce::Rectangle<int> work(15, top, workWidth, workHeight);

    // The fixed widths add up to 470, so the row fits from a panel width of 500; below that
    // removeFromLeft hands out what is left, and the author field shrinks first.
    auto row = work.removeFromTop(20);
    nameLabel.setBounds(row.removeFromLeft(50));
    row.removeFromLeft(5);
    nameField.setBounds(row.removeFromLeft(180));
    authorLabel.setBounds(row.removeFromLeft(65));
    row.removeFromLeft(5);
    authorField.setBounds(row.removeFromLeft(165));

    work.removeFromTop(10);
    notesLabel.setBounds(work.getX(), work.getY(), std::min(50, work.getWidth()), std::min(20, work.getHeight()));
    // Trimming 55 matches the label width plus gap above, which lines the notes up with the name
    // field.
    notesField.setBounds(work.withTrimmedLeft(55));
}
} // namespace Orvane::Common
