#include "platform_data.h"

#include <algorithm>

#include "platform_text.h"

namespace kestrin::sim {
namespace {

struct CatalogRow {
    const char* name;
    int category;
    std::int64_t price, coupon, rate, sold, remain;
    bool hot;
    const char* mall;
};

// Prices are whole fen (multiples of 10 thousandths) so both units stay exact.
const CatalogRow kCatalog[] = {
    {"海南贵妃芒果 5斤装 新鲜当季水果", 13, 12900, 3000, 300, 58231, 1200, true, "南国果园"},
    {"四川眉山爱媛38号果冻橙 5斤 现摘", 13, 19900, 5000, 250, 30120, 800, true, "眉山果农合作社"},
    {"山东烟台红富士苹果 10斤 脆甜", 13, 29900, 0, 200, 12011, 0, false, "烟台果业"},
    {"云南蒙自石榴 6个装 软籽", 13, 15800, 2000, 220, 8760, 300, false, "蒙自鲜果"},
    {"每日坚果 混合果仁 30包 礼盒", 1, 59900, 10000, 150, 102345, 5000, true, "坚果铺子"},
    {"广西柳州螺蛳粉 正宗 3袋装", 1, 9900, 3000, 200, 230112, 10000, true, "柳州味道"},
    {"辣条大礼包 童年零食 30包", 1, 19900, 0, 180, 88001, 0, true, "零食小站"},
    {"云南鲜花饼 玫瑰味 20枚", 1, 16800, 4000, 260, 21000, 900, false, "滇味坊"},
    {"纯棉内裤女 中腰 5条装", 1282, 19900, 5000, 350, 45012, 2000, false, "棉语内衣"},
    {"无钢圈文胸 聚拢 舒适透气", 1282, 39900, 10000, 400, 12003, 600, false, "棉语内衣"},
    {"婴儿手口湿巾 80抽x10包", 4, 29900, 5000, 200, 150021, 8000, true, "宝贝屋"},
    {"纸尿裤 L码 52片 超薄透气", 4, 69900, 10000, 120, 33001, 1500, false, "宝贝屋"},
    {"原木抽纸 30包整箱 家用", 15, 25900, 5000, 180, 500123, 20000, true, "清风纸业"},
    {"厨房保鲜膜 3卷 加厚", 15, 6900, 1000, 250, 70011, 3000, false, "居家优品"},
    {"不锈钢保温杯 500ml 大容量", 15, 29900, 10000, 300, 18000, 400, false, "居家优品"},
    {"女士雪纺连衣裙 夏季 碎花", 14, 49900, 10000, 300, 9002, 200, false, "衣品汇"},
    {"纯棉短袖T恤 女款 宽松", 14, 19900, 0, 280, 66002, 0, false, "衣品汇"},
    {"帆布鞋 男女同款 百搭", 1281, 39900, 10000, 250, 28003, 700, true, "步履不停"},
    {"双肩背包 大容量 防水", 1281, 59900, 20000, 300, 7600, 300, false, "步履不停"},
    {"迷你电风扇 USB充电 静音", 18, 29900, 5000, 200, 40123, 1000, true, "小电器工坊"},
    {"电热水壶 1.8L 不锈钢", 18, 49900, 10000, 150, 15002, 500, false, "小电器工坊"},
    {"男士休闲裤 冰丝 夏季薄款", 743, 49900, 15000, 320, 12345, 800, false, "型男馆"},
    {"男士POLO衫 翻领 商务", 743, 59900, 0, 250, 5432, 0, false, "型男馆"},
    {"免打孔置物架 卫生间 壁挂", 1917, 12900, 3000, 300, 34000, 900, false, "家装优选"},
    {"LED吸顶灯 客厅卧室 圆形", 1917, 99900, 20000, 180, 4500, 200, false, "家装优选"},
    {"补水保湿面膜 30片 玻尿酸", 16, 39900, 10000, 450, 80001, 3000, true, "美妆小铺"},
    {"口红套装 哑光 不掉色", 16, 49900, 20000, 500, 21000, 1200, false, "美妆小铺"},
    {"夏凉被 空调被 可机洗", 818, 79900, 20000, 250, 9800, 400, false, "家纺之家"},
    {"纯棉四件套 1.8米床", 818, 129900, 30000, 200, 6100, 300, false, "家纺之家"},
    {"手机壳 防摔 全包 透明", 1543, 9900, 2000, 400, 120003, 5000, true, "数码配件屋"},
    {"快充数据线 2米 编织", 1543, 12900, 0, 350, 60000, 0, false, "数码配件屋"},
    {"瑜伽垫 加厚 防滑 初学者", 1451, 39900, 10000, 280, 23000, 800, false, "运动达人"},
    {"计数跳绳 钢丝 健身", 1451, 9900, 3000, 300, 45000, 1500, false, "运动达人"},
    {"车载手机支架 出风口 磁吸", 2048, 19900, 5000, 350, 32000, 1100, true, "车品汇"},
    {"汽车香水 出风口 持久留香", 2048, 15900, 3000, 300, 15000, 600, false, "车品汇"},
    {"洗车液 高泡 去污上光", 2048, 12900, 2000, 250, 11000, 400, false, "车品汇"},
};

constexpr std::int64_t kFirstGoodsId = 21468300001;

const nlohmann::json* Field(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool ReadInt(const nlohmann::json& object, const char* name, std::int64_t& out,
             std::string* error, bool required) {
    const nlohmann::json* value = Field(object, name);
    if (value == nullptr) {
        if (required && error) *error = std::string("missing ") + name;
        return !required;
    }
    if (!value->is_number_integer()) {
        if (error) *error = std::string(name) + " is not an integer";
        return false;
    }
    out = value->get<std::int64_t>();
    return true;
}

bool ReadText(const nlohmann::json& object, const char* name, std::string& out,
              std::string* error, bool required) {
    const nlohmann::json* value = Field(object, name);
    if (value == nullptr) {
        if (required && error) *error = std::string("missing ") + name;
        return !required;
    }
    if (!value->is_string()) {
        if (error) *error = std::string(name) + " is not a string";
        return false;
    }
    out = value->get<std::string>();
    return true;
}

struct OptRow {
    int optId;
    const char* name;
    std::int64_t topCatId;  // the simulator's own level-1 category numbers
    int recommendCat;       // recommend.get's 猜你喜欢 categories
};

// opt ids as the Jinbao site's categories use them; recommend categories as
// the recommend.get pages list them (20100 百货 … 21600 家装).
const OptRow kOpts[] = {
    {13, "水果", 6398, 21000},   {1, "美食", 6399, 20300},    {1282, "内衣", 6400, 20700},
    {4, "母婴", 6401, 20200},    {15, "百货", 6402, 20100},   {14, "女装", 6403, 20400},
    {1281, "鞋包", 6404, 20600}, {18, "电器", 6405, 20500},   {743, "男装", 6406, 20900},
    {1917, "家装", 6407, 21600}, {16, "美妆", 6408, 20800},   {818, "家纺", 6409, 21100},
    {1543, "手机", 6410, 0},     {1451, "运动", 6411, 21300}, {2048, "汽车", 6412, 21500},
};

const OptRow* OptOf(int optId) {
    for (const OptRow& row : kOpts) {
        if (row.optId == optId) return &row;
    }
    return nullptr;
}

std::int64_t MallIdOf(const std::string& mallName) {
    std::int64_t id = 0;
    for (unsigned char c : mallName) id = (id * 131 + c) % 899999999;
    return 100000000 + id;
}

}  // namespace

std::string GoodsSignOfId(std::int64_t goodsId) {
    // Opaque to the client, as the platform's own signs are, and stable across runs.
    return "Y9" + StableCode("goods_sign/" + std::to_string(goodsId), 12) + "_J3" +
           StableCode(std::to_string(goodsId), 10);
}

std::string SalesTip(std::int64_t sold) {
    if (sold < 10000) return std::to_string(std::max<std::int64_t>(sold, 0));
    const std::int64_t tenths = sold / 1000;  // in tenths of 万, cut down
    if (tenths >= 100 || tenths % 10 == 0) return std::to_string(tenths / 10) + "万+";
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "万+";
}

std::int64_t TopCatIdOf(int optId) {
    const OptRow* row = OptOf(optId);
    return row == nullptr ? 0 : row->topCatId;
}

int RecommendCategoryOf(int optId) {
    const OptRow* row = OptOf(optId);
    return row == nullptr ? 0 : row->recommendCat;
}

std::int64_t PriceAfterCouponFen(const SimGoods& goods) {
    return std::max<std::int64_t>(goods.minGroupPrice - goods.couponDiscount, 0) / 10;
}

std::int64_t CommissionFen(const SimGoods& goods) {
    return PriceAfterCouponFen(goods) * goods.promotionRate / 1000;
}

nlohmann::ordered_json RouterGoodsJson(const SimGoods& g, const RouterGoodsForm& form) {
    const std::string picture =
        g.goodsImageUrl.empty() ? form.imageBase + "/goods/" + std::to_string(g.goodsId) + ".png" : g.goodsImageUrl;
    const bool coupon = g.couponDiscount > 0;
    const std::int64_t day = 86400, today = form.nowSeconds - (form.nowSeconds + 8 * 3600) % day;
    const OptRow* opt = OptOf(g.categoryId);
    nlohmann::ordered_json item;
    item["activity_tags"] = nlohmann::ordered_json::array();
    item["cat_ids"] = opt == nullptr ? nlohmann::ordered_json::array()
                                     : nlohmann::ordered_json::array({opt->topCatId, opt->topCatId * 10 + 1});
    item["coupon_discount"] = g.couponDiscount / 10;
    item["coupon_end_time"] = coupon ? today + 8 * day - 1 : 0;
    item["coupon_min_order_amount"] = coupon ? std::min(g.minGroupPrice / 10, g.couponDiscount / 10 * 2) : 0;
    item["coupon_remain_quantity"] = g.couponRemainQuantity;
    item["coupon_start_time"] = coupon ? today - 3 * day : 0;
    item["coupon_total_quantity"] = g.couponTotalQuantity;
    item["desc_txt"] = "高";
    item["goods_desc"] = g.goodsName;
    if (form.withGoodsId) item["goods_id"] = g.goodsId;
    item["goods_image_url"] = picture;
    item["goods_labels"] = nlohmann::ordered_json::array();
    item["goods_name"] = g.goodsName;
    item["goods_sign"] = GoodsSignOfId(g.goodsId);
    item["goods_thumbnail_url"] = picture;
    item["has_coupon"] = coupon;
    item["has_mall_coupon"] = false;
    item["lgst_txt"] = "高";
    item["mall_cps"] = 1;
    item["mall_id"] = MallIdOf(g.mallName);
    item["mall_name"] = g.mallName;
    item["merchant_type"] = 3;
    item["min_group_price"] = g.minGroupPrice / 10;
    item["min_normal_price"] = g.minNormalPrice / 10;
    item["opt_id"] = g.categoryId;
    item["opt_ids"] = nlohmann::ordered_json::array({g.categoryId});
    item["opt_name"] = opt == nullptr ? "" : opt->name;
    item["plan_type"] = 2;
    item["predict_promotion_rate"] = 0;
    item["promotion_rate"] = g.promotionRate;
    item["sales_tip"] = SalesTip(g.soldQuantity);
    if (!form.searchId.empty()) item["search_id"] = form.searchId;
    item["serv_txt"] = "高";
    item["service_tags"] = nlohmann::ordered_json::array();
    item["share_rate"] = 0;
    item["unified_tags"] = nlohmann::ordered_json::array();
    item["zs_duo_id"] = 0;
    return item;
}

nlohmann::ordered_json RouterGoodsDetailJson(const SimGoods& g, const RouterGoodsForm& form) {
    nlohmann::ordered_json item = RouterGoodsJson(g, form);
    const OptRow* opt = OptOf(g.categoryId);
    item["category_id"] = g.categoryId;
    item["category_name"] = opt == nullptr ? "" : opt->name;
    item["cat_id"] = opt == nullptr ? 0 : opt->topCatId * 10 + 1;
    item["goods_gallery_urls"] = nlohmann::ordered_json::array({item["goods_image_url"]});
    item["video_urls"] = nlohmann::ordered_json::array();
    return item;
}

std::vector<SimGoods> DefaultGoods() {
    std::vector<SimGoods> goods;
    std::int64_t id = kFirstGoodsId;
    for (const CatalogRow& row : kCatalog) {
        SimGoods g;
        g.goodsId = id;
        id += 7919;
        g.goodsName = row.name;
        g.categoryId = row.category;
        g.minGroupPrice = row.price;
        g.minNormalPrice = row.price + 2000;
        g.couponDiscount = row.coupon;
        g.promotionRate = row.rate;
        g.soldQuantity = row.sold;
        g.couponRemainQuantity = row.remain;
        g.couponTotalQuantity = row.coupon == 0 ? 0 : row.remain + row.sold / 10;
        g.mallName = row.mall;
        g.hot = row.hot;
        goods.push_back(std::move(g));
    }
    return goods;
}

std::vector<SimGoods> GeneratedGoods(int count) {
    std::vector<SimGoods> goods;
    for (int i = 0; i < count; ++i) {
        SimGoods g;
        g.goodsId = 31000000000 + i;
        g.goodsName = "测试商品 " + std::to_string(i + 1) + " 号";
        g.categoryId = 15;
        g.minGroupPrice = 10000 + (i % 50) * 1000;
        g.minNormalPrice = g.minGroupPrice + 2000;
        g.couponDiscount = i % 3 == 0 ? 0 : 1000;
        g.promotionRate = 100 + (i % 20) * 10;
        g.soldQuantity = 1000 + i;
        g.couponRemainQuantity = g.couponDiscount == 0 ? 0 : 500;
        g.couponTotalQuantity = g.couponRemainQuantity;
        g.mallName = "测试店铺";
        goods.push_back(std::move(g));
    }
    return goods;
}

int OrderStatusCode(const std::string& desc) {
    static const std::pair<const char*, int> table[] = {
        {"已支付", 0}, {"已成团", 1}, {"确认收货", 2}, {"审核成功", 3},
        {"审核失败", 4}, {"已结算", 5}, {"已处罚", 10},
    };
    for (const auto& [text, code] : table) {
        if (desc == text) return code;
    }
    return -1;
}

std::vector<SimOrder> DefaultOrders(std::int64_t nowSeconds, const std::string& pidPrefix) {
    struct Row {
        const char* sn;
        int goodsIndex;
        int position;
        const char* status;
        std::int64_t amount, commission;
        int hoursAgo;
    };
    static const Row rows[] = {
        {"181201-100000000000001", 5, 1, "已结算", 990, 99, 30},
        {"181201-100000000000002", 0, 1, "已成团", 1290, 387, 20},
        {"181201-100000000000003", 25, 2, "确认收货", 5990, 899, 10},
        {"181201-100000000000004", 12, 3, "已支付", 2990, 538, 5},
        {"181201-100000000000005", 29, 2, "审核失败", 1990, 0, 3},
    };
    const std::vector<SimGoods> goods = DefaultGoods();
    std::vector<SimOrder> orders;
    for (const Row& row : rows) {
        SimOrder o;
        o.orderSn = row.sn;
        o.goodsId = goods[static_cast<std::size_t>(row.goodsIndex)].goodsId;
        o.goodsName = goods[static_cast<std::size_t>(row.goodsIndex)].goodsName;
        o.pId = pidPrefix + "_" + std::to_string(60000000 + row.position);
        o.orderStatusDesc = row.status;
        o.orderStatus = OrderStatusCode(o.orderStatusDesc);
        o.orderAmount = row.amount;
        o.promotionAmount = row.commission;
        o.orderPayTime = nowSeconds - row.hoursAgo * 3600;
        o.orderModifyAt = o.orderPayTime + 600;
        orders.push_back(std::move(o));
    }
    return orders;
}

nlohmann::ordered_json GeneratePositions(const std::string& pidPrefix, int count, std::int64_t createTime) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 1; i <= count; ++i) {
        nlohmann::ordered_json entry;
        entry["create_time"] = createTime - 86400 * (count - i + 1);
        entry["p_id"] = pidPrefix + "_" + std::to_string(60000000 + i);
        entry["pid_name"] = "群推广位" + std::to_string(i);
        entry["media_id"] = 0;
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<SimGoods> GoodsFromJson(const nlohmann::json& value, std::string* error) {
    if (!value.is_object()) {
        if (error) *error = "goods entry is not an object";
        return std::nullopt;
    }
    SimGoods g;
    std::int64_t category = 0;
    if (!ReadInt(value, "goodsId", g.goodsId, error, true) ||
            !ReadText(value, "goodsName", g.goodsName, error, true) ||
            !ReadInt(value, "categoryId", category, error, false) ||
            !ReadInt(value, "minGroupPrice", g.minGroupPrice, error, true) ||
            !ReadInt(value, "couponDiscount", g.couponDiscount, error, false) ||
            !ReadInt(value, "promotionRate", g.promotionRate, error, false) ||
            !ReadInt(value, "soldQuantity", g.soldQuantity, error, false) ||
            !ReadInt(value, "couponRemainQuantity", g.couponRemainQuantity, error, false) ||
            !ReadText(value, "mallName", g.mallName, error, false) ||
            !ReadText(value, "goodsImageUrl", g.goodsImageUrl, error, false)) {
        return std::nullopt;
    }
    g.categoryId = static_cast<int>(category);
    g.minNormalPrice = g.minGroupPrice + 2000;
    ReadInt(value, "minNormalPrice", g.minNormalPrice, nullptr, false);
    g.couponTotalQuantity = g.couponRemainQuantity;
    if (const nlohmann::json* hot = Field(value, "hot"); hot && hot->is_boolean()) {
        g.hot = hot->get<bool>();
    }
    return g;
}

std::optional<SimOrder> OrderFromJson(const nlohmann::json& value, std::int64_t nowSeconds,
                                      std::string* error) {
    if (!value.is_object()) {
        if (error) *error = "order entry is not an object";
        return std::nullopt;
    }
    SimOrder o;
    o.orderPayTime = nowSeconds - 3600;
    o.orderModifyAt = -1;
    std::int64_t status = -2;
    if (!ReadText(value, "order_sn", o.orderSn, error, true) ||
            !ReadText(value, "p_id", o.pId, error, true) ||
            !ReadText(value, "order_status_desc", o.orderStatusDesc, error, true) ||
            !ReadInt(value, "order_amount", o.orderAmount, error, false) ||
            !ReadInt(value, "promotion_amount", o.promotionAmount, error, false) ||
            !ReadInt(value, "order_pay_time", o.orderPayTime, error, false) ||
            !ReadInt(value, "order_modify_at", o.orderModifyAt, error, false) ||
            !ReadInt(value, "order_status", status, error, false) ||
            !ReadInt(value, "goods_id", o.goodsId, error, false) ||
            !ReadText(value, "goods_name", o.goodsName, error, false)) {
        return std::nullopt;
    }
    if (o.orderModifyAt < 0) o.orderModifyAt = o.orderPayTime + 600;
    o.orderStatus = status == -2 ? OrderStatusCode(o.orderStatusDesc) : static_cast<int>(status);
    return o;
}

}  // namespace kestrin::sim
