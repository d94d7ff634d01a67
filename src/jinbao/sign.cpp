/*
 * Computes the router sign on its own copy of the parameters, leaving the caller's order alone.
 */
#include "jinbao/sign.h"

#include <algorithm>

#include "data/digest.h"
#include "data/text.h"

namespace kestrin::jinbao {

std::string RouterSign(std::string_view clientSecret, std::vector<RouterParam> params) {
    std::stable_sort(params.begin(), params.end(),
                     [](const RouterParam& a, const RouterParam& b) { return a.first < b.first; });
    std::string text(clientSecret);
    // Secret "S" with b=2 and a=1 gives the text "Sa1b2S".
    for (const auto& [key, value] : params) {
        text += key;
        text += value;
    }
    text += clientSecret;
    return AsciiUpper(Md5Hex(text));
}

}  // namespace kestrin::jinbao
