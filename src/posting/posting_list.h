#pragma once

namespace kestrin::state {
class ActionTable;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::posting {

// postingGoodsList, the queue of goods waiting to be posted: filled from
// collectedGoodsList, emptied by the delete menu items, and trimmed by the
// one-key filter. Rows keep their ids, so the scheduler marks a row by
// identity whatever is removed around it.
class PostingList {
public:
    explicit PostingList(state::WindowState& state);

    // addSelectedToPostingMenuItem, addPageToPostingMenuItem,
    // deleteSelectedGoodsMenuItem, deleteAllGoodsMenuItem, applyFiltersButton.
    void RegisterActions(state::ActionTable& actions);

    // The current collected goods at the end; nothing without a current row.
    void AddSelected();
    // Each collected goods from the top goes before the row that is last at
    // that moment (appended into an empty list): A, B, C into an empty list
    // stand B, C, A.
    void AddPage();
    void DeleteSelected();
    void DeleteAll();
    // Removes every row, whatever its status, that fails a checked filter.
    void OneKeyFilter();

private:
    state::WindowState& state_;
};

}  // namespace kestrin::posting
