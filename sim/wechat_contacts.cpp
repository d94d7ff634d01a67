// The account's address book: default friends, groups (emoji spans in names), an
// official account and a group outside the address book; webwxgetcontact page by
// page, webwxbatchgetcontact, and the ways a group outside the address book is
// made known (webwxinit, ModContactList, the status-notify list, its messages).
#include <iostream>
#include <map>

#include "wechat_service.h"

namespace kestrin::sim {

// Builds a complete contact: defaults first, then the given values over them. The defaults are set
// one by one because OrderedJson keeps insertion order, which is the order clients see. Takes no
// lock itself, and throws invalid_argument for input it refuses.
WeChatService::Contact WeChatService::MakeContactLocked(const nlohmann::json& given) {
    if (!given.is_object()) throw std::invalid_argument("a contact must be an object");
    Contact contact;
    std::string userName = given.value("UserName", "");
    // Either the flag or the "@@" prefix makes a group, so a given user name is enough.
    const bool group = given.value("IsGroup", false) || userName.rfind("@@", 0) == 0;
    if (userName.empty()) userName = group ? "@@" + context_.RandomHex(64) : "@" + context_.RandomHex(32);
    const int verifyFlag = given.value("VerifyFlag", 0);
    // An account with a VerifyFlag is neither a group nor a person; AttrStatus and SnsFlag stay 0
    // for both of those kinds.
    const bool person = !group && verifyFlag == 0;
    OrderedJson& f = contact.fields;
    f["Uin"] = 0;
    f["UserName"] = userName;
    f["NickName"] = "";
    // Uses the final user name, so it has to come after the name is generated. The skey at the end
    // is left empty.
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
    // The four excluded keys steer the simulator and must not reach clients. A known key keeps its
    // position and takes the new value, as when filehelper's ContactFlag goes from 3 to 1; an
    // unknown key is appended. Dumping and parsing again converts the value to the ordered type.
    for (const auto& [key, value] : given.items())
        if (key != "InAddressBook" && key != "IsGroup" && key != "saved" && key != "announce")
            f[key] = OrderedJson::parse(value.dump());
    // "saved" wins over "InAddressBook"; with neither given the contact is in the address book.
    contact.inAddressBook = given.value("saved", given.value("InAddressBook", true));
    // Matters to AnnounceUnsavedLocked, which looks at it only for contacts outside the address
    // book.
    contact.announce = given.value("announce", "sync");
    static const std::set<std::string> kAnnouncements = {"init", "sync", "notify", "message"};
    if (!kAnnouncements.count(contact.announce))
        throw std::invalid_argument("\"announce\" must be init, sync, notify or message");
    // Drawn once and kept with the contact, so repeated BatchGetContact calls show the same
    // member.
    if (group) contact.memberUserName = "@" + context_.RandomHex(32);
    return contact;
}

// Entries without a UserName get a fresh random one on each call, so user names from before the
// call no longer match, while nicknames still do. The last group is not saved and gives no
// "announce", so it becomes known by way of "sync".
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
        {"IsGroup": true, "NickName": "隐藏的优惠群", "saved": false}
    ])");
    contacts_.clear();
    for (const auto& entry : defaults) contacts_.push_back(MakeContactLocked(entry));
}

// By user name, else by nickname or remark name (tests and the sandbox speak in names).
const WeChatService::Contact* WeChatService::FindContactLocked(const std::string& name) const {
    // The user names of all contacts are tried first, so a nickname equal to another contact's
    // user name cannot hide that contact. Among equal nicknames the first in the list wins.
    // Nicknames are compared with their emoji markup, so "小美" alone does not find the default
    // contact. The pointer leads into contacts_ and holds only until the list changes.
    for (const auto& contact : contacts_)
        if (contact.fields.value("UserName", "") == name) return &contact;
    for (const auto& contact : contacts_)
        if (contact.fields.value("NickName", "") == name || contact.fields.value("RemarkName", "") == name)
            return &contact;
    return nullptr;
}

