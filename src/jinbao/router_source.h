#pragma once
#include <stop_token>
#include <string>

#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// Where every router call of a run gets its client and its access token.
// The run's source renews a token that is due before handing out a client,
// and a client's call that finds the token expired renews it through the
// shared RouterSession; so nothing but the source decides what a renewal is.
class RouterSource {
public:
    virtual ~RouterSource() = default;
    // A client for calls until stop; ask for the token after it, since a due
    // token is renewed first.
    virtual RouterClient Router(std::stop_token stop) const = 0;
    // The access token of the moment.
    virtual std::string AccessToken() const = 0;
};

}  // namespace kestrin::jinbao
