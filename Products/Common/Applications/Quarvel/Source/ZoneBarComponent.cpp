/*
 * Draws each key zone as a coloured bar over its keys and turns mouse gestures on the bars into
 * changes of the key range. The zones come from the MultiSample behind a weak pointer to the
 * editor, so the handlers fetch it anew and give up when it is gone. mouseDown finds the zone and
 * the part grabbed; dragging an end writes its key live in mouseDrag, while dragging the body
 * becomes a drag and drop that writes once, in itemDropped. Changes in the tree come back through
 * the listener callbacks, which request one deferred refresh of the bars and of the original key
 * marked on the keyboard.
 */
#include "ZoneBarComponent.h"

#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "MultiSampleEditorComponent.h"
#include "QuarvelApplication.h"
#include "QuarvelMidiKeyboardComponent.h"

#include <cmath>
#include <vector>

namespace Orvane::Common
{
using ZoneBar = QuarvelKeyboardComponent::ZoneBarComponent;

namespace
{
// In pixels: moving a pressed body by 4 is still a click, 5 starts the drag.
constexpr int dragStartDistance = 5;

// In a one-key zone both handles share a single cell, so each gets 3 pixels instead of 6.
float HandleWidth(const KeyZone& zone)
{
    return zone.topKey.get() > zone.bottomKey.get() ? 6.0f : 3.0f;
}
} // namespace

ZoneBar::ZoneBarComponent(QuarvelApplication* application, juce::WeakReference<MultiSampleEditorComponent> editor,
                          QuarvelKeyboardComponent* owner)
    : application(application), editor(std::move(editor)), owner(owner)
{
    // Both values rest on idleValue between gestures; mouseDown points dragValue at a zone's key
    // and mouseUp brings both back.
    dragValue.referTo(idleValue);
    transactionValue.referTo(idleValue);
    hoverKey = -1;
    if(auto* multiSample = GetMultiSample())
    {
        // JUCE attaches listeners to the ValueTree object, not to the data it shares. Keeping this
        // copy as a member lets the destructor remove the listener from the same object, even if
        // the editor has already gone.
        listenedTree = multiSample->tree;
        listenedTree.addListener(this);
    }
    setWantsKeyboardFocus(true);
}

ZoneBar::~ZoneBarComponent()
{
    // A refresh still pending must not reach handleAsyncUpdate once destruction has begun.
    cancelPendingUpdate();
    listenedTree.removeListener(this);
}

// Null once the editor has been deleted, so callers check the result every time.
MultiSample* ZoneBar::GetMultiSample() const
{
    auto* multiSampleEditor = editor.get();
    return multiSampleEditor != nullptr ? &multiSampleEditor->GetMultiSample() : nullptr;
}

// Takes x in this component's coordinates and returns -1 outside keys 0 to 127; callers treat that
// as no key.
int ZoneBar::GetKeyAtX(float x) const
{
    const float keysX = owner != nullptr ? (float) owner->GetKeys().getX() : 0.0f;
    const int key = (int) std::round((x - keysX) / QuarvelKeyboardComponent::noteWidth);
    return key >= 0 && key <= 127 ? key : -1;
}

juce::Rectangle<float> ZoneBar::GetKeyCell(int key) const
{
    const float left = (float) key * QuarvelKeyboardComponent::noteWidth;
    // The last key's cell runs on to the right edge, so the bar leaves no gap after key 127.
    const float right = key >= 127 ? (float) getWidth() : left + QuarvelKeyboardComponent::noteWidth;
    return {left, 0.0f, right - left, (float) getHeight()};
}

// Both end keys are included: a zone from 60 to 62 covers three cells.
juce::Rectangle<float> ZoneBar::GetZoneRectangle(const KeyZone& zone) const
{
    return GetKeyCell(zone.bottomKey.get()).getUnion(GetKeyCell(zone.topKey.get()));
}

KeyZone::Ptr ZoneBar::GetMouseOverZone(const juce::MouseEvent& e, KeyType& part) const
{
    return GetZoneAt(e.position, part);
}

// The zone is chosen by key alone and the first match in list order wins. The height only decides
// the part, so a point above or below the bar can return a zone with part None.
KeyZone::Ptr ZoneBar::GetZoneAt(juce::Point<float> p, KeyType& part) const
{
    // Set before the early returns, so a miss never leaves the caller's old part in place.
    part = None;
    auto* multiSample = GetMultiSample();
    const int key = GetKeyAtX(p.x);
    if(multiSample == nullptr || key < 0)
        return nullptr;
    KeyZone::Ptr candidate;
    for(auto* zone : multiSample->keyZones)
        if(zone->bottomKey.get() <= key && key <= zone->topKey.get())
        {
            candidate = zone;
            break;
        }
    if(candidate == nullptr)
        return nullptr;

    const auto area = GetZoneRectangle(*candidate);
    const float handle = HandleWidth(*candidate);
    const float height = (float) getHeight();
    const bool inHeight = p.y >= 0.0f && p.y < height;
    // A handle is never wider than the cell of its key. Where the two handles overlap, the bottom
    // one wins because it is tested first.
    const float bottomHandle = std::min(GetKeyCell(candidate->bottomKey.get()).getWidth(), handle);
    const float topHandle = std::min(GetKeyCell(candidate->topKey.get()).getWidth(), handle);
    if(inHeight && p.x >= area.getX() && p.x < area.getX() + bottomHandle)
        part = BottomKey;
    else if(inHeight && p.x >= area.getRight() - topHandle && p.x < area.getRight())
        part = TopKey;
    else if(area.contains(p))
        part = WholeZone;
    return candidate;
}

void ZoneBar::mouseMove(const juce::MouseEvent& e)
{
    // The old hover state is kept for comparison, so that moving within the same part costs no
    // repaint.
    const auto oldZone = hoverZone;
    const auto oldPart = hoverPart;
    const int oldKey = hoverKey;
    if(IsEndDragActive())
    {
        hoverPart = None;
        hoverZone = nullptr;
    }
    else
    {
        KeyType part = None;
        hoverZone = GetMouseOverZone(e, part);
        hoverPart = part;
        // paint finds the highlighted end by comparing this key with each zone's keys; the body is
        // matched by zone instead and needs no key.
        if(hoverZone != nullptr)
            hoverKey = part == BottomKey ? hoverZone->bottomKey.get() : part == TopKey ? hoverZone->topKey.get() : -1;
    }
    if(hoverZone != oldZone || hoverPart != oldPart || hoverKey != oldKey)
        repaint();
}

void ZoneBar::mouseExit(const juce::MouseEvent&)
{
    hoverPart = None;
    hoverZone = nullptr;
    repaint();
}

void ZoneBar::mouseDown(const juce::MouseEvent& e)
{
    auto* multiSample = GetMultiSample();
    auto* multiSampleEditor = editor.get();
    if(multiSample == nullptr || multiSampleEditor == nullptr || multiSample->keyZones.isEmpty())
        return;

    KeyType part = None;
    KeyZone::Ptr zone = GetMouseOverZone(e, part);
    dragPart = part;
    zoneDragStarted = false;
    // Must come before dragValue is pointed at a new key: transactionValue then holds the previous
    // source, and the difference tells mouseDrag that this gesture has not opened its transaction
    // yet.
    transactionValue.referTo(dragValue);
    if(zone == nullptr)
    {
        dragValue.referTo(idleValue);
        return;
    }

    // Selecting comes first because the popup menu, and later mouseDrag, work on the selected
    // zone.
    multiSampleEditor->SelectKeyZone(multiSample->keyZones.indexOf(zone));
    // A popup click shows the editor's zone context menu for the zone just selected.
    if(e.mods.isPopupMenu())
    {
        multiSampleEditor->ShowPopupMenu();
        return;
    }

    switch(part)
    {
    case WholeZone:
        movingZone = zone;
        // The key under the pointer, not the zone's bottom key, so that itemDropped moves the zone
        // by the distance dragged wherever it was grabbed.
        dragStartKey = GetKeyAtX(e.position.x);
        dragValue.referTo(idleValue);
        break;
    case BottomKey:
        movingZone = nullptr;
        // A Value bound to the tree property: assigning to it in mouseDrag writes the zone's key
        // through the zone's undo manager.
        dragValue.referTo(zone->tree.getPropertyAsValue(KeyZone::BottomKeyId, zone->undoManager));
        dragStartKey = zone->bottomKey.get();
        break;
    case TopKey:
        movingZone = nullptr;
        dragValue.referTo(zone->tree.getPropertyAsValue(KeyZone::TopKeyId, zone->undoManager));
        dragStartKey = zone->topKey.get();
        break;
    case None:
        dragValue.referTo(idleValue);
        break;
    }
}

void ZoneBar::mouseDrag(const juce::MouseEvent& e)
{
    // A body drag writes no keys here. It only starts the drag and drop, once per gesture, and
    // itemDropped does the move.
    if(movingZone != nullptr)
    {
        if(zoneDragStarted || e.mods.isPopupMenu() || e.getDistanceFromDragStart() < dragStartDistance)
            return;
        zoneDragStarted = true;
        const auto area = GetZoneRectangle(*movingZone).getSmallestIntegerContainer().getIntersection(getLocalBounds());
        // The image needs an alpha channel before it can be made translucent, hence the conversion
        // to ARGB.
        juce::Image image = createComponentSnapshot(area, true, 1.0f).convertedToFormat(juce::Image::ARGB);
        image.multiplyAllAlphas(0.8f);
        // The image's top left corner relative to the pointer, so the picture stays where the bar
        // was grabbed: a bar at x 100 grabbed at 130 gives -30.
        const juce::Point<int> offset(area.getX() - e.getPosition().x, area.getY() - e.getPosition().y);
        startDragging("zone", this, juce::ScaledImage(image, 1.0), true, &offset, &e.source);
        return;
    }
    if(!IsEndDragActive())
        return;

    auto* multiSampleEditor = editor.get();
    auto* multiSample = GetMultiSample();
    if(multiSampleEditor == nullptr || multiSample == nullptr)
        return;
    // mouseDown selected the grabbed zone, so the selection is the zone whose end is being
    // dragged.
    KeyZone::Ptr zone = multiSampleEditor->GetSelectedKeyZone();
    int key = GetKeyAtX(e.position.x);
    if(zone == nullptr || key < 0)
        return;
    const char* transactionName = nullptr;
    // An end may meet the other end but not pass it. With a zone from 40 to 50, its bottom end can
    // go to 50; at 51 nothing is written and the last key stays.
    if(dragPart == BottomKey && key <= zone->topKey.get())
    {
        key = multiSample->ConstrainZoneBottomKey(zone, key);
        transactionName = "Change Bottom Key";
    }
    else if(dragPart == TopKey && key >= zone->bottomKey.get())
    {
        key = multiSample->ConstrainZoneTopKey(zone, key);
        transactionName = "Change Top Key";
    }
    else
        return;

    // One gesture, one undo step: the transaction opens at the first written key.
    if(!transactionValue.refersToSameSourceAs(dragValue))
        multiSample->undoManager->beginNewTransaction(transactionName);
    // Written before transactionValue follows, after which both share one source and further keys
    // of this drag join the same transaction.
    dragValue = key;
    transactionValue.referTo(dragValue);
    hoverPart = None;
}

// Ends either kind of gesture. If a body drag has started, movingZone is kept, because itemDropped
// still needs it.
void ZoneBar::mouseUp(const juce::MouseEvent&)
{
    // A body pressed but never dragged far enough moves nothing, not even at a later drop.
    if(!zoneDragStarted)
        movingZone = nullptr;
    dragPart = None;
    dragValue.referTo(idleValue);
    transactionValue.referTo(idleValue);
    repaint();
}

// Accepts every source, as itemDropped ignores a drop when no zone is being moved.
bool ZoneBar::isInterestedInDragSource(const SourceDetails&)
{
    return true;
}

// Works in three stages: the new range, the neighbours' changes, then the writes. Each return
// comes before the first write, so a cancelled move changes nothing.
void ZoneBar::itemDropped(const SourceDetails& details)
{
    auto* multiSample = GetMultiSample();
    if(movingZone == nullptr || multiSample == nullptr)
        return;
    // The local pointer keeps the zone alive, and clearing the member makes sure one drag is
    // dropped only once.
    KeyZone::Ptr moved = std::move(movingZone);
    movingZone = nullptr;
    const int dropKey = GetKeyAtX((float) details.localPosition.x);
    // The zone may have been removed from the list while it was being dragged.
    if(dropKey < 0 || !multiSample->keyZones.contains(moved.get()))
        return;

    // A zone from 40 to 45 grabbed at key 42 and dropped at 47 has delta 5 and lands on 45 to 50.
    const int delta = dropKey - dragStartKey;
    int newBottom = juce::jlimit(0, 127, moved->bottomKey.get() + delta);
    // Each end is limited on its own, so a zone pushed past the edge gets narrower: 120 to 125
    // moved by 5 becomes 125 to 127.
    int newTop = juce::jlimit(0, 127, moved->topKey.get() + delta);

    for(auto* zone : multiSample->keyZones)
        if(zone != moved.get() && zone->bottomKey.get() >= newBottom && zone->topKey.get() <= newTop)
            return; // it would swallow another zone

    // The neighbours give way in list order; a neighbour exactly two keys wide keeps its keys and the moved zone
    // gives up the overlapping key instead. Worked out before anything is written, so that a move that would
    // leave the zone with its bottom key above its top key is cancelled as a whole.
    struct NeighbourChange
    {
        KeyZone* zone;
        bool top; // its top key changes, else its bottom key
        int key;
    };
    std::vector<NeighbourChange> changes;
    for(auto* zone : multiSample->keyZones)
    {
        if(zone == moved.get())
            continue;
        const int bottom = zone->bottomKey.get();
        const int top = zone->topKey.get();
        if(bottom > newTop || top < newBottom)
            continue;
        // Such a neighbour reaches over the edge by exactly one key, so one step of newBottom or
        // newTop clears it. For a move to 50 to 55, a neighbour on 49 to 50 raises newBottom to
        // 51, while one on 45 to 51 is cut to end at 49.
        const bool twoKeysWide = top - bottom == 1;
        if(bottom < newBottom)
        {
            if(twoKeysWide)
                ++newBottom;
            else
                changes.push_back({zone, true, newBottom - 1});
        }
        else if(twoKeysWide)
            --newTop;
        else
            changes.push_back({zone, false, newTop + 1});
    }
    // Happens when a narrow zone gives up its last key: a one-key zone dropped on 50 beside a
    // neighbour on 50 to 51 gets newTop 49.
    if(newBottom > newTop)
        return;

    // The neighbours' keys are already worked out, so the flag stays off while they are written
    // and must be set again afterwards.
    multiSample->adjustNeighbourZones = false;
    // Opened before the first write, so that the neighbours and the moved zone share one
    // transaction.
    multiSample->undoManager->beginNewTransaction("Move Zone");
    for(const auto& change : changes)
    {
        if(change.top)
            change.zone->topKey = change.key;
        else
            change.zone->bottomKey = change.key;
    }
    moved->bottomKey = newBottom;
    moved->topKey = newTop;
    multiSample->adjustNeighbourZones = true;
    repaint();
}

bool ZoneBar::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if(code != juce::KeyPress::backspaceKey && code != juce::KeyPress::deleteKey)
        return false;
    // With a modifier held the key is left unhandled, so that other components can still use the
    // combination.
    const auto mods = key.getModifiers();
    if(mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    // False makes the call synchronous: the command has run by the time this handler returns.
    if(application != nullptr && application->context != nullptr && application->context->commandManager != nullptr)
        application->context->commandManager->invokeDirectly(CommandId::DeleteSelectedKeyZone, false);
    return true;
}

void ZoneBar::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
    auto* multiSample = GetMultiSample();
    auto* multiSampleEditor = editor.get();
    if(multiSample == nullptr || multiSampleEditor == nullptr)
        return;

