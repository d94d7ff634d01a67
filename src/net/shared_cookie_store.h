#pragma once
// The cookie store every page request of one engine shares: a libcurl share
// of cookies, fed from and written to the cookie file (sealed when a key is
// given), with observers told when it changed. Other users of the store (the
// embedded browser, another process over the same file) read and feed it
// here. Thread-safe.

#include <curl/curl.h>

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/stored_cookie.h"
#include "platform/secret_seal.h"

namespace kestrin::net {

class SharedCookieStore {
public:
    // file empty: cookies kept in memory only. Problems reading the file go
    // to reportProblem.
    SharedCookieStore(std::filesystem::path file, platform::SecretSeal* seal,
                      std::function<void(const std::string&)> reportProblem);
    ~SharedCookieStore();   // saves
    SharedCookieStore(const SharedCookieStore&) = delete;
    SharedCookieStore& operator=(const SharedCookieStore&) = delete;

    // False when libcurl refused to set the store up: transfers then run
    // without it.
    bool Usable() const { return share_ != nullptr; }
    // Lets the transfer read and update the store. False when libcurl refused.
    bool Attach(CURL* easy) const;
    // Before a handle that Attach set up is reset: curl_easy_reset (libcurl
    // 7.88) drops the handle's list of cookie files without freeing it. The
    // cookies themselves stay in the store.
    void Detach(CURL* easy) const;

    // Writes the file when the store differs from what it was last given;
    // tells the observers when it changed. A transfer that used the store
    // is followed by a save.
    bool Save();
    // The store as it is now, expired cookies left out.
    std::vector<StoredCookie> Cookies();
    // Adds or replaces the cookie of the same domain, path and name, and
    // saves; an expired one removes that cookie.
    bool Set(const StoredCookie& cookie);
    bool Remove(const StoredCookie& cookie);
    // Takes in what another process wrote to the cookie file since: the
    // file's cookies replace those of the same slot.
    bool Reload();

    // Called, on the changing thread, after the store changed.
    int Subscribe(std::function<void()> observer);
    void Unsubscribe(int handle);

private:
    bool AddLine(const std::string& line);
    void LoadFileLocked();
    bool WriteStore(const std::string& text);
    std::vector<StoredCookie> ListLocked();
    std::string TextLocked();
    void NotifyObservers();
    static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user);
    static void UnlockShare(CURL*, curl_lock_data data, void* user);

    std::filesystem::path file_;
    platform::SecretSeal* seal_;
    std::function<void(const std::string&)> reportProblem_;
    CURLSH* share_ = nullptr;
    CURL* saver_ = nullptr;       // the handle through which the shared store is read and fed
    std::mutex storeMutex_;       // guards saver_, lastText_, plainOnDisk_ and the file
    std::string lastText_;        // what the file holds as far as this store knows
    bool plainOnDisk_ = false;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
    std::recursive_mutex observersMutex_;
    std::vector<std::pair<int, std::function<void()>>> observers_;
    int lastHandle_ = 0;
};

}  // namespace kestrin::net
