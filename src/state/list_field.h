#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/control.h"

namespace kestrin::state {

struct ListColumn {
    std::string header;
    int width = 0;  // 0: a hidden column that carries data
};

// One row of a report-style list. The id stays with the row for its life,
// whatever sorting or removal happens around it.
struct ListRow {
    std::uint64_t id = 0;
    bool checked = false;
    bool selected = false;
    std::vector<std::string> columns;
};

class ListField : public Control {
public:
    // dataColumns: texts a row may carry after its shown columns, for the
    // code only (no header, never shown); kept when given, not padded.
    ListField(ControlRegistry& registry, std::string name, ControlKind kind, std::vector<ListColumn> columns,
              std::size_t dataColumns = 0);

    const std::vector<ListColumn>& Columns() const { return columns_; }
    std::vector<ListRow> Rows() const;
    // Calls visit on each row in order without copying the list, under the
    // field's lock: visit must be quick and must not use this field.
    template <typename Visit>
    void ForEachRow(Visit&& visit) const {
        std::lock_guard lock(mutex_);
        for (const ListRow& row : rows_) visit(row);
    }
    std::size_t Count() const;
    std::optional<ListRow> Row(std::uint64_t id) const;
    std::optional<ListRow> RowAt(std::size_t index) const;

    // Missing columns read as empty texts, extra ones (past the data columns) are dropped.
    std::uint64_t AddRow(std::vector<std::string> columns, bool checked = false);
    // Inserts before the row at index; an index below 0 or past the end
    // appends, as a report list view does.
    std::uint64_t InsertRow(std::ptrdiff_t index, std::vector<std::string> columns, bool checked = false);
    // Replaces every row at once (one notification); gives the new ids in order.
    std::vector<std::uint64_t> ReplaceRows(std::vector<std::vector<std::string>> rows);
    bool SetCell(std::uint64_t id, std::size_t column, std::string text);
    bool SetChecked(std::uint64_t id, bool checked);
    void SetAllChecked(bool checked);
    bool RemoveRow(std::uint64_t id);
    void Clear();
    // Puts the rows in this order; ids not named keep their order after them.
    void Reorder(const std::vector<std::uint64_t>& ids);

    std::optional<std::uint64_t> CurrentRow() const;
    void SetCurrentRow(std::optional<std::uint64_t> id);
    void SetSelection(const std::vector<std::uint64_t>& ids);
    std::vector<std::uint64_t> SelectedIds() const;

private:
    std::vector<ListRow>::iterator FindLocked(std::uint64_t id);
    std::vector<ListRow>::const_iterator FindLocked(std::uint64_t id) const;

    const std::vector<ListColumn> columns_;
    const std::size_t dataColumns_;
    // A row's texts padded to the shown columns and cut after the data columns.
    void Fit(std::vector<std::string>& columns) const;
    std::vector<ListRow> rows_;
    std::optional<std::uint64_t> current_;
    std::uint64_t nextId_ = 1;
};

struct ComboItem {
    std::string text;
    std::int64_t value = 0;
};

// A drop-down list. With no item selected it shows its own text
// ("全部" for the category box).
class ComboField : public Control {
public:
    ComboField(ControlRegistry& registry, std::string name, std::string text = {},
               std::vector<ComboItem> items = {});

    std::vector<ComboItem> Items() const;
    void SetItems(std::vector<ComboItem> items);  // clears the selection
    void AddItem(ComboItem item);
    int SelectedIndex() const;  // -1 for none
    void Select(int index);     // out of range selects none
    std::optional<ComboItem> Selected() const;
    // The shown text: the selected item's text, else the box's own text.
    std::string Text() const;
    std::string PlaceholderText() const;

private:
    std::vector<ComboItem> items_;
    int selected_ = -1;
    const std::string placeholder_;
};

}  // namespace kestrin::state