    // -1 matches no key, so no end is drawn as dragged outside an end drag.
    const int dragKey = IsEndDragActive() ? (int) dragValue.getValue() : -1;
    for(auto* zone : multiSample->keyZones)
    {
        const auto area = GetZoneRectangle(*zone);
        g.setColour(juce::Colour((juce::uint32) zone->color.get()));
        g.fillRect(area);

        // Hover highlights are half transparent. mouseDrag clears hoverPart after writing a key,
        // so the end being dragged shows in solid white.
        g.setColour(hoverPart != None ? juce::Colours::white.withAlpha((juce::uint8) 0x80) : juce::Colours::white);
        const float handle = HandleWidth(*zone);
        const int bottom = zone->bottomKey.get();
        const int top = zone->topKey.get();
        if((dragPart == BottomKey && dragKey == bottom) || (hoverPart == BottomKey && hoverKey == bottom))
            g.fillRect(area.withWidth(std::min(GetKeyCell(bottom).getWidth(), handle)));
        else if((dragPart == TopKey && dragKey == top) || (hoverPart == TopKey && hoverKey == top))
            g.fillRect(area.withLeft(area.getRight() - std::min(GetKeyCell(top).getWidth(), handle)));
        else if((dragPart == WholeZone && movingZone.get() == zone) ||
                (hoverPart == WholeZone && hoverZone.get() == zone))
            g.drawRect(area, 3.0f);
    }

