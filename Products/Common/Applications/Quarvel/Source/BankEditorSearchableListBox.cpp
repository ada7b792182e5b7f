/*
 * Collects typed characters into a prefix and selects the first row that matches it; every
 * accepted key restarts the timer that clears the prefix.
 */
#include "BankEditorSearchableListBox.h"

namespace Orvane::Common
{
BankEditorComponent::SearchableListBox::SearchableListBox() : juce::TableListBox({}, nullptr) {}

BankEditorComponent::SearchableListBox::~SearchableListBox() = default;

bool BankEditorComponent::SearchableListBox::keyPressed(const juce::KeyPress& key)
{
    const juce::juce_wchar character = key.getTextCharacter();
    // Arrow keys, shortcuts and other keys that can't be part of a name keep their usual table
    // behaviour.
    if(character == 0 || !MultiSample::ValidStringCharacters.containsChar(character) ||
       key.getModifiers().isCommandDown())
        return juce::TableListBox::keyPressed(key);

    typedText += juce::String::charToString(character);
    if(multisamples != nullptr)
    {
        const int length = typedText.length();
        // Searches from the top each time, so "p" may select "Pad" and a following "i" moves on to
        // "Piano".
        for(int row = 0; row < multisamples->size(); ++row)
        {
            const juce::String name = multisamples->getUnchecked(row)->name.get().trimStart();
            if(name.substring(0, length).equalsIgnoreCase(typedText))
            {
                selectRow(row, false, true);
                break;
            }
        }
    }
    startTimer(typeAheadResetMs);
    return true;
}

void BankEditorComponent::SearchableListBox::timerCallback()
{
    // JUCE timers repeat until stopped.
    stopTimer();
    typedText.clear();
}
} // namespace Orvane::Common