namespace {

// Every occurrence of an old user name in the strings of value (From/To, a group message's
// "sender:<br/>" prefix, StatusNotifyUserName's list, RecommendInfo) becomes the new one.
void ReplaceUserNames(OrderedJson& value, const std::map<std::string, std::string>& renamed) {
    if (value.is_structured()) {
        for (auto& item : value) ReplaceUserNames(item, renamed);
        return;
    }
    if (!value.is_string()) return;
    std::string text = value.get<std::string>();
    if (text.find('@') == std::string::npos) return;
    bool changed = false;
    for (const auto& [old, now] : renamed)
        for (std::size_t at = text.find(old); at != std::string::npos; at = text.find(old, at + now.size())) {
            text.replace(at, old.size(), now);
            changed = true;
        }
    if (changed) value = text;
}

}  // namespace

void WeChatService::RenameContactsLocked() {
    std::map<std::string, std::string> renamed;
    for (auto& contact : contacts_) {
        OrderedJson& f = contact.fields;
        const std::string old = f.value("UserName", "");
        if (old.empty() || old[0] != '@') continue;  // filehelper and the like keep their names
        const std::string fresh = old.rfind("@@", 0) == 0 ? "@@" + context_.RandomHex(64) : "@" + context_.RandomHex(32);
        f["UserName"] = fresh;
        renamed[old] = fresh;
        std::string head = f.value("HeadImgUrl", "");
        if (const std::size_t at = head.find(old); at != std::string::npos) f["HeadImgUrl"] = head.replace(at, old.size(), fresh);
        if (!contact.memberUserName.empty()) {
            const std::string member = "@" + context_.RandomHex(32);
            renamed[contact.memberUserName] = member;
            contact.memberUserName = member;
        }
    }
    // What waits for the next webwxsync reaches the new session under the new names.
    for (auto& message : queue_) ReplaceUserNames(message, renamed);
    for (auto& mod : pendingMods_) ReplaceUserNames(mod, renamed);
}

OrderedJson WeChatService::ContactsReportLocked() const {
    OrderedJson list = OrderedJson::array();
    for (const auto& contact : contacts_)
        list.push_back({{"UserName", contact.fields.value("UserName", "")},
                        {"NickName", contact.fields.value("NickName", "")},
                        {"RemarkName", contact.fields.value("RemarkName", "")}});
    return {{"contacts", std::move(list)}};
}

bool WeChatService::KnownUserNameLocked(const std::string& userName) const {
    // The file transfer helper answers to the same name in every login,
    // whatever the contact list holds (wechat4u sends its heartbeat there).
    if (userName == accountUserName_ || userName == "filehelper") return true;
    for (const auto& contact : contacts_)
        if (contact.fields.value("UserName", "") == userName) return true;
    return false;
}

namespace {

Response JsonText(std::string body) {
    return {200, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}}, std::move(body)};
}

OrderedJson BaseResponse(int ret) { return {{"Ret", ret}, {"ErrMsg", ""}}; }

// Returns false so that a caller can log and refuse in one expression.
bool Refuse(const char* what, const std::string& why) {
    std::cerr << "kestrin-sim: " << what << " refused: " << why << std::endl;
    return false;
}

// The most names one webwxbatchgetcontact takes (web clients ask in batches of 50).
constexpr std::size_t kBatchLimit = 50;

}  // namespace

