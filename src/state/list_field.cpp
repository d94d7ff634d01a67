#include "state/list_field.h"

#include <algorithm>
#include <utility>

namespace kestrin::state {

ListField::ListField(ControlRegistry& registry, std::string name, ControlKind kind,
                     std::vector<ListColumn> columns, std::size_t dataColumns)
    : Control(registry, std::move(name), kind), columns_(std::move(columns)), dataColumns_(dataColumns) {}

void ListField::Fit(std::vector<std::string>& columns) const {
    columns.resize(std::clamp(columns.size(), columns_.size(), columns_.size() + dataColumns_));
}

// The caller must hold mutex_, and the iterator is good only until it is released. Code inside
// Change uses this rather than Row or Count, which would lock the same non-recursive mutex again.
std::vector<ListRow>::iterator ListField::FindLocked(std::uint64_t id) {
    return std::find_if(rows_.begin(), rows_.end(), [&](const ListRow& r) { return r.id == id; });
}

std::vector<ListRow>::const_iterator ListField::FindLocked(std::uint64_t id) const {
    return std::find_if(rows_.begin(), rows_.end(), [&](const ListRow& r) { return r.id == id; });
}

std::vector<ListRow> ListField::Rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

std::size_t ListField::Count() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

std::optional<ListRow> ListField::Row(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = FindLocked(id);
    if (it == rows_.end()) return std::nullopt;
    return *it;
}

std::optional<ListRow> ListField::RowAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size()) return std::nullopt;
    return rows_[index];
}

std::uint64_t ListField::AddRow(std::vector<std::string> columns, bool checked) {
    std::uint64_t id = 0;
    Fit(columns);
    Change([&] {
        id = nextId_++;
        rows_.push_back(ListRow{id, checked, false, std::move(columns)});
        return true;
    });
    return id;
}

std::uint64_t ListField::InsertRow(std::ptrdiff_t index, std::vector<std::string> columns, bool checked) {
    std::uint64_t id = 0;
    Fit(columns);
    Change([&] {
        id = nextId_++;
        auto at = index < 0 || static_cast<std::size_t>(index) >= rows_.size() ? rows_.end() : rows_.begin() + index;
        rows_.insert(at, ListRow{id, checked, false, std::move(columns)});
        return true;
    });
    return id;
}

std::vector<std::uint64_t> ListField::ReplaceRows(std::vector<std::vector<std::string>> rows) {
    std::vector<std::uint64_t> ids;
    ids.reserve(rows.size());
    Change([&] {
        if (rows_.empty() && rows.empty() && !current_) return false;
        rows_.clear();
        current_.reset();
        for (auto& columns : rows) {
            Fit(columns);
            ids.push_back(nextId_++);
            rows_.push_back(ListRow{ids.back(), false, false, std::move(columns)});
        }
        return true;
    });
    return ids;
}

bool ListField::SetCell(std::uint64_t id, std::size_t column, std::string text) {
    bool found = false;
    Change([&] {
        auto it = FindLocked(id);
        if (it == rows_.end() || column >= it->columns.size()) return false;
        found = true;
        // An equal text returns true to the caller, since the cell was found, but notifies nobody.
        // An unknown id or column returns false.
        if (it->columns[column] == text) return false;
        it->columns[column] = std::move(text);
        return true;
    });
    return found;
}

bool ListField::SetChecked(std::uint64_t id, bool checked) {
    bool found = false;
    Change([&] {
        auto it = FindLocked(id);
        if (it == rows_.end()) return false;
        found = true;
        return std::exchange(it->checked, checked) != checked;
    });
    return found;
}

void ListField::SetAllChecked(bool checked) {
    Change([&] {
        bool changed = false;
        // The |= evaluates its right side each time; a short-circuiting || would stop setting rows
        // after the first change.
        for (ListRow& row : rows_) changed |= std::exchange(row.checked, checked) != checked;
        return changed;
    });
}

bool ListField::RemoveRow(std::uint64_t id) {
    return Change([&] {
        auto it = FindLocked(id);
        if (it == rows_.end()) return false;
        rows_.erase(it);
        if (current_ == id) current_.reset();
        return true;
    });
}

