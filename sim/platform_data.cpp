#include "platform_data.h"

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

}  // namespace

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
