/*
 * Answers from the sign stored for a position or fetches and writes one, with a single mutex held
 * across the read, the fetch and the write.
 */
#include "bot/mall_sign_store.h"

#include "jinbao/position_files.h"

namespace kestrin::bot {

MallSignStore::MallSignStore(std::filesystem::path scIni) : file_(std::move(scIni)) {}

std::string MallSignStore::SignFor(std::int64_t positionNumber, const std::function<std::string()>& fetch) {
    std::lock_guard lock(mutex_);
    std::string sign = jinbao::ReadMallSign(file_, positionNumber);
    if (!sign.empty()) return sign;
    sign = fetch();
    jinbao::WriteMallSign(file_, positionNumber, sign);
    return sign;
}

}  // namespace kestrin::bot
