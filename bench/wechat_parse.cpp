// Cost of reading a webwxsync reply (per message, batch of 500) and a
// webwxgetcontact reply (5,000 contacts), as the monitor loop and the group
// loader read them.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "data/json_doc.h"
#include "wechat/wx_protocol.h"

namespace {

using nlohmann::ordered_json;

std::string SyncReplyText(int messages) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < messages; ++i) {
        ordered_json m;
        m["MsgId"] = std::to_string(5185683451658735410ULL + static_cast<unsigned long long>(i));
        m["FromUserName"] = i % 3 == 0 ? "@@a2ae549d139a529fcb724e3298019187d5b288f0ae3337a1c6b8cc0e0a5f206d"
                                       : "@3c9bf7198fb9f76dcc778b945188e9bc";
        m["ToUserName"] = "@d23ff13b05a69d9d72b889e74834d705";
        m["MsgType"] = i % 50 == 0 ? 37 : 1;
        m["Content"] = "@55dc87311f7a7f044a9673c47c3eb33d:<br/>买手机 今天有什么优惠😀 第" + std::to_string(i) + "条";
        m["CreateTime"] = 1543651200 + i;
        m["NewMsgId"] = m["MsgId"];
        m["StatusNotifyCode"] = 0;
        m["AppMsgType"] = 0;
        m["Url"] = "";
        m["FileName"] = "";
        m["RecommendInfo"] = {{"UserName", "@b87220eecf13cccca7c7e495857f2cb9"},
                              {"NickName", "新<span class=\"emoji emoji1f338\"></span>朋友"},
                              {"QQNum", 0}, {"Province", ""}, {"City", "广州"}, {"Content", ""}, {"Signature", ""},
                              {"Alias", ""}, {"Scene", 0}, {"VerifyFlag", 0}, {"AttrStatus", 0}, {"Sex", 1},
                              {"Ticket", i % 50 == 0 ? "v2_abc@stranger" : ""}, {"OpCode", 0}};
        list.push_back(std::move(m));
    }
    ordered_json key = {{"Count", 2}, {"List", {{{"Key", 1}, {"Val", 651234567}}, {{"Key", 1000}, {"Val", 1543651200}}}}};
    ordered_json reply = {{"BaseResponse", {{"Ret", 0}, {"ErrMsg", ""}}}, {"AddMsgCount", messages},
                          {"AddMsgList", list}, {"ModContactCount", 0}, {"ModContactList", ordered_json::array()},
                          {"SyncKey", key}, {"SyncCheckKey", key}, {"SKey", ""}, {"ContinueFlag", 0}};
    return reply.dump();
}

std::string ContactsReplyText(int contacts) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < contacts; ++i) {
        const bool group = i % 10 == 0;
        list.push_back({{"Uin", 0},
                        {"UserName", (group ? "@@a2ae549d139a529fcb724e3298019187d5b288f0ae3337a1c6b8cc0e" : "@3c9bf7198fb9f76dcc778b94518") +
                                             std::to_string(100000 + i)},
                        {"NickName", "好友<span class=\"emoji emoji1f338\"></span>" + std::to_string(i)},
                        {"HeadImgUrl", "/cgi-bin/mmwebwx-bin/webwxgeticon?seq=1"},
                        {"ContactFlag", 3}, {"MemberCount", 0}, {"RemarkName", i % 2 ? "备注" : ""},
                        {"Sex", i % 3}, {"Signature", "每天都有好物推荐"}, {"VerifyFlag", i % 20 == 1 ? 24 : 0},
                        {"AttrStatus", 2147584103LL}, {"Province", "广东"}, {"City", "深圳"}});
    }
    return ordered_json({{"BaseResponse", {{"Ret", 0}, {"ErrMsg", ""}}}, {"MemberCount", contacts},
                         {"MemberList", list}, {"Seq", 0}})
            .dump();
}

void BM_SyncMessagesParse500(benchmark::State& state) {
    const std::string text = SyncReplyText(500);
    for (auto _ : state) {
        auto reply = kestrin::wechat::ParseSyncReply(text, "@d23ff13b05a69d9d72b889e74834d705");
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations() * 500);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SyncMessagesParse500)->Unit(benchmark::kMicrosecond);

void BM_GetContactsParse5000(benchmark::State& state) {
    const std::string text = ContactsReplyText(5000);
    for (auto _ : state) {
        auto contacts = kestrin::wechat::ParseContacts(text);
        benchmark::DoNotOptimize(contacts);
    }
    state.SetItemsProcessed(state.iterations() * 5000);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_GetContactsParse5000)->Unit(benchmark::kMillisecond);

}  // namespace
