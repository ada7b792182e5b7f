#pragma once
#include "BankEditorComponent.h"

namespace Orvane::Common
{
/** The bank's multisamples in display order, which is also their order in the bank file and the compiled bank,
    and the table model that shows them in seven columns. Owns the multisamples it lists and the bank's current
    file. Changes refresh the table asynchronously. Message thread only. */
class BankEditorComponent::MultiSampleListModel : public juce::TableListBoxModel, public juce::AsyncUpdater
{
public:
    enum ColumnId
    {
        NameColumn = 1,
        AuthorColumn = 2,
        CategoryColumn = 3,
        NumZonesColumn = 4,
        RamSizeColumn = 5,
        StorageSizeColumn = 6,
        NotesColumn = 7
    };

    // Negative, zero or positive, as a before, equal to or after b.
    using Comparator = int (*)(const MultiSample* a, const MultiSample* b);
    // The comparator of a sort column (1 to 6; any other sorts by name), forwards or backwards.
    static Comparator ComparatorFor(int columnId, bool forwards);

    MultiSampleListModel(QuarvelApplication* application, SearchableListBox* table, OverviewComponent* overview);
    ~MultiSampleListModel() override;

    // Inserts multisample (taking ownership) at its place under the table's current sort: after an equal
    // neighbour it meets, by name forwards when no column is sorted.
    void AddSorted(MultiSample* multisample);
    // The index a multisample would take with cmp over the whole list.
    int FindInsertIndex(const MultiSample* multisample, Comparator cmp) const;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent& event) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent& event) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void handleAsyncUpdate() override;

    // The text of a cell; empty for a row outside the list.
    juce::String CellText(int row, int columnId) const;
    // The menu that a pop-up click on a cell shows.
    juce::PopupMenu CreateContextMenu() const;

    juce::File bankFile; // none for a new bank
    juce::OwnedArray<MultiSample> multisamples;

private:
    juce::ApplicationCommandManager* CommandManager() const;

    QuarvelApplication* application; // not owned
    SearchableListBox* table;        // not owned
    juce::Component::SafePointer<OverviewComponent> overview;

    JUCE_DECLARE_NON_COPYABLE(MultiSampleListModel)
};
} // namespace Orvane::Common
