#include "posting/posting_row.h"

#include "posting/goods_row.h"

namespace kestrin::posting {

std::vector<std::string> PostingRowOf(const jinbao::GoodsItem& goods) { return QueuedRowFrom(GoodsRowColumns(goods)); }

}  // namespace kestrin::posting
