#pragma once
#include "MultiSampleEditorComponent.h"

#include <mutex>

namespace Orvane::Common
{
/** The multisample's category box: "None" and the product's multisample categories, with keyboard type-ahead
    (letters typed within 750 ms of each other select the first item that begins with them), kept in step with
    the multisample's "Category" property by its ValueConverter, each choice one undo step. Message thread only. */
class MultiSampleEditorComponent::CategoryComboBox : public juce::ComboBox, public juce::Timer
{
public:
    /** Shows the category property in the box and writes the box's choice to the property, as one undo step
        named "Change " followed by the box's name. */
    class ValueConverter : public juce::Value::Listener, public juce::ComboBox::Listener
    {
    public:
        ValueConverter(CategoryComboBox& box, juce::UndoManager* undoManager);
        ~ValueConverter() override;

        // Makes the converter follow value (the category property) and shows it at once.
        void ReferTo(const juce::Value& value);

        void valueChanged(juce::Value& value) override;
        void comboBoxChanged(juce::ComboBox* comboBox) override;

        juce::Value categoryValue;
        CategoryComboBox* box;          // the owner
        juce::UndoManager* undoManager; // not owned
    };

    static constexpr int typeAheadPauseMs = 750;

    CategoryComboBox(const juce::String& name, juce::UndoManager* undoManager);
    ~CategoryComboBox() override;

    // The category names of the product's multisample storage type, as the product table lists them.
    static juce::StringArray GetMultiSampleCategoryNames();

    // Lists "None" (id 1) and names without "User", in natural order (ids 2, 3, ...), and selects "None"
    // without notification.
    void SetCategoryNames(juce::StringArray names);

    // Binds the box to the category property value.
    void BindToCategory(const juce::Value& categoryValue) { converter.ReferTo(categoryValue); }

    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;

private:
    std::mutex typeAheadLock;
    juce::String typeAheadBuffer; // guarded by typeAheadLock
    ValueConverter converter;
};
} // namespace Orvane::Common
