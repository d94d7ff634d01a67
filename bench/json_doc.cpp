// JsonDoc on a contact list of the size a busy account's webwxgetcontact
// returns (5,000 contacts, about 2 MB), read field by field through paths.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "data/json_doc.h"

namespace {

// Takes one draw from the generator per digit, so the number of digits asked for also decides
// which values later draws give.
std::string Hex(std::mt19937& rng, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out.push_back(kHex[rng() % 16]);
    return out;
}

// Assembles the reply as text and not through a JSON library, so each piece put in must already be
// valid inside a JSON string. A count of 0 would give an empty MemberList.
std::string ContactList(int count, bool brokenName) {
    // The fixed seed makes the list repeatable from run to run. brokenName takes no draw, so the
    // whole and the broken reply of the same count differ by two inserted bytes only.
    std::mt19937 rng(7);
    // The names go into the JSON as they stand. The doubled escaping in the span entry leaves a
    // backslash before each quote in the text, without which the quote would end the JSON string
    // early.
    const char* names[] = {"小明", "Lily🌸", "拼多多优惠券群", "<span class=\\\"emoji emoji1f338\\\"></span>花花",
                           "张三丰", "Tom & Jerry", "深圳宝妈团购", "A阿华"};
    const char* cities[] = {"深圳", "广州", "", "杭州", "上海"};
    std::string out = R"({"BaseResponse":{"Ret":0,"ErrMsg":""},"MemberCount":)" + std::to_string(count) +
                      R"(,"MemberList":[)";
    for (int i = 0; i < count; ++i) {
        // Contacts 0, 10, 20 and so on are groups, 500 of 5,000. They get "@@" with 64 hex digits
        // and ContactFlag 2, the others "@" with 32 digits and ContactFlag 3.
        const bool group = i % 10 == 0;
        const std::string user = group ? "@@" + Hex(rng, 64) : "@" + Hex(rng, 32);
        std::string name = names[rng() % 8];
        // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot continue it. With 5,000 contacts it
        // lands in number 2500, so half of the reply comes before the bad byte.
        if (brokenName && i == count / 2) name += "\xC3(";
        if (i) out += ',';
        out += R"({"Uin":0,"UserName":")" + user + R"(","NickName":")" + name + std::to_string(i) +
               R"(","HeadImgUrl":"/cgi-bin/mmwebwx-bin/webwxgeticon?seq=)" + std::to_string(600000000 + i) +
               "&username=" + user + R"(&skey=@crypt_)" + Hex(rng, 8) + "_" + Hex(rng, 32) +
               R"(","ContactFlag":)" + std::to_string(group ? 2 : 3) +
               R"(,"MemberCount":0,"MemberList":[],"RemarkName":")" + (i % 3 ? "" : "备注" + std::to_string(i)) +
               R"(","HideInputBarFlag":0,"Sex":)" + std::to_string(rng() % 3) +
               R"(,"Signature":"每天都要开心\ud83d\ude00 ","VerifyFlag":)" + (i % 50 == 0 ? "8" : "0") +
               R"(,"OwnerUin":0,"PYInitial":"XM","PYQuanPin":"xiaoming","RemarkPYInitial":"","RemarkPYQuanPin":"",)"
               R"("StarFriend":0,"AppAccountFlag":0,"Statues":0,"AttrStatus":)" + std::to_string(rng() % 300000) +
               R"(,"Province":"广东","City":")" + cities[rng() % 5] +
               R"(","Alias":"","SnsFlag":17,"UniFriend":0,"DisplayName":"","ChatRoomId":0,"KeyWord":"",)"
               R"("EncryChatRoomId":"","IsOwner":0})";
    }
    out += R"(],"Seq":0})";
    return out;
}

// Generated on the first call and kept for the life of the process, so the benchmarks that use it
// work on identical bytes.
const std::string& Reply() {
    static const std::string reply = ContactList(5000, false);
    return reply;
}

