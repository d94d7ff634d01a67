#include "posting/posting_list.h"

#include "posting/goods_filters.h"
#include "posting/goods_row.h"
#include "state/action_table.h"
#include "state/window_state.h"

namespace kestrin::posting {

PostingList::PostingList(state::WindowState& state) : state_(state) {}

void PostingList::RegisterActions(state::ActionTable& actions) {
    actions.Set("addSelectedToPostingMenuItem", [this] { AddSelected(); });
    actions.Set("addPageToPostingMenuItem", [this] { AddPage(); });
    actions.Set("deleteSelectedGoodsMenuItem", [this] { DeleteSelected(); });
    actions.Set("deleteAllGoodsMenuItem", [this] { DeleteAll(); });
    actions.Set("applyFiltersButton", [this] { OneKeyFilter(); });
}

void PostingList::AddSelected() {
    std::optional<std::uint64_t> current = state_.collectedGoodsList.CurrentRow();
    if (!current) return;
    std::optional<state::ListRow> row = state_.collectedGoodsList.Row(*current);
    if (row) state_.postingGoodsList.AddRow(QueuedRowFrom(row->columns));
}

void PostingList::AddPage() {
    for (const state::ListRow& row : state_.collectedGoodsList.Rows()) {
        auto index = static_cast<std::ptrdiff_t>(state_.postingGoodsList.Count()) - 1;
        state_.postingGoodsList.InsertRow(index, QueuedRowFrom(row.columns));
    }
}

void PostingList::DeleteSelected() {
    if (std::optional<std::uint64_t> current = state_.postingGoodsList.CurrentRow())
        state_.postingGoodsList.RemoveRow(*current);
}

void PostingList::DeleteAll() { state_.postingGoodsList.Clear(); }

void PostingList::OneKeyFilter() {
    const GoodsFilters filters = GoodsFilters::Read(state_);
    for (const state::ListRow& row : state_.postingGoodsList.Rows())
        if (!filters.Passes(row.columns)) state_.postingGoodsList.RemoveRow(row.id);
}

}  // namespace kestrin::posting