// Pages of contactPageSize contacts; Seq names where the next page starts and is 0 on
// the last one. A seq the server never handed out gets an empty last page.
void WeChatService::GetContact(const Request& request, const ResponderPtr& responder) {
    // Held to the end, because book points into contacts_.
    std::lock_guard lock(mutex_);
    // The service answers a contact request without pass_ticket (some clients
    // send skey alone); one that is given must be the session's.
    QueryChecks checks = {{"skey", Ticket::Skey}};
    if (!request.QueryValue("pass_ticket").empty()) checks.push_back({"pass_ticket", Ticket::PassTicket});
    Session* session = AuthenticateLocked(request, true, checks, nullptr, "webwxgetcontact");
    // Seq values are positions in this filtered list, so contacts outside the address book do not
    // count towards them.
    std::vector<const Contact*> book;
    for (const auto& contact : contacts_)
        if (contact.inAddressBook) book.push_back(&contact);
    const std::string seqText = request.QueryValue("seq");
    std::size_t start = 0;
    // The first page must be asked for with exactly "0"; a missing seq or "00" is not known.
    bool known = seqText == "0";
    // A page size of 0 or less puts the whole book on one page. The minimum of 1 keeps the
    // remainder below from dividing by zero when the book is empty.
    const std::size_t page =
            contactPageSize_ > 0 ? static_cast<std::size_t>(contactPageSize_) : std::max<std::size_t>(book.size(), 1);
    // Fewer than ten digits, and nothing but digits, keeps stoul from throwing.
    if (!known && !seqText.empty() && seqText.size() < 10 &&
        std::all_of(seqText.begin(), seqText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        start = std::stoul(seqText);
        // Only starts of later pages pass: with 9 contacts and pages of 4 these are 4 and 8, while
        // 5 and 12 are refused.
        known = start > 0 && start < book.size() && start % page == 0;
    }
    if (session && !known) Refuse("webwxgetcontact", "seq " + seqText + " was never handed out");
    // In that example the pages are 0 to 3, 4 to 7 and 8, and their Seq values are 4, 8 and 0. An
    // unknown seq makes the page empty.
    const std::size_t end = known ? std::min(book.size(), start + page) : start;
    OrderedJson members = OrderedJson::array();
    if (session && known)
        for (std::size_t i = start; i < end; ++i) members.push_back(book[i]->fields);
    OrderedJson reply;
    reply["BaseResponse"] = BaseResponse(session ? 0 : 1101);
    reply["MemberCount"] = members.size();
    reply["MemberList"] = members;
    reply["Seq"] = session && known && end < book.size() ? end : 0;
    responder->Send(JsonText(WxLayout(reply)));
}

void WeChatService::BatchGetContact(const Request& request, const ResponderPtr& responder) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // Points into body, which therefore has to live until authentication is done.
    const nlohmann::json* base = body.is_object() && body.contains("BaseRequest") ? &body["BaseRequest"] : nullptr;
    std::lock_guard lock(mutex_);
    // Without a BaseRequest the comma expression logs the refusal and yields a null session, so
    // both failures take the same way out below.
    Session* session =
            base ? AuthenticateLocked(request, true, {{"pass_ticket", Ticket::PassTicket}}, base, "webwxbatchgetcontact")
                 : (Refuse("webwxbatchgetcontact", "body has no BaseRequest"), nullptr);
    // Every outcome is sent through here: Ret 1101 without a session, 1 for a malformed request, 0
    // otherwise.
    auto answer = [&responder](int ret, OrderedJson list) {
        OrderedJson reply;
        reply["BaseResponse"] = BaseResponse(ret);
        reply["Count"] = list.size();
        reply["ContactList"] = std::move(list);
        responder->Send(JsonText(WxLayout(reply)));
    };
    if (!session) return answer(1101, OrderedJson::array());
    // Stands in for an absent key. Being null, it fails the type checks below instead of throwing,
    // and being static, it can be returned by reference.
    static const nlohmann::json kMissing;
    auto member = [](const nlohmann::json& object, const char* key) -> const nlohmann::json& {
        const auto found = object.is_object() ? object.find(key) : object.end();
        return object.is_object() && found != object.end() ? *found : kMissing;
    };
    const auto& list = member(body, "List");
    const auto& count = member(body, "Count");
    // Stays empty when the request is well formed; otherwise it holds the reason for the log,
    // while the client sees only Ret 1.
    std::string why;
    // The order matters: the length of List is read only once it is known to be an array, and a
    // List entry is asked for EncryChatRoomId only after its UserName has shown it to be an
    // object.
    if (request.QueryValue("type") != "ex") why = "query type=ex missing";
    else if (request.QueryValue("r").empty()) why = "query r missing";
    else if (!list.is_array() || list.empty()) why = "List is not a non-empty array";
    else if (list.size() > kBatchLimit) why = "more than " + std::to_string(kBatchLimit) + " names in one batch";
    else if (!count.is_number_integer() || count.get<std::int64_t>() != static_cast<std::int64_t>(list.size()))
        why = "Count differs from the length of List";
    else
        for (const auto& entry : list)
            if (!member(entry, "UserName").is_string() || member(entry, "UserName").get<std::string>().empty() ||
                (entry.contains("EncryChatRoomId") && !entry["EncryChatRoomId"].is_string()))
                why = "a List entry has no UserName";
    if (!why.empty()) return Refuse("webwxbatchgetcontact", why), answer(1, OrderedJson::array());

    OrderedJson found = OrderedJson::array();
    // Answers in the order of the request. A name no contact has is skipped, so Count can be lower
    // than the number asked for, and a name given twice is answered twice. Contacts outside the
    // address book are found as well.
    for (const auto& entry : list) {
        const std::string userName = entry["UserName"].get<std::string>();
        for (const auto& contact : contacts_) {
            if (contact.fields.value("UserName", "") != userName) continue;
            // A copy, so that the member list added below stays out of the stored contact that
            // GetContact sends.
            OrderedJson fields = contact.fields;
            // A group comes with its members, as the batch answer carries them.
            if (IsGroupName(userName)) {
                OrderedJson member;
                member["Uin"] = 0;
                member["UserName"] = contact.memberUserName;
                member["NickName"] = "群友";
                member["AttrStatus"] = 0;
                member["PYInitial"] = "";
                member["PYQuanPin"] = "";
                member["RemarkPYInitial"] = "";
                member["RemarkPYQuanPin"] = "";
                member["MemberStatus"] = 0;
                member["DisplayName"] = "";
                member["KeyWord"] = "";
                fields["MemberList"] = OrderedJson::array({member});
                fields["MemberCount"] = 1;
            }
            found.push_back(std::move(fields));
            break;
        }
    }
    answer(0, std::move(found));
}

