#pragma once
#include <stop_token>
#include <string>

#include "data/outcome.h"

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::services {

// What the chat feature asks of the Turing robot's open API (version 2);
// tests hand it a fake.
class TuringApi {
public:
    virtual ~TuringApi() = default;
    // The answer to one message: Transport when no reply came, BadReply for
    // a reply that is not JSON, Refused with the intent code (the service's
    // own code and words) when the reply is no answer.
    virtual Result<std::string> Ask(const std::string& text, const std::string& apiKey,
                                    std::stop_token stop) const = 0;
};

// The request body, members in the service's order; userDigit from 1 to 5.
std::string TuringRequestBody(const std::string& text, const std::string& apiKey, int userDigit);
// The answer of a reply body, chosen by its intent code: 10008 and 10004 give
// results[0].values.text, 10018 results[1].values.text, CRLF and
// results[0].values.url; any other code is no answer.
Result<std::string> ReadTuringAnswer(const std::string& body);

// The API at TuringApiUrl: one POST per message (PageRequest), the user id
// "12345" and a digit drawn for each call.
class TuringClient final : public TuringApi {
public:
    TuringClient(const net::HttpEngine& engine, std::string apiUrl) : engine_(&engine), apiUrl_(std::move(apiUrl)) {}

    Result<std::string> Ask(const std::string& text, const std::string& apiKey, std::stop_token stop) const override;

private:
    const net::HttpEngine* engine_;
    std::string apiUrl_;
};

}  // namespace kestrin::services
