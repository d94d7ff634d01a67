#pragma once
// Small text, digest and reply helpers shared by the simulated platform services
// (open platform, token, Jinbao web, Turing, short link, pages).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/server.h"

namespace kestrin::sim {

using OrderedJson = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// %XX decoding; with plusIsSpace ("+" → " ") as form bodies and servlet queries do.
// Broken escapes are kept as written.
std::string PercentDecode(std::string_view text, bool plusIsSpace);
// "%XX" for every byte outside the unreserved set (RFC 3986).
std::string PercentEncode(std::string_view text);
// key=value pairs of a query string or form body, decoded, in the order sent.
Pairs ParseForm(std::string_view text);
// The query part of a request target ("" when none).
std::string QueryOf(std::string_view target);

std::string Md5UpperHex(std::string_view bytes);
std::string Md5LowerHex(std::string_view bytes);
// Random lower-case hex / alphanumeric text from the OS generator.
std::string RandomHex(std::size_t length);
std::string RandomAlnum(std::size_t length);
std::string RandomDigits(std::size_t length);
// A stable short code for a text (links that must not change between calls).
std::string StableCode(std::string_view text, std::size_t length);

// "2018-05-01" or "2018-5-1" (also with "/"), as a China date (UTC+8):
// the Unix seconds of its midnight. nullopt when it is not a real date.
std::optional<std::int64_t> ChinaDateStart(std::string_view text);
// Unix seconds as the China date "YYYY-MM-DD HH:MM:SS".
std::string ChinaDateTimeText(std::int64_t unixSeconds);

// Unix seconds as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::int64_t unixSeconds);

Response JsonReply(const OrderedJson& body, int status = 200);
Response HtmlReply(std::string html, int status = 200);
Response TextReply(std::string text, std::string contentType, int status = 200);

// True when text is all ASCII digits and not empty.
bool IsDigits(std::string_view text);

}  // namespace kestrin::sim
