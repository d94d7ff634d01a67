#include "jinbao/orders.h"

#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {

OrderDetail QueryOrderDetail(const RouterClient& router, std::string_view accessToken, std::string_view orderSn) {
    RouterRequest request;
    request.method = kOrderDetailMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {{"order_sn", std::string(orderSn)}};
    const RouterReply reply = router.Call(accessToken, request);
    OrderDetail detail;
    detail.errorCode = RouterErrorCode(reply.doc);
    detail.errorText = RouterProblemText(reply);
    detail.orderSn = FieldText(reply.doc, "order_detail_response.order_sn");
    detail.orderStatusDesc = reply.doc.GetText("order_detail_response.order_status_desc");
    detail.promotionAmount = FieldText(reply.doc, "order_detail_response.promotion_amount");
    return detail;
}

OrderList QueryOrderList(const RouterClient& router, std::string_view accessToken, std::string_view startSeconds,
                         std::string_view endSeconds) {
    RouterRequest request;
    request.method = kOrderListMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {{"start_update_time", std::string(startSeconds)},
                         {"end_update_time", std::string(endSeconds)}};
    const RouterReply reply = router.Call(accessToken, request);
    OrderList list;
    list.errorText = RouterProblemText(reply);
    list.totalCount = FieldText(reply.doc, "order_list_get_response.total_count");
    if (list.totalCount.empty()) return list;
    const int count = reply.doc.GetCount("order_list_get_response.order_list");
    for (int i = 0; i < count; ++i) {
        const std::string item = "order_list_get_response.order_list[" + std::to_string(i) + "].";
        list.orders.push_back({FieldText(reply.doc, item + "order_pay_time"), FieldText(reply.doc, item + "order_sn"),
                               FieldText(reply.doc, item + "p_id"), FieldText(reply.doc, item + "order_amount"),
                               FieldText(reply.doc, item + "promotion_amount"),
                               reply.doc.GetText(item + "order_status_desc")});
    }
    return list;
}

}  // namespace kestrin::jinbao
