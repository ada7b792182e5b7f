/*
 * Feeds the table from the multisamples array it owns, whose order is the row order. A change of
 * sort order rearranges the array in place, while AddSorted finds the position of a new item by
 * the header's current sort; both take their comparator from ComparatorFor, so the two orders
 * agree. A sort also schedules an asynchronous refresh of table and overview, whereas AddSorted
 * leaves refreshing to its caller. User actions on rows are passed on as application commands, and
 * the command manager for them may be absent.
 */
#include "BankEditorMultiSampleListModel.h"

#include "ApplicationContext.h"
#include "BankEditorOverviewComponent.h"
#include "BankEditorSearchableListBox.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "QuarvelApplication.h"
#include "Util/StringUtil.h"

#include <algorithm>

namespace Orvane::Common
{
namespace
{
template <typename T>
int Compare(T a, T b)
{
    // Comparing instead of subtracting keeps the sign right for the unsigned 64-bit sizes, where 1
    // - 2 would wrap to a huge positive number.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int NameComparator(const MultiSample* a, const MultiSample* b)
{
    // String::compare is case-sensitive, so "Zither" sorts before "accordion".
    return a->name.get().compare(b->name.get());
}
int AuthorComparator(const MultiSample* a, const MultiSample* b)
{
    return a->author.get().compare(b->author.get());
}
int CategoryComparator(const MultiSample* a, const MultiSample* b)
{
    return a->category.get().compare(b->category.get());
}
int NumZonesComparator(const MultiSample* a, const MultiSample* b)
{
    return Compare(a->keyZones.size(), b->keyZones.size());
}
int RamSizeComparator(const MultiSample* a, const MultiSample* b)
{
    return Compare(static_cast<uint64_t>(a->ramSizeBytes), static_cast<uint64_t>(b->ramSizeBytes));
}
int DiskSizeComparator(const MultiSample* a, const MultiSample* b)
{
    return Compare(static_cast<uint64_t>(a->storageSizeBytes), static_cast<uint64_t>(b->storageSizeBytes));
}
template <int (*Forward)(const MultiSample*, const MultiSample*)>
int Reverse(const MultiSample* a, const MultiSample* b)
{
    // Swapping the arguments reverses the order but leaves ties at 0, which both the insertion
    // search and the sort depend on. Forward is a template argument, so each reversed comparator
    // is still a plain function.
    return Forward(b, a);
}

juce::String SizeText(int64_t bytes)
{
    return juce::String(StringUtil::HumanReadableByteCount(static_cast<long long>(bytes), true));
}
} // namespace

BankEditorComponent::MultiSampleListModel::Comparator
BankEditorComponent::MultiSampleListModel::ComparatorFor(int columnId, bool forwards)
{
    switch(columnId)
    {
    case AuthorColumn:
        return forwards ? &AuthorComparator : &Reverse<AuthorComparator>;
    case CategoryColumn:
        return forwards ? &CategoryComparator : &Reverse<CategoryComparator>;
    case NumZonesColumn:
        return forwards ? &NumZonesComparator : &Reverse<NumZonesComparator>;
    case RamSizeColumn:
        return forwards ? &RamSizeComparator : &Reverse<RamSizeComparator>;
    case StorageSizeColumn:
        return forwards ? &DiskSizeComparator : &Reverse<DiskSizeComparator>;
    default:
        // Takes the name column and also any column without an ordering of its own, such as the
        // notes.
        return forwards ? &NameComparator : &Reverse<NameComparator>;
    }
}

BankEditorComponent::MultiSampleListModel::MultiSampleListModel(QuarvelApplication* application,
                                                                SearchableListBox* table, OverviewComponent* overview)
    : application(application), table(table), overview(overview)
{
}

BankEditorComponent::MultiSampleListModel::~MultiSampleListModel()
{
    // A refresh still pending from a sort would run handleAsyncUpdate on a destroyed model.
    cancelPendingUpdate();
    multisamples.clear(true);
}

// Binary search that requires the array to be ordered by cmp already. With keys 10, 20, 30, a new
// 25 moves lo to 1, then hi to 2, and returns 2. An equal key goes directly behind the match that
// was found, not necessarily behind the last one: a new 10 in 10, 10, 10 gets index 1.
int BankEditorComponent::MultiSampleListModel::FindInsertIndex(const MultiSample* multisample, Comparator cmp) const
{
    int lo = 0;
    int hi = multisamples.size();
    while(lo < hi)
    {
        if(cmp(multisample, multisamples.getUnchecked(lo)) == 0)
            return lo + 1;
        const int mid = (lo + hi) / 2;
        const int order = cmp(multisample, multisamples.getUnchecked(mid));
        // Only one candidate is left when mid equals lo; setting lo to mid again would loop
        // forever.
        if(mid == lo)
            return order >= 0 ? lo + 1 : lo;
        if(order >= 0)
            lo = mid;
        else
            hi = mid;
    }
    // Reached only for an empty array, since a search that starts always returns from inside the
    // loop.
    return lo;
}

void BankEditorComponent::MultiSampleListModel::AddSorted(MultiSample* multisample)
{
    // The first column in display order that carries a sort direction; by name when there is none.
    const auto& header = table->getHeader();
    const int sortColumn = header.getSortColumnId() != 0 ? header.getSortColumnId() : static_cast<int>(NameColumn);
    const bool forwards = header.getSortColumnId() == 0 || header.isSortedForwards();
    // The array takes ownership of the multisample here.
    multisamples.insert(FindInsertIndex(multisample, ComparatorFor(sortColumn, forwards)), multisample);
}

int BankEditorComponent::MultiSampleListModel::getNumRows()
{
    return multisamples.size();
}

void BankEditorComponent::MultiSampleListModel::paintRowBackground(juce::Graphics& g, int row, int, int, bool selected)
{
    if(selected)
        g.fillAll(juce::Colour(0xff606060));
    else
        g.fillAll(juce::Colour((row % 2) == 1 ? 0xff242424 : 0xff1b1b1b));
}

juce::String BankEditorComponent::MultiSampleListModel::CellText(int row, int columnId) const
{
    // The table can still ask for a row that has gone from the array until updateContent runs, and
    // getUnchecked does not check the index in release builds.
    if(row < 0 || row >= multisamples.size())
        return {};
    const MultiSample& multisample = *multisamples.getUnchecked(row);
    switch(columnId)
    {
    case NameColumn:
        return multisample.name.get();
    case AuthorColumn:
        return multisample.author.get();
    case CategoryColumn:
        return multisample.category.get();
    case NumZonesColumn:
        return juce::String(multisample.keyZones.size());
    case RamSizeColumn:
        return SizeText(multisample.ramSizeBytes);
    case StorageSizeColumn:
        return SizeText(multisample.storageSizeBytes);
    case NotesColumn:
        return multisample.userNotes.get();
    default:
        return {};
    }
}

void BankEditorComponent::MultiSampleListModel::paintCell(juce::Graphics& g, int row, int columnId, int width,
                                                          int height, bool selected)
{
    const juce::String text = CellText(row, columnId);
    if(text.isEmpty())
        return;
    g.setColour(selected ? juce::Colours::white : CommonLookAndFeel::TextColor);
    // The font follows the row height, 19 for a row of 20; the lower limit keeps it positive when
    // the row is 1 high or less.
    g.setFont(juce::jlimit(0.1f, 10000.0f, (float) (height - 1)));
    const auto justification =
        columnId == NumZonesColumn ? juce::Justification::centred : juce::Justification::centredLeft;
    g.drawText(text, 4, 0, std::max(0, width - 8), height, justification, true);
}

juce::ApplicationCommandManager* BankEditorComponent::MultiSampleListModel::CommandManager() const
{
    if(application == nullptr || application->context == nullptr)
        return nullptr;
    return application->context->commandManager.get();
}

juce::PopupMenu BankEditorComponent::MultiSampleListModel::CreateContextMenu() const
{
    juce::PopupMenu menu;
    auto* commandManager = CommandManager();
    if(commandManager == nullptr)
        return menu;
    // Editing and revealing apply to a single multisample, so they are offered for exactly one
    // selected row; removal is offered for any selection.
    if(table->getNumSelectedRows() == 1)
    {
        menu.addCommandItem(commandManager, CommandId::EditSelectedMultisample);
        menu.addCommandItem(commandManager, CommandId::RevealInFinder);
        menu.addSeparator();
    }
    menu.addCommandItem(commandManager, CommandId::RemoveSelectedMultisample);
    return menu;
}

void BankEditorComponent::MultiSampleListModel::cellClicked(int, int, const juce::MouseEvent& event)
{
    if(event.mods.isPopupMenu())
        CreateContextMenu().showMenuAsync(juce::PopupMenu::Options());
}

void BankEditorComponent::MultiSampleListModel::cellDoubleClicked(int, int, const juce::MouseEvent&)
{
    // The false makes the call synchronous, so the command has been handled when this returns.
    if(auto* commandManager = CommandManager())
        commandManager->invokeDirectly(CommandId::EditSelectedMultisample, false);
}

void BankEditorComponent::MultiSampleListModel::deleteKeyPressed(int)
{
    if(auto* commandManager = CommandManager())
        commandManager->invokeDirectly(CommandId::RemoveSelectedMultisample, false);
}

void BankEditorComponent::MultiSampleListModel::sortOrderChanged(int columnId, bool forwards)
{
    // Columns outside this range have no comparator, so the current order stays and no refresh is
    // scheduled.
    if(columnId < NameColumn || columnId > StorageSizeColumn)
        return;
    const Comparator cmp = ComparatorFor(columnId, forwards);
    // Moves only the pointers, so the multisamples stay at their addresses. std::sort is not
    // stable: rows with equal keys may change places. The strict "< 0" is required, because an
    // ordering that is true for equal items breaks std::sort.
    std::sort(multisamples.begin(), multisamples.end(),
              [cmp](const MultiSample* a, const MultiSample* b) { return cmp(a, b) < 0; });
    // Several sorts before the message loop runs again are merged into one refresh.
    triggerAsyncUpdate();
}

void BankEditorComponent::MultiSampleListModel::selectedRowsChanged(int)
{
    // Makes the command manager query its targets again, so that commands depending on the
    // selection update their enabled state.
    if(auto* commandManager = CommandManager())
        commandManager->commandStatusChanged();
}

void BankEditorComponent::MultiSampleListModel::handleAsyncUpdate()
{
    table->updateContent();
    // A sort leaves the row count unchanged, so the explicit repaint makes sure the cells show the
    // new order.
    table->repaint();
    if(overview != nullptr)
        overview->RefreshContent();
}
} // namespace Orvane::Common
