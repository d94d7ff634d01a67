#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "jinbao/jinbao_site.h"
#include "platform/one_run_worker.h"
#include "services/downloader.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::state {
class ActionTable;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::posting {

struct CollectionSettings {
    std::string goodsPageUrl;  // GoodsPageUrl: the goods id follows it
};

// The page "  商品采集  ": goods-list pages by keyword and category, the hot
// list, the current goods' picture and description, and sorting by a column.
// Requests run on the feature's own workers; results go into WindowState.
class Collection {
public:
    // The lists come from the site; the engine downloads the goods pictures.
    Collection(state::WindowState& state, const net::HttpEngine& engine, const jinbao::JinbaoSite& site,
               CollectionSettings settings);

    // searchButton, nextPageButton, prevPageButton, hotListButton,
    // collectedGoodsList.currentRowChanged and .headerClicked.
    void RegisterActions(state::ActionTable& actions);

    void Search();
    void NextPage();
    // No lower bound: page 0, -1… are asked for like any other.
    void PrevPage();
    void FetchHotList();
    void ShowGoodsDetail();
    // Largest leading number first; equal numbers keep their order.
    void SortByColumn(int column);

    // Blocks until every request started so far has written its result.
    void WaitIdle();

private:
    void FetchGoodsPage(std::int64_t page);

    state::WindowState& state_;
    services::EngineDownloader pictures_;
    const jinbao::JinbaoSite& site_;
    const CollectionSettings settings_;
    std::atomic<std::int64_t> pageNumber_{0};
    // Only the latest click matters: a newer request replaces one still waiting.
    platform::OneRunWorker listWorker_{platform::WhileBusy::QueueLatest};
    platform::OneRunWorker pictureWorker_{platform::WhileBusy::QueueLatest};
};

}  // namespace kestrin::posting
