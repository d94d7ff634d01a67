/*
 * Decides for each request whether it suffers a fault and prepares what that fault needs. Settings
 * parsed by FromJson go to Start, which seeds the generator; Draw then picks a kind and lets Make
 * fill in the details, and Stats reports the counts. One mutex guards settings, generator and
 * counters, and the private helpers rely on the caller holding it. Since the faults depend on the
 * sequence of random numbers, adding, removing or reordering a draw changes what a given seed
 * produces.
 */
#include "random_faults.h"

#include <algorithm>

namespace kestrin::sim {

namespace {

// The start of a webwxsync reply: cut anywhere, it is JSON that never closes.
const char kCutJson[] =
        "{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"AddMsgCount\": 1,\n\"AddMsgList\": "
        "[{\"MsgId\": \"1234567890123456789\",\"FromUserName\": \"@@0123456789abcdef\",\"Content\": \"";

// Make picks an entry with Between(0, 3), so that bound has to follow the number of entries.
const int kServerErrors[] = {500, 502, 503, 504};

}  // namespace

std::optional<RandomFaultSettings> RandomFaultSettings::FromJson(const nlohmann::json& spec, std::string* error) {
    auto fail = [error](const std::string& text) -> std::optional<RandomFaultSettings> {
        if (error) *error = text;
        return std::nullopt;
    };
    if (!spec.is_object()) return fail("random faults must be an object");
    RandomFaultSettings settings;
    // A value of the wrong type makes the JSON library throw; the catch below turns that into an
    // error text and nullopt.
    try {
        settings.rate = spec.value("rate", settings.rate);
        settings.sessionLoss = spec.value("sessionLoss", settings.sessionLoss);
        settings.seed = spec.value("seed", settings.seed);
        if (spec.contains("kinds")) settings.kinds = spec["kinds"].get<std::vector<std::string>>();
        if (spec.contains("delayMs")) {
            const auto bounds = spec["delayMs"].get<std::vector<int>>();
            if (bounds.size() != 2) return fail("\"delayMs\" is [min, max]");
            settings.delayMinMs = bounds[0];
            settings.delayMaxMs = bounds[1];
        }
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("bad random faults: ") + e.what());
    }
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(settings.rate >= 0 && settings.rate <= 1) || !(settings.sessionLoss >= 0 && settings.sessionLoss <= 1))
        return fail("\"rate\" and \"sessionLoss\" are shares from 0 to 1");
    if (settings.delayMinMs < 0 || settings.delayMinMs > settings.delayMaxMs || settings.delayMaxMs > 60000)
        return fail("\"delayMs\" wants 0 <= min <= max <= 60000");
    // Draw needs at least one kind to choose from, or its call to Between would divide by zero.
    if (settings.kinds.empty()) return fail("\"kinds\" is empty");
    const auto all = AllKinds();
    // "session" is not among AllKinds, so it is refused here; sessionLoss alone controls that
    // fault.
    for (const auto& kind : settings.kinds)
        if (std::find(all.begin(), all.end(), kind) == all.end()) return fail("unknown fault kind " + kind);
    return settings;
}

nlohmann::json RandomFaultSettings::ToJson() const {
    return {{"rate", rate},   {"sessionLoss", sessionLoss}, {"seed", seed},
            {"kinds", kinds}, {"delayMs", {delayMinMs, delayMaxMs}}};
}

void RandomFaults::Start(const RandomFaultSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    // Seeding again replays the sequence from its beginning; the counts carry on from before.
    random_.seed(settings.seed);
}

void RandomFaults::Stop() {
    std::lock_guard lock(mutex_);
    settings_.reset();
}

void RandomFaults::Reset() {
    std::lock_guard lock(mutex_);
    settings_.reset();
    requests_ = 0;
    injected_.clear();
}

// Plain modulo and shifts rather than the standard distributions, whose
// results the standard leaves to each library: a seed means the same faults everywhere.
int RandomFaults::Between(int low, int high) {
    // Both ends are included: Between(1, 256) is 1 plus a remainder from 0 to 255. high must not
    // be below low.
    return low + static_cast<int>(random_() % static_cast<std::uint64_t>(high - low + 1));
}

std::optional<RandomFault> RandomFaults::Draw() {
    std::lock_guard lock(mutex_);
    if (!settings_) return std::nullopt;
    ++requests_;
    // The top 53 bits, as many as a double holds exactly, scaled to 0 up to but not including 1.
    // With the strict comparison below, a share of 0 never fires and a share of 1 always does.
    auto chance = [this] { return static_cast<double>(random_() >> 11) * 0x1.0p-53; };
    // Both chances are drawn before either is used, so the session outcome does not shift the
    // numbers behind the rate test. A session loss wins over an ordinary fault.
    const bool loseSession = chance() < settings_->sessionLoss;
    const bool fault = chance() < settings_->rate;
    std::string kind = loseSession ? "session" : "";
    if (!loseSession && fault)
        kind = settings_->kinds[static_cast<std::size_t>(Between(0, static_cast<int>(settings_->kinds.size()) - 1))];
    if (kind.empty()) return std::nullopt;
    ++injected_[kind];
    return Make(kind);
}

// Runs under Draw's lock with settings present. "close" and "session" match no branch and carry
// their kind alone.
RandomFault RandomFaults::Make(const std::string& kind) {
    RandomFault fault{kind};
    if (kind == "delay") {
        fault.delayMs = Between(settings_->delayMinMs, settings_->delayMaxMs);
    } else if (kind == "5xx") {
        fault.status = kServerErrors[Between(0, 3)];
        fault.body = "<html><body><h1>" + std::to_string(fault.status) + "</h1></body></html>";
    } else if (kind == "garbage") {
        const int length = Between(1, 256);
        for (int i = 0; i < length; ++i) fault.body += static_cast<char>(Between(0, 255));
    } else if (kind == "truncate") {
        // Either the wire is cut short of the announced length, or a whole reply
        // arrives whose JSON stops in the middle.
        const bool onTheWire = Between(0, 1) == 0;
        const std::string whole(kCutJson);
        // The cut leaves at least one byte sent and one missing, so neither form of truncation is
        // empty or complete.
        const std::size_t cut = static_cast<std::size_t>(Between(1, static_cast<int>(whole.size()) - 1));
        fault.body = onTheWire ? whole : whole.substr(0, cut);
        if (onTheWire) fault.sentBytes = cut;
    }
    return fault;
}

void RandomFaults::Uncount(const std::string& kind) {
    std::lock_guard lock(mutex_);
    auto found = injected_.find(kind);
    // Erasing at zero drops the kind from Stats; a kind with no count is ignored, and the request
    // count stays as it was.
    if (found != injected_.end() && found->second > 0 && --found->second == 0) injected_.erase(found);
}

nlohmann::json RandomFaults::Stats() const {
    std::lock_guard lock(mutex_);
    nlohmann::json injected = nlohmann::json::object();
    std::uint64_t total = 0;
    for (const auto& [kind, count] : injected_) {
        injected[kind] = count;
        total += count;
    }
    return {{"on", settings_.has_value()},
            {"settings", settings_ ? settings_->ToJson() : nlohmann::json(nullptr)},
            {"requests", requests_},
            {"injected", injected},
            {"total", total}};
}

}  // namespace kestrin::sim
