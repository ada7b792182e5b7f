/*
 * Keeps a combo box and a text property in step in both directions and adds type-ahead by
 * keyboard. A property change reaches valueChanged, which selects the matching item; a choice in
 * the box reaches comboBoxChanged, which writes the item's text back. SetCategoryNames ends on
 * "None" whatever the property holds, so the list has to be filled before the property is bound.
 */
#include "CategoryComboBox.h"

#include "Products/Common/MainLib/StorageTypes.h"

namespace Orvane::Common
{
MultiSampleEditorComponent::CategoryComboBox::ValueConverter::ValueConverter(CategoryComboBox& box,
                                                                             juce::UndoManager* undoManager)
    : box(&box), undoManager(undoManager)
{
    box.addListener(this);
    categoryValue.addListener(this);
}

MultiSampleEditorComponent::CategoryComboBox::ValueConverter::~ValueConverter()
{
    // The converter is the box's last member, so it is destroyed first, while the ComboBox base
    // and its listener list still exist.
    categoryValue.removeListener(this);
    box->removeListener(this);
}

void MultiSampleEditorComponent::CategoryComboBox::ValueConverter::ReferTo(const juce::Value& value)
{
    categoryValue.referTo(value);
    valueChanged(categoryValue);
}

void MultiSampleEditorComponent::CategoryComboBox::ValueConverter::valueChanged(juce::Value&)
{
    const auto text = categoryValue.toString();
    // An empty category shows "None" without storing it.
    if(text.isEmpty())
        box->setSelectedId(1, juce::dontSendNotification);
    else
        box->setText(text, juce::sendNotificationAsync); // a text outside the list shows with no item ticked
}

void MultiSampleEditorComponent::CategoryComboBox::ValueConverter::comboBoxChanged(juce::ComboBox*)
{
    if(undoManager != nullptr)
        undoManager->beginNewTransaction("Change " + box->getName());
    categoryValue = box->getText();
}

MultiSampleEditorComponent::CategoryComboBox::CategoryComboBox(const juce::String& name, juce::UndoManager* undoManager)
    : juce::ComboBox(name), converter(*this, undoManager)
{
}

MultiSampleEditorComponent::CategoryComboBox::~CategoryComboBox()
{
    stopTimer();
}

juce::StringArray MultiSampleEditorComponent::CategoryComboBox::GetMultiSampleCategoryNames()
{
    juce::StringArray names;
    const Orvane::CommonProduct::StorageTypes storageTypes;
    if(const auto* categories = storageTypes.GetCategories(Orvane::CommonProduct::StorageTypes::MultiSampleKey))
        for(const char* category : categories->categories)
            names.add(juce::String(juce::CharPointer_UTF8(category)));
    return names;
}

void MultiSampleEditorComponent::CategoryComboBox::SetCategoryNames(juce::StringArray names)
{
    names.removeString("User");
    names.sortNatural();
    // Silent, as is the final selection: a notification would reach comboBoxChanged and overwrite
    // the stored category.
    clear(juce::dontSendNotification);
    addItem("None", 1);
    for(int index = 0; index < names.size(); ++index)
        addItem(names[index], index + 2);
    setSelectedId(1, juce::dontSendNotification);
}

bool MultiSampleEditorComponent::CategoryComboBox::keyPressed(const juce::KeyPress& key)
{
    // Letters arrive upper-case; arrow keys, Return and modified keys go on to the parent.
    const int code = key.getKeyCode();
    const auto modifiers = key.getModifiers();
    if(code < 32 || code > 96 || modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() ||
       modifiers.isCommandDown())
        return false;

    const std::lock_guard<std::mutex> lock(typeAheadLock);
    // Each accepted key restarts the pause; when it runs out, timerCallback empties the buffer and
    // the next letter starts a new word.
    startTimer(typeAheadPauseMs);
    typeAheadBuffer += code == juce::KeyPress::spaceKey ? juce::String(" ") : key.getTextDescription();
    for(int index = 0; index < getNumItems(); ++index)
    {
        // With Bass and Brass listed, B then R typed quickly gives "BR" and selects Brass. A
        // buffer that matches nothing leaves the selection alone, but the key still counts as
        // handled.
        if(getItemText(index).toUpperCase().startsWith(typeAheadBuffer))
        {
            setSelectedId(getItemId(index), juce::sendNotificationAsync);
            break;
        }
    }
    return true;
}

void MultiSampleEditorComponent::CategoryComboBox::timerCallback()
{
    stopTimer();
    const std::lock_guard<std::mutex> lock(typeAheadLock);
    typeAheadBuffer.clear();
}
} // namespace Orvane::Common
