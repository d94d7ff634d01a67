// The account's address book: default friends, groups (emoji spans in names), an
// official account and a group that only shows up by messaging.
#include "wechat_service.h"

namespace kestrin::sim {

WeChatService::Contact WeChatService::MakeContactLocked(const nlohmann::json& given) {
    if (!given.is_object()) throw std::invalid_argument("a contact must be an object");
    Contact contact;
    std::string userName = given.value("UserName", "");
    const bool group = given.value("IsGroup", false) || userName.rfind("@@", 0) == 0;
    if (userName.empty()) userName = group ? "@@" + context_.RandomHex(64) : "@" + context_.RandomHex(32);
    const int verifyFlag = given.value("VerifyFlag", 0);
    const bool person = !group && verifyFlag == 0;
    OrderedJson& f = contact.fields;
    f["Uin"] = 0;
    f["UserName"] = userName;
    f["NickName"] = "";
    f["HeadImgUrl"] = std::string("/cgi-bin/mmwebwx-bin/") + (group ? "webwxgetheadimg" : "webwxgeticon") +
                      "?seq=" + context_.RandomDigits(9) + "&username=" + userName + "&skey=";
    f["ContactFlag"] = group ? 2 : 3;
    f["MemberCount"] = 0;
    f["MemberList"] = OrderedJson::array();
    f["RemarkName"] = "";
    f["HideInputBarFlag"] = 0;
    f["Sex"] = 0;
    f["Signature"] = "";
    f["VerifyFlag"] = verifyFlag;
    f["OwnerUin"] = 0;
    f["PYInitial"] = "";
    f["PYQuanPin"] = "";
    f["RemarkPYInitial"] = "";
    f["RemarkPYQuanPin"] = "";
    f["StarFriend"] = 0;
    f["AppAccountFlag"] = 0;
    f["Statues"] = group ? 1 : 0;
    f["AttrStatus"] = person ? 33656933 + static_cast<int>(context_.RandomNumber(0, 4096)) : 0;
    f["Province"] = "";
    f["City"] = "";
    f["Alias"] = "";
    f["SnsFlag"] = person ? 17 : 0;
    f["UniFriend"] = 0;
    f["DisplayName"] = "";
    f["ChatRoomId"] = 0;
    f["KeyWord"] = "";
    f["EncryChatRoomId"] = "";
    f["IsOwner"] = 0;
    for (const auto& [key, value] : given.items())
        if (key != "InAddressBook" && key != "IsGroup") f[key] = OrderedJson::parse(value.dump());
    contact.inAddressBook = given.value("InAddressBook", true);
    if (group) contact.memberUserName = "@" + context_.RandomHex(32);
    return contact;
}

void WeChatService::LoadDefaultContactsLocked() {
    const nlohmann::json defaults = nlohmann::json::parse(R"([
        {"NickName": "张三", "RemarkName": "老张", "Sex": 1, "Province": "广东", "City": "深圳", "Signature": "认真生活"},
        {"NickName": "小美<span class=\"emoji emoji1f338\"></span>", "Sex": 2, "Province": "广东", "City": "广州",
         "Signature": "爱购物，爱生活"},
        {"NickName": "Lucy", "Sex": 2, "Province": "浙江", "City": "杭州"},
        {"NickName": "王五", "RemarkName": "王总", "Sex": 1, "Province": "北京", "City": "北京"},
        {"UserName": "filehelper", "NickName": "文件传输助手", "ContactFlag": 1},
        {"NickName": "拼多多", "VerifyFlag": 24, "Signature": "拼多多官方服务号", "Province": "上海", "City": "长宁"},
        {"IsGroup": true, "NickName": "省钱购物群<span class=\"emoji emoji1f4b0\"></span>"},
        {"IsGroup": true, "NickName": "<span class=\"emoji emoji1f338\"></span>宝妈团购<span class=\"emoji emoji1f338\"></span>"},
        {"IsGroup": true, "NickName": "拼多多优惠3群"},
        {"IsGroup": true, "NickName": "隐藏的优惠群", "InAddressBook": false}
    ])");
    contacts_.clear();
    for (const auto& entry : defaults) contacts_.push_back(MakeContactLocked(entry));
}

// By user name, else by nickname or remark name (tests and the sandbox speak in names).
const WeChatService::Contact* WeChatService::FindContactLocked(const std::string& name) const {
    for (const auto& contact : contacts_)
        if (contact.fields.value("UserName", "") == name) return &contact;
    for (const auto& contact : contacts_)
        if (contact.fields.value("NickName", "") == name || contact.fields.value("RemarkName", "") == name)
            return &contact;
    return nullptr;
}

}  // namespace kestrin::sim