void ListField::Clear() {
    Change([&] {
        if (rows_.empty() && !current_) return false;
        rows_.clear();
        current_.reset();
        return true;
    });
}

// Puts the rows named in ids first and the rest behind them in their old order. Unknown and
// repeated ids are skipped: rows 1, 2, 3, 4 with ids 3, 9, 3, 1 become 3, 1, 2, 4.
void ListField::Reorder(const std::vector<std::uint64_t>& ids) {
    Change([&] {
        std::vector<ListRow> ordered;
        ordered.reserve(rows_.size());
        std::vector<bool> taken(rows_.size(), false);
        for (std::uint64_t id : ids) {
            auto it = FindLocked(id);
            auto index = static_cast<std::size_t>(it - rows_.begin());
            // An unknown id gives an index one past the end of taken, so the iterator has to be
            // tested first.
            if (it != rows_.end() && !taken[index]) {
                ordered.push_back(*it);
                taken[index] = true;
            }
        }
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (!taken[i]) ordered.push_back(rows_[i]);
        bool changed = false;
        // Each row was taken exactly once, so both vectors have the same length. The comparison
        // must come before rows_ is overwritten.
        for (std::size_t i = 0; i < rows_.size(); ++i) changed |= rows_[i].id != ordered[i].id;
        rows_ = std::move(ordered);
        return changed;
    });
}

std::optional<std::uint64_t> ListField::CurrentRow() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void ListField::SetCurrentRow(std::optional<std::uint64_t> id) {
    Change([&] {
        // An unknown id clears the current row instead of keeping the previous one.
        if (id && FindLocked(*id) == rows_.end()) id.reset();
        if (current_ == id) return false;
        current_ = id;
        return true;
    });
}

void ListField::SetSelection(const std::vector<std::uint64_t>& ids) {
    Change([&] {
        bool changed = false;
        for (ListRow& row : rows_) {
            // The ids are the whole selection: rows not among them are deselected, and ids without
            // a row are ignored.
            bool selected = std::find(ids.begin(), ids.end(), row.id) != ids.end();
            changed |= std::exchange(row.selected, selected) != selected;
        }
        return changed;
    });
}

// The ids come in row order, not in the order they were selected.
std::vector<std::uint64_t> ListField::SelectedIds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> ids;
    for (const ListRow& row : rows_)
        if (row.selected) ids.push_back(row.id);
    return ids;
}

ComboField::ComboField(ControlRegistry& registry, std::string name, std::string text,
                       std::vector<ComboItem> items)
    : Control(registry, std::move(name), ControlKind::ComboBox),
      items_(std::move(items)),
      placeholder_(std::move(text)) {}

std::vector<ComboItem> ComboField::Items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void ComboField::SetItems(std::vector<ComboItem> items) {
    Change([&] {
        items_ = std::move(items);
        // The old index could point past the new items or at a different one.
        selected_ = -1;
        return true;
    });
}

void ComboField::AddItem(ComboItem item) {
    Change([&] {
        // Appending leaves the earlier indexes as they are, so the selection can stay.
        items_.push_back(std::move(item));
        return true;
    });
}

int ComboField::SelectedIndex() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

void ComboField::Select(int index) {
    Change([&] {
        // An index out of range deselects: with three items, 3 and -5 both become -1.
        if (index < 0 || index >= static_cast<int>(items_.size())) index = -1;
        return std::exchange(selected_, index) != index;
    });
}

std::optional<ComboItem> ComboField::Selected() const {
    std::lock_guard lock(mutex_);
    if (selected_ < 0) return std::nullopt;
    // Select admits only indexes within items_ and SetItems resets to -1, which keeps this access
    // in bounds.
    return items_[static_cast<std::size_t>(selected_)];
}

std::string ComboField::Text() const {
    std::lock_guard lock(mutex_);
    if (selected_ < 0) return placeholder_;
    return items_[static_cast<std::size_t>(selected_)].text;
}

// Needs no lock, as placeholder_ is not written after construction.
std::string ComboField::PlaceholderText() const { return placeholder_; }

}  // namespace kestrin::state