void BM_JsonDocParseContacts(benchmark::State& state) {
    const std::string& reply = Reply();
    for (auto _ : state) {
        // A new document per round keeps one parse from reusing what the last one allocated. Its
        // construction and destruction are timed too.
        kestrin::JsonDoc doc;
        benchmark::DoNotOptimize(doc.Parse(reply));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_JsonDocParseContacts)->Unit(benchmark::kMillisecond);

// One broken byte sends the reply through the repair copy.
void BM_JsonDocParseContactsWithBrokenName(benchmark::State& state) {
    static const std::string reply = ContactList(5000, true);
    for (auto _ : state) {
        kestrin::JsonDoc doc;
        benchmark::DoNotOptimize(doc.Parse(reply));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_JsonDocParseContactsWithBrokenName)->Unit(benchmark::kMillisecond);

void BM_JsonDocReadEightFieldsPerContact(benchmark::State& state) {
    kestrin::JsonDoc doc;
    // Parsed once outside the loop, which leaves only counting and reading in the measured time.
    doc.Parse(Reply());
    static const char* fields[] = {"NickName", "UserName",  "Sex",        "VerifyFlag",
                                   "City",     "Signature", "RemarkName", "AttrStatus"};
    for (auto _ : state) {
        const int n = doc.GetCount("MemberList");
        // Summing the lengths gives each text read a use, so the compiler cannot drop the reads as
        // dead code.
        std::size_t total = 0;
        for (int i = 0; i < n; ++i) {
            // Paths take the form "MemberList[12].City". Joining them is part of the measured
            // cost, with the prefix built once per contact and the field name appended for each
            // read.
            const std::string prefix = "MemberList[" + std::to_string(i) + "].";
            for (const char* field : fields) total += doc.GetText(prefix + field).size();
        }
        benchmark::DoNotOptimize(total);
    }
    // One round reads 5,000 × 8 = 40,000 fields. Both factors are written out here, so they must
    // follow the count in Reply() and the length of the fields array.
    state.SetItemsProcessed(state.iterations() * 5000 * 8);
}
BENCHMARK(BM_JsonDocReadEightFieldsPerContact)->Unit(benchmark::kMillisecond);

// The parse is inside the loop here, so each round pays for a new document and then for reading
// it, as handling one reply would.
void BM_JsonDocParseAndReadAll(benchmark::State& state) {
    static const char* fields[] = {"NickName", "UserName",  "Sex",        "VerifyFlag",
                                   "City",     "Signature", "RemarkName", "AttrStatus"};
    for (auto _ : state) {
        kestrin::JsonDoc doc;
        doc.Parse(Reply());
        const int n = doc.GetCount("MemberList");
        std::size_t total = 0;
        for (int i = 0; i < n; ++i) {
            const std::string prefix = "MemberList[" + std::to_string(i) + "].";
            for (const char* field : fields) total += doc.GetText(prefix + field).size();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_JsonDocParseAndReadAll)->Unit(benchmark::kMillisecond);

// Only the writing is timed, as the document is parsed once and serialised again in each round.
void BM_JsonDocToText(benchmark::State& state) {
    kestrin::JsonDoc doc;
    doc.Parse(Reply());
    for (auto _ : state) benchmark::DoNotOptimize(doc.ToText());
}
BENCHMARK(BM_JsonDocToText)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A hostile 100 MB reply only costs time: one array of 2.5 million strings.
void BM_JsonDocParseHundredMegabytes(benchmark::State& state) {
    static const std::string reply = [] {
        std::string out = "[";
        // Each item is 41 bytes: 38 characters, two quotes and a comma. Filling 104,857,600 bytes
        // takes about 2.56 million of them.
        const std::string item = "\"0123456789abcdef0123456789abcdef012345\",";
        while (out.size() < 100u * 1024 * 1024) out += item;
        // The last item leaves a comma at the end. Overwriting it with the bracket closes the
        // array without a trailing comma, which JSON does not allow.
        out.back() = ']';
        return out;
    }();
    for (auto _ : state) {
        kestrin::JsonDoc doc;
        if (!doc.Parse(reply)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.GetCount(""));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
// A fixed count of one keeps the library from repeating such a large parse to fill its minimum
// time.
BENCHMARK(BM_JsonDocParseHundredMegabytes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
