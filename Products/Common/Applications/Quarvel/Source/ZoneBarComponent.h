#pragma once
#include "MultiSample.h"
#include "QuarvelKeyboardComponent.h"

namespace Orvane::Common
{
/** The bar above the audition keys on which every key zone is drawn over its keys, on a grid of equal note
    widths. A press selects a zone; dragging an end changes its bottom or top key, dragging its body moves it
    (one undo step per gesture); Backspace or Delete deletes the selected zone. While files are dragged over
    the keyboard it previews the planned zones. Message thread only. */
class QuarvelKeyboardComponent::ZoneBarComponent : public juce::Component,
                                                   public juce::DragAndDropTarget,
                                                   public juce::DragAndDropContainer,
                                                   public juce::ValueTree::Listener,
                                                   public juce::AsyncUpdater
{
public:
    enum KeyType
    {
        None = 0,
        BottomKey = 1, // the handle at the left end of a zone
        TopKey = 2,    // the handle at the right end
        WholeZone = 3  // the rest of the zone
    };

    ZoneBarComponent(QuarvelApplication* application, juce::WeakReference<MultiSampleEditorComponent> editor,
                     QuarvelKeyboardComponent* owner);
    ~ZoneBarComponent() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    // A zone dragged by its body is dropped: it moves by the keys between press and drop, as one undo step.
    void itemDropped(const SourceDetails& details) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void handleAsyncUpdate() override;

    // Marks the selected zone's original key (none for a fixed-pitch zone) on the keys in the zone's colour.
    void UpdateOriginalKey();
    // The first zone holding the key under the pointer, and which part of it the pointer is on.
    KeyZone::Ptr GetMouseOverZone(const juce::MouseEvent& e, KeyType& part) const;
    KeyZone::Ptr GetZoneAt(juce::Point<float> position, KeyType& part) const;

    // The key under x (bar coordinates); -1 when none.
    int GetKeyAtX(float x) const;
    // The bar's cell of key: k x noteWidth wide, the last one reaching the bar's right edge.
    juce::Rectangle<float> GetKeyCell(int key) const;
    juce::Rectangle<float> GetZoneRectangle(const KeyZone& zone) const;

    KeyType GetDragPart() const { return dragPart; }
    KeyType GetHoverPart() const { return hoverPart; }
    bool IsZoneDragStarted() const { return zoneDragStarted; }
    KeyZone::Ptr GetMovingZone() const { return movingZone; }

private:
    MultiSample* GetMultiSample() const;
    bool IsEndDragActive() const { return !dragValue.refersToSameSourceAs(idleValue); }

    QuarvelApplication* application; // not owned
    juce::WeakReference<MultiSampleEditorComponent> editor;
    QuarvelKeyboardComponent* owner; // not owned
    juce::Value dragValue;           // the grabbed end's key property during an end drag, else idleValue
    juce::Value transactionValue;    // dragValue's source once the drag's undo transaction is open
    juce::Value idleValue;
    KeyType dragPart = None;
    KeyType hoverPart = None;
    int hoverKey = -1;
    KeyZone::Ptr movingZone;
    KeyZone::Ptr hoverZone;
    bool zoneDragStarted = false;
    int dragStartKey = 0;
    juce::ValueTree listenedTree; // the multisample's tree, for the whole life of the bar
};
} // namespace Orvane::Common
