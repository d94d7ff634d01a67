#pragma once
#include <string>
#include <string_view>

namespace kestrin::net {

// Address pieces as the page-request engine takes them: host lower-cased,
// "http://" assumed when no scheme is given, path and query keep their case.
std::string UrlHost(std::string_view url, bool keepPort = false);
// The explicit port, else 443 for "https..." and 80 otherwise; 0 when the
// port text is not a number.
int UrlPort(std::string_view url);
std::string UrlPath(std::string_view url);   // "/" when there is none

// The simple request's variants: host cut at ":" and lower-cased, port 80
// unless given, path "/" when there is none.
std::string UrlHostSimple(std::string_view url);
int UrlPortSimple(std::string_view url);
std::string UrlPathSimple(std::string_view url);

// Where a request really goes. secure selects https. Empty when host or port
// is unusable (a host may only hold letters, digits, "-", "." and "_").
struct UrlTarget {
    bool secure = false;
    std::string host;
    int port = 0;
    std::string path = "/";
    // "http(s)://host:port/path"; "" when the target is unusable.
    std::string Url() const;
};
UrlTarget PageUrlTarget(std::string_view url);     // the page request's reading
UrlTarget SimpleUrlTarget(std::string_view url);   // the simple request's reading

}  // namespace kestrin::net
