#include "posting/collection.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "data/numbers.h"
#include "posting/goods_row.h"
#include "state/action_table.h"
#include "state/window_state.h"

namespace kestrin::posting {

namespace {

std::vector<std::vector<std::string>> RowsOf(const std::vector<jinbao::GoodsItem>& goods) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(goods.size());
    for (const jinbao::GoodsItem& item : goods) rows.push_back(GoodsRowColumns(item));
    return rows;
}

}  // namespace

Collection::Collection(state::WindowState& state, const net::HttpEngine& engine, const jinbao::JinbaoSite& site,
                       CollectionSettings settings)
    : state_(state), pictures_(engine), site_(site), settings_(std::move(settings)) {}

// The handlers capture this object, so it must outlive their use in the action table.
void Collection::RegisterActions(state::ActionTable& actions) {
    actions.Set("searchButton", [this] { Search(); });
    actions.Set("nextPageButton", [this] { NextPage(); });
    actions.Set("prevPageButton", [this] { PrevPage(); });
    actions.Set("hotListButton", [this] { FetchHotList(); });
    actions.Set("collectedGoodsList.currentRowChanged", [this] { ShowGoodsDetail(); });
    actions.SetIndexed("collectedGoodsList.headerClicked", [this](int column) { SortByColumn(column); });
}

void Collection::Search() {
    pageNumber_ = 1;
    FetchGoodsPage(1);
}

// The number moves before the request and is not restored on failure. Before a first search it
// goes from 0 to 1; after a hot list it continues from the last goods page, since FetchHotList
// leaves it alone.
void Collection::NextPage() { FetchGoodsPage(++pageNumber_); }

void Collection::PrevPage() { FetchGoodsPage(--pageNumber_); }

void Collection::FetchGoodsPage(std::int64_t page) {
    // The list is emptied at the click, so a failed request leaves it empty.
    state_.collectedGoodsList.Clear();
    jinbao::GoodsQuery query;
    query.pageNumber = page;
    if (auto item = state_.categoryCombo.Selected()) query.categoryId = CategoryIdOfItem(item->value);
    query.keyword = state_.keywordEdit.Text();
    listWorker_.TryRun([this, query](std::stop_token stop) {
        jinbao::GoodsListResult result = site_.Goods(query, stop);
        if (stop.stop_requested()) return;
        state_.collectedGoodsList.ReplaceRows(RowsOf(result.goods));
    });
}

void Collection::FetchHotList() {
    listWorker_.TryRun([this](std::stop_token stop) {
        jinbao::GoodsListResult result = site_.HotList(stop);
        if (stop.stop_requested()) return;
        std::erase_if(result.goods, [](const jinbao::GoodsItem& item) { return item.couponDiscount == "0"; });
        state_.collectedGoodsList.ReplaceRows(RowsOf(result.goods));
    });
}

void Collection::ShowGoodsDetail() {
    std::optional<std::uint64_t> current = state_.collectedGoodsList.CurrentRow();
    if (!current) return;
    std::optional<state::ListRow> row = state_.collectedGoodsList.Row(*current);
    if (!row) return;
    state_.goodsPicture.SetBytes({});
    state_.goodsInfoEdit.SetText("标题：" + row->columns[collected::kName] + "\r\n商品地址：" +
                                 settings_.goodsPageUrl + row->columns[collected::kGoodsId]);
    std::string pictureUrl = row->columns[collected::kImageUrl];
    pictureWorker_.TryRun([this, id = *current, pictureUrl](std::stop_token stop) {
        Result<std::string> picture = pictures_.Download(pictureUrl, stop);
        // A picture that arrives after the user moved on is not shown.
        if (stop.stop_requested() || state_.collectedGoodsList.CurrentRow() != id) return;
        state_.goodsPicture.SetBytes(picture ? std::move(picture.value) : std::string());
    });
}

// Sorts a list of positions, not the rows, so keys stay matched to their original rows. Keys 3, 9,
// 3 give the order 1, 0, 2, whose row ids are then passed to Reorder. A column outside a row
// counts as 0, so an invalid column number leaves the order as it was.
void Collection::SortByColumn(int column) {
    std::vector<state::ListRow> rows = state_.collectedGoodsList.Rows();
    std::vector<double> keys;
    keys.reserve(rows.size());
    for (const state::ListRow& row : rows)
        keys.push_back(column >= 0 && static_cast<std::size_t>(column) < row.columns.size()
                           ? LeadingNumber(row.columns[static_cast<std::size_t>(column)])
                           : 0.0);
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    std::vector<std::uint64_t> ids;
    ids.reserve(order.size());
    for (std::size_t i : order) ids.push_back(rows[i].id);
    state_.collectedGoodsList.Reorder(ids);
}

void Collection::WaitIdle() {
    listWorker_.Wait();
    pictureWorker_.Wait();
}

}  // namespace kestrin::posting