    // Drawn after all the bars, so that no neighbouring bar covers the outline.
    if(KeyZone::Ptr selected = multiSampleEditor->GetSelectedKeyZone())
    {
        g.setColour(CommonLookAndFeel::TextColor);
        g.drawRect(GetZoneRectangle(*selected), 1.0f);
    }

    if(owner != nullptr && owner->draggedFileCount != 0 && !owner->dropPlan.ranges.isEmpty())
    {
        const auto& ranges = owner->dropPlan.ranges;
        // Shows where dropped files would go: only the ranges past the number of existing zones
        // are drawn, in the colours of their planned zones.
        for(int position = multiSample->keyZones.size(); position < ranges.size(); ++position)
        {
            const auto& range = ranges.getReference(position);
            if(range.zone == nullptr || range.keys.isEmpty())
                continue;
            g.setColour(juce::Colour((juce::uint32) range.zone->color.get()));
            // The end of the range is exclusive: 60 to 63 fills the cells of keys 60, 61 and 62.
            // Empty ranges are skipped above, so the last key is never below the first.
            g.fillRect(GetKeyCell(range.keys.getStart()).getUnion(GetKeyCell(range.keys.getEnd() - 1)));
        }
    }
}

void ZoneBar::UpdateOriginalKey()
{
    auto* multiSampleEditor = editor.get();
    auto* multiSample = GetMultiSample();
    if(multiSampleEditor == nullptr || multiSample == nullptr || owner == nullptr)
        return;
    const int index = multiSampleEditor->GetSelectedKeyZoneIndex();
    if(index < 0 || index >= multiSample->keyZones.size())
        return;
    const KeyZone& zone = *multiSample->keyZones.getUnchecked(index);
    // A zone with fixed pitch marks no key, which -1 stands for.
    const int key = zone.fixedPitch.get() ? -1 : zone.originalKey.get();
    auto& keys = owner->GetKeys();
    // The old key is repainted to lose its mark, and must be read before the new one replaces it.
    if(keys.markedOriginalKey >= 0 && keys.markedOriginalKey <= 127 && keys.markedOriginalKey != key)
        keys.RepaintKey(keys.markedOriginalKey);
    keys.markedOriginalKey = key;
    keys.markedOriginalKeyColour = juce::Colour((juce::uint32) zone.color.get());
    // Repainted even when the key is unchanged, because the zone's colour may have changed.
    if(key >= 0 && key <= 127)
        keys.RepaintKey(key);
}

// Reacts only to properties that affect the bars or the key mark. Triggers that arrive before the
// update runs are merged, so a move that writes several keys causes one refresh.
void ZoneBar::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property)
{
    if(property == KeyZone::OriginalKeyId || property == KeyZone::BottomKeyId || property == KeyZone::TopKeyId ||
       property == KeyZone::FixedPitchId || property == KeyZone::ColorId)
        triggerAsyncUpdate();
}

void ZoneBar::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&)
{
    triggerAsyncUpdate();
}

void ZoneBar::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int)
{
    triggerAsyncUpdate();
}

// The order matters to the display because later zones are painted over earlier ones.
void ZoneBar::valueTreeChildOrderChanged(juce::ValueTree&, int, int)
{
    triggerAsyncUpdate();
}

// Runs later on the message thread, after the change that triggered it, and so reads the zones in
// their finished state.
void ZoneBar::handleAsyncUpdate()
{
    UpdateOriginalKey();
    repaint();
}
} // namespace Orvane::Common
