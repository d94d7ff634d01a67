// JSON-level protocol pieces: webwxinit, the contact list, synccheck and
// webwxsync, and the bodies of the send and verify requests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "data/encoding.h"
#include "data/json_doc.h"
#include "data/numbers.h"
#include "data/text.h"
#include "data/url_codec.h"
#include "wechat/wx_protocol.h"
#include "wechat/wx_upload.h"

namespace kestrin::wechat {
namespace {

using Json = nlohmann::ordered_json;

// Strings as they are; numbers with all their digits (a 19-digit message id
// must not be rounded to 13 significant digits).
std::string FieldText(const JsonDoc& doc, const std::string& path) {
    if (doc.TypeOf(path) == kJsonNumber) return doc.GetText(path, true);
    return doc.GetText(path);
}

// A JSON number for the leading number of a text; integers stay exact.
Json NumberOf(std::string_view text) {
    const double value = LeadingNumber(text);
    // Below 2^53 a double holds each whole number exactly, so the cast loses nothing and "12345"
    // is written as the integer 12345. Larger or fractional values stay doubles.
    if (std::floor(value) == value && std::fabs(value) < 9007199254740992.0)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

// FieldText for a member of an element already in hand: the lists run to
// thousands of entries, and walking a path text per field costs more than
// the parse.
std::string MemberText(const Json& object, const char* key) {
    // A value that is no object, a missing member and a null all give "", so callers need no
    // checks of their own.
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end()) return {};
    const Json& v = *it;
    switch (v.type()) {
        // Strings are returned bare; the default branch would give their JSON form. Numbers, and
        // nested lists or objects, do take that branch and come back as JSON text.
        case Json::value_t::string: return v.get_ref<const std::string&>();
        case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case Json::value_t::null:
        case Json::value_t::discarded: return {};
        default: return JsonToText(v);
    }
}

// The pointer leads into the parsed document, so it must not outlive the JsonDoc it came from. It
// is null when the member is missing or is not an array, which callers have to test.
const Json* ArrayMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

// Takes a number in whichever form it was sent: 17 and "17" both give 17, true gives 1, and a
// missing member or another type gives 0.
double MemberNumber(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return LeadingNumber(it->get_ref<const std::string&>());
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return 0;
}

std::int64_t ToInt64(double value) {
    // Casting a double outside the target's range is undefined in C++, so such values become 0.
    // The test is negated on purpose: comparisons with NaN are false, so NaN lands here too. The
    // bound lies just under 2^63, about 9.22e18.
    if (!(std::fabs(value) < 9.2e18)) return 0;
    return static_cast<std::int64_t>(value);
}

int ToInt(double value) {
    // The same guard for int: 3000000000 gives 0 instead of an undefined cast. The comparison is
    // strict, so 2147483647 itself gives 0 as well.
    if (!(std::fabs(value) < 2147483647.0)) return 0;
    return static_cast<int>(value);
}

// Flattens the key list to the text kept in the session: entries 1/100 and 2/200 become
// "1_100|2_200". SyncBody takes this form apart again, so the two separators must change in both
// places.
std::string KeyListText(const JsonDoc& doc, const std::string& list) {
    std::string key;
    const int count = doc.GetCount(list);
    for (int i = 0; i < count; ++i) {
        const std::string item = list + "[" + std::to_string(i) + "].";
        key += FieldText(doc, item + "Key");
        key += '_';
        key += FieldText(doc, item + "Val");
        key += '|';
    }
    // Drops the bar after the last pair. The test is needed because pop_back on an empty string is
    // undefined, and a list without entries leaves key empty.
    if (!key.empty()) key.pop_back();
    return key;
}

}  // namespace

std::string InitBody(std::string_view wxuin, std::string_view wxsid, std::string_view skey,
                     std::string_view deviceId) {
    // Fixed template, every value a string; quoting keeps a stray quote in a
    // ticket from breaking the body.
    return "{\"BaseRequest\":{\"Uin\":" + JsonQuote(wxuin) + ",\"Sid\":" + JsonQuote(wxsid) +
           ",\"Skey\":" + JsonQuote(skey) + ",\"DeviceID\":" + JsonQuote(deviceId) + "}}";
}

// The members keep the order in which they are set, as ordered_json does not sort them. Uin goes
// out as a number here, 12345 and not "12345", which is where this differs from InitBody.
Json BaseRequest(std::string_view wxuin, std::string_view wxsid, std::string_view skey, std::string_view deviceId) {
    Json base = Json::object();
    base["Uin"] = NumberOf(wxuin);
    base["Sid"] = std::string(wxsid);
    base["Skey"] = std::string(skey);
    base["DeviceID"] = std::string(deviceId);
    return base;
}

namespace {

// The ret of a BaseResponse already parsed; nullopt when there is none.
std::optional<int> BaseRet(const JsonDoc& doc) {
    // Only a JSON number counts. A Ret sent as the string "0" is treated as absent and so becomes
    // BadReply in OutcomeOfRet, not a success.
    if (doc.TypeOf("BaseResponse.Ret") != kJsonNumber) return std::nullopt;
    return static_cast<int>(doc.GetNumber("BaseResponse.Ret"));
}

// Shared by the parsers here so that a ret means the same everywhere. The kind matters to
// SendPaced: TooFrequent slows the pacer and is tried again, while SessionLost, Refused and
// BadReply go straight back to its caller.
Outcome OutcomeOfRet(std::optional<int> ret, const JsonDoc& doc) {
    if (!ret) return Outcome::Failure(FailureKind::BadReply, "no BaseResponse.Ret");
    if (*ret == 0) return Outcome::Success();
    std::string text = "ret " + std::to_string(*ret);
    // Adds the server's words to the code when there are any, so the text reads "ret 1205" or "ret
    // 1205 " and the message.
    if (const std::string message = doc.GetText("BaseResponse.ErrMsg"); !message.empty()) text += " " + message;
    if (*ret == 1205) return Outcome::Failure(FailureKind::TooFrequent, std::move(text));
    if (*ret >= 1100 && *ret <= 1102) return Outcome::Failure(FailureKind::SessionLost, std::move(text));
    return Outcome::Failure(FailureKind::Refused, std::move(text));
}

}  // namespace

PushLoginReply ParsePushLoginReply(std::string_view text) {
    JsonDoc doc;
    doc.Parse(text);
    // ret is read through FieldText so that 0 and "0" both compare equal to "0" in
    // RequestPushLogin, which also handles the empty ret of an unreadable reply.
    return {FieldText(doc, "ret"), doc.GetText("msg"), doc.GetText("uuid")};
}

std::string StatusNotifyBody(const Json& baseRequest, std::string_view userName, std::string_view clientMsgId) {
    Json body = Json::object();
    body["BaseRequest"] = baseRequest;
    body["Code"] = 3;
    body["FromUserName"] = std::string(userName);
    body["ToUserName"] = std::string(userName);
    // A millisecond timestamp such as 1700000000000 is far below 2^53, so NumberOf writes it as an
    // integer without loss.
    body["ClientMsgId"] = NumberOf(clientMsgId);
    return JsonToText(body);
}

Outcome RetOutcome(std::string_view reply) {
    JsonDoc doc;
    // At the top level only BaseResponse is kept, so a long reply costs little when just its ret
    // is wanted. Deeper names all pass, or Ret and ErrMsg would be lost.
    doc.Parse(reply, [](int depth, std::string_view name) { return depth != 1 || name == "BaseResponse"; });
    return OutcomeOfRet(BaseRet(doc), doc);
}

namespace {

// Gives every field a value, so an element that is not an object ends as an empty record and does
// not stop the list.
void ReadContact(const Json& item, WxContact& c) {
    c.sex = MemberText(item, "Sex");
    c.verifyFlag = MemberText(item, "VerifyFlag");
    c.nickName = CleanName(MemberText(item, "NickName"));
    c.userName = MemberText(item, "UserName");
    c.signature = MemberText(item, "Signature");
    c.city = MemberText(item, "City");
    c.remarkName = MemberText(item, "RemarkName");
    // Works only after nickName has been read. A contact without a remark takes the cleaned
    // nickname, so remarkName can be shown directly; a remark that was set is kept without
    // cleaning.
    if (c.remarkName.empty()) c.remarkName = c.nickName;
    c.attrStatus = ToInt64(MemberNumber(item, "AttrStatus"));
}

// A group's own MemberList (hundreds of members) is not read.
bool SkipGroupMembers(int depth, std::string_view name) { return depth == 1 || name != "MemberList"; }

// Record i belongs to list element i, as nothing is skipped. A missing list gives an empty vector,
// unlike ParseContacts, which then gives one empty record.
std::vector<WxContact> ContactsOf(const JsonDoc& doc, const char* listName) {
    std::vector<WxContact> contacts;
    const Json* list = ArrayMember(doc.Root(), listName);
    if (!list) return contacts;
    contacts.resize(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) ReadContact((*list)[i], contacts[i]);
    return contacts;
}

}  // namespace

InitReply ParseInitReply(std::string_view text) {
    JsonDoc doc;
    // The contact list is read for the recent chats; every group's members are not.
    doc.Parse(text, SkipGroupMembers);
    InitReply reply;
    // A failing ret does not stop the reading below, so callers must look at outcome before they
    // use the other fields.
    reply.outcome = OutcomeOfRet(BaseRet(doc), doc);
    reply.nickName = doc.GetText("User.NickName");
    reply.userName = doc.GetText("User.UserName");
    reply.signature = doc.GetText("User.Signature");
    reply.clientVersion = FieldText(doc, "ClientVersion");
    reply.syncKey = KeyListText(doc, "SyncKey.List");
    reply.contacts = ContactsOf(doc, "ContactList");
    return reply;
}


std::vector<WxContact> ParseContacts(std::string_view text) {
    JsonDoc doc;
    doc.Parse(text, SkipGroupMembers);
    const int count = doc.GetCount("MemberList");
    // The lower bound of 1 provides the promised empty record, and it also keeps a count below
    // zero from turning into a huge size in the cast.
    std::vector<WxContact> contacts(static_cast<std::size_t>(std::max(count, 1)));
    const Json* list = ArrayMember(doc.Root(), "MemberList");
    // The list pointer is tested as well as the count, since a MemberList that is no array leaves
    // it null; the records then stay empty.
    for (int i = 0; list && i < count; ++i)
        ReadContact((*list)[static_cast<std::size_t>(i)], contacts[static_cast<std::size_t>(i)]);
    return contacts;
}

ContactPage ParseContactPage(std::string_view text) {
    JsonDoc doc;
    const bool parsed = doc.Parse(text, SkipGroupMembers);
    ContactPage page;
    if (!parsed || doc.TypeOf("") != kJsonObject || !ArrayMember(doc.Root(), "MemberList"))
        page.outcome = Outcome::Failure(FailureKind::BadReply, "webwxgetcontact reply is no contact list");
    else if (const std::optional<int> ret = BaseRet(doc); ret && *ret != 0)
        page.outcome = OutcomeOfRet(ret, doc);
    page.contacts = ContactsOf(doc, "MemberList");
    const std::string seq = FieldText(doc, "Seq");
    if (!seq.empty() && seq != "0" && std::all_of(seq.begin(), seq.end(), [](char c) { return c >= '0' && c <= '9'; }))
        page.nextSeq = seq;
    return page;
}

std::string BatchContactBody(const Json& baseRequest, const std::vector<std::string>& userNames) {
    Json body = Json::object();
    body["BaseRequest"] = baseRequest;
    // Taken from the same vector as List, so the two agree. The limit of kBatchContactLimit names
    // is not applied here; callers have to split longer lists.
    body["Count"] = userNames.size();
    body["List"] = Json::array();
    for (const std::string& userName : userNames) {
        Json entry = Json::object();
        entry["UserName"] = userName;
        entry["EncryChatRoomId"] = "";
        body["List"].push_back(std::move(entry));
    }
    return JsonToText(body);
}

BatchContacts ParseBatchContacts(std::string_view text) {
    JsonDoc doc;
    doc.Parse(text, SkipGroupMembers);
    // Contacts are returned whatever the ret says, so the outcome has to be checked separately.
    return {ContactsOf(doc, "ContactList"), OutcomeOfRet(BaseRet(doc), doc)};
}

// The reply is script text and not JSON, so each value is found by its own marker and their order
// does not matter. From {retcode:"0",selector:"2"} come retcode 0 and selector 2.
SyncCheckReply ParseSyncCheck(std::string_view text) {
    SyncCheckReply reply;
    reply.selector = ToInt(LeadingNumber(TextBetween(text, "selector:\"", "\"")));
    reply.retcode = ToInt(LeadingNumber(TextBetween(text, "retcode:\"", "\"")));
    return reply;
}

std::string SyncBody(const Json& baseRequest, std::string_view syncKey, long long rr) {
    Json list = Json::array();
    for (const std::string& pair : SplitText(syncKey, "|")) {
        // Key is what stands before the first underscore and Val what follows the last. "1_100"
        // gives 1 and 100; with "1_5_9" the middle part is ignored, giving 1 and 9.
        const std::size_t first = pair.find('_');
        const std::size_t last = pair.rfind('_');
        Json item = Json::object();
        item["Key"] = NumberOf(first == std::string::npos ? std::string_view(pair) : std::string_view(pair).substr(0, first));
        item["Val"] = NumberOf(last == std::string::npos ? std::string_view() : std::string_view(pair).substr(last + 1));
        list.push_back(std::move(item));
    }
    Json body = Json::object();
    body["BaseRequest"] = baseRequest;
    body["SyncKey"] = Json::object();
    // Counts underscores, one for each pair as KeyListText writes them, and goes out as text:
    // "1_100|2_200" gives "2".
    body["SyncKey"]["Count"] = std::to_string(std::count(syncKey.begin(), syncKey.end(), '_'));
    body["SyncKey"]["List"] = std::move(list);
    body["rr"] = rr;
    std::string text = JsonToText(body);
    std::erase(text, '\\');
    return text;
}

// Besides the messages this collects the next key, changed contacts and recent chats. ownUserName
// is needed to mark which messages come from others.
SyncReply ParseSyncReply(std::string_view text, std::string_view ownUserName) {
    JsonDoc doc;
    // Only the new messages and the next key are read; the contact and
    // profile changes that come with them are skipped while parsing.
    const bool parsed = doc.Parse(text, [](int depth, std::string_view name) {
        // ModContactList passes at the top level because changedContacts is filled from it below.
        // Inside the kept members only MemberList is dropped, which spares reading each changed
        // group's members.
        return depth == 1 ? name == "AddMsgList" || name == "SyncCheckKey" || name == "BaseResponse" ||
                                    name == "ModContactList"
                          : name != "MemberList";
    });
    SyncReply reply;
    // A reply without a BaseResponse is still read; one that is no JSON
    // object at all is not.
    if (!parsed || doc.TypeOf("") != kJsonObject)
        reply.outcome = Outcome::Failure(FailureKind::BadReply, "webwxsync reply is not a JSON object");
    else if (const std::optional<int> ret = BaseRet(doc); ret && *ret != 0)
        reply.outcome = OutcomeOfRet(ret, doc);
    reply.changedContacts = ContactsOf(doc, "ModContactList");
    const int count = doc.GetCount("AddMsgList");
    // Sized once before the loop, so the reference m stays valid while its element is filled. An
    // empty list leaves one blank record, which SyncMessages removes.
    reply.messages.resize(static_cast<std::size_t>(std::max(count, 1)));
    reply.syncKey = KeyListText(doc, "SyncCheckKey.List");
    const Json* list = ArrayMember(doc.Root(), "AddMsgList");
    for (int i = 0; list && i < count; ++i) {
        const Json& item = (*list)[static_cast<std::size_t>(i)];
        WxMessage& m = reply.messages[static_cast<std::size_t>(i)];
        m.fromUserName = MemberText(item, "FromUserName");
        m.toUserName = MemberText(item, "ToUserName");
        m.msgType = MemberText(item, "MsgType");
        m.content = MemberText(item, "Content");
        m.msgId = MemberText(item, "MsgId");
        // The status notification names the recent chats, groups outside the address book among them.
        if (m.msgType == "51")
            for (std::string& name : SplitText(MemberText(item, "StatusNotifyUserName"), ","))
                if (!name.empty()) reply.recentChats.push_back(std::move(name));
        // For this type the person meant is named in RecommendInfo, so its UserName replaces the
        // sender read above. The ticket beside it is kept, as VerifyUser needs a user name and a
        // ticket together.
        if (m.msgType == "37") {
            static const Json kNone;
            const auto found = item.is_object() ? item.find("RecommendInfo") : item.end();
            // kNone is a static null value, so the reference stays valid and each read from it
            // gives "". A message of this type without RecommendInfo therefore ends with an empty
            // fromUserName.
            const Json& info = item.is_object() && found != item.end() ? *found : kNone;
            m.recommendTicket = MemberText(info, "Ticket");
            m.fromUserName = MemberText(info, "UserName");
            m.recommendNickName = CleanName(MemberText(info, "NickName"));
            m.recommendSex = MemberText(info, "Sex");
            m.recommendCity = MemberText(info, "City");
        }
        // Must stay after the type 37 branch, which may have replaced fromUserName. The comparison
        // is exact, so an empty sender counts as someone else unless ownUserName is empty too.
        m.isFromOther = m.fromUserName != ownUserName ? 1 : 0;
    }
    return reply;
}

namespace {

// Text and picture messages differ only in the type number and the member that holds the payload.
// Both id members take the same messageId, which the caller keeps across tries so that a repeated
// send can be recognised.
std::string MessageBody(const Json& baseRequest, int type, const char* payloadKey, std::string_view payload,
                        std::string_view fromUserName, std::string_view toUserName, std::string_view messageId) {
    Json msg = Json::object();
    msg["Type"] = type;
    msg[payloadKey] = std::string(payload);
    msg["FromUserName"] = std::string(fromUserName);
    msg["ToUserName"] = std::string(toUserName);
    msg["LocalID"] = std::string(messageId);
    msg["ClientMsgId"] = std::string(messageId);
    Json body = Json::object();
    body["BaseRequest"] = baseRequest;
    body["Msg"] = std::move(msg);
    body["Scene"] = 0;
    return JsonToText(body);
}

}  // namespace

std::string TextMessageBody(const Json& baseRequest, std::string_view content, std::string_view fromUserName,
                            std::string_view toUserName, std::string_view messageId) {
    return MessageBody(baseRequest, 1, "Content", content, fromUserName, toUserName, messageId);
}

std::string ImageMessageBody(const Json& baseRequest, std::string_view mediaId, std::string_view fromUserName,
                             std::string_view toUserName, std::string_view messageId) {
    // The payload is the MediaId from a finished upload, not the picture, so UploadPicture has to
    // succeed first.
    return MessageBody(baseRequest, 3, "MediaId", mediaId, fromUserName, toUserName, messageId);
}

std::string UploadMediaRequest(const Json& baseRequest, long long clientMediaId, std::size_t length,
                               std::string_view fromUserName, std::string_view toUserName, std::string_view fileMd5) {
    Json body = Json::object();
    body["UploadType"] = 2;
    body["BaseRequest"] = baseRequest;
    body["ClientMediaId"] = clientMediaId;
    // TotalLen and DataLen both give the whole picture's size, with StartPos 0, even when it
    // travels in several parts. UploadPicture puts this same text into each part and tells the
    // parts apart by the chunk fields of UploadPart.
    body["TotalLen"] = length;
    body["StartPos"] = 0;
    body["DataLen"] = length;
    body["MediaType"] = 4;
    body["FromUserName"] = std::string(fromUserName);
    body["ToUserName"] = std::string(toUserName);
    body["FileMd5"] = std::string(fileMd5);
    return JsonToText(body);
}

// Builds the body for a picture sent whole, so chunk and chunks keep their defaults. Name and type
// say PNG whatever the bytes are; UploadPicture works them out from the picture instead.
std::string UploadBody(std::string_view uploadMediaRequest, std::string_view dataTicket, std::string_view passTicket,
                       std::string_view picture) {
    UploadPart part;
    part.uploadMediaRequest = uploadMediaRequest;
    part.dataTicket = dataTicket;
    part.passTicket = passTicket;
    part.fileName = "send.png";
    part.kind = {"image/png", "png"};
    part.totalSize = picture.size();
    part.bytes = picture;
    return UploadPartBody(part);
}

std::string VerifyUserBody(const Json& baseRequest, std::string_view skey, std::string_view userName,
                           std::string_view ticket) {
    // The two counts are written by hand and must match their lists: one scene and one user.
    // Accepting several users in one request would mean changing VerifyUserListSize along with
    // VerifyUserList.
    Json body = Json::object();
    body["BaseRequest"] = baseRequest;
    body["Opcode"] = 3;
    body["VerifyUserListSize"] = 1;
    body["VerifyContent"] = "";
    body["SceneListCount"] = 1;
    body["skey"] = std::string(skey);
    body["SceneList"] = Json::array({33});
    Json entry = Json::object();
    entry["Value"] = std::string(userName);
    entry["VerifyUserTicket"] = std::string(ticket);
    // Json::array makes it plain that a list with one entry is meant, where bare braces around a
    // single value could be taken for the value itself.
    body["VerifyUserList"] = Json::array({entry});
    return JsonToText(body);
}

}  // namespace kestrin::wechat