// Makes contacts outside the address book known in the way each one's announce value says:
// appended to initContacts, queued in pendingMods_, or named in one status notification. Those set
// to "message" get nothing here.
void WeChatService::AnnounceUnsavedLocked(OrderedJson& initContacts) {
    std::string notified;
    for (const auto& contact : contacts_) {
        if (contact.inAddressBook) continue;
        const std::string userName = contact.fields.value("UserName", "");
        // Keeps a contact from being queued twice when an earlier change to it has not yet been
        // delivered.
        const bool pending = std::any_of(pendingMods_.begin(), pendingMods_.end(), [&](const OrderedJson& mod) {
            return mod.value("UserName", "") == userName;
        });
        if (contact.announce == "init") initContacts.push_back(contact.fields);
        else if (contact.announce == "sync" && !pending) pendingMods_.push_back(contact.fields);
        else if (contact.announce == "notify") notified += (notified.empty() ? "" : ",") + userName;
    }
    if (notified.empty()) return;
    // The status notification of recent chats, as the first webwxsync of a login brings it.
    AddMsg message;
    // Sender and receiver are both the account itself.
    message.msgId = NewMsgId();
    message.from = accountUserName_;
    message.to = accountUserName_;
    message.type = 51;
    message.statusNotifyCode = 4;
    // notified has no leading comma, so two groups @@a and @@b give "filehelper,@@a,@@b".
    message.statusNotifyUserName = "filehelper," + notified;
    QueueAddMsgLocked(message);
}

// Accepts a user name, nickname or remark name and changes only NickName, so a contact found by
// its remark name can be found by it again. On failure the reason goes to *error, which must not
// be null.
bool WeChatService::Rename(const nlohmann::json& body, std::string* error) {
    const std::string name = body.value("name", ""), newName = body.value("newName", "");
    if (name.empty() || newName.empty()) return *error = "\"name\" and \"newName\" are required", false;
    std::lock_guard lock(mutex_);
    const Contact* found = FindContactLocked(name);
    if (!found) return *error = "no contact named " + name, false;
    // The contact lives in the non-const contacts_ of this object; the const comes only from
    // FindContactLocked, so casting it away is allowed.
    Contact& contact = const_cast<Contact&>(*found);
    contact.fields["NickName"] = newName;
    // Queues the whole contact with the new name already in it, even when another change to the
    // same contact is still pending.
    pendingMods_.push_back(contact.fields);
    modsToWake_ = true;
    // Comes after the change is queued, so that a client told about it finds something to fetch.
    // Dropped sessions are left out.
    for (auto& [sid, session] : sessions_)
        if (!session.dropped) AnswerSyncCheckLocked(session, "0", "2");
    return true;
}

}  // namespace kestrin::sim
