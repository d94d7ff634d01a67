#include "net/shared_cookie_store.h"

#include <chrono>
#include <optional>

#include "data/text.h"
#include "platform/atomic_file.h"

namespace kestrin::net {

SharedCookieStore::SharedCookieStore(std::filesystem::path file, platform::SecretSeal* seal,
                                     std::function<void(const std::string&)> reportProblem)
    : file_(std::move(file)), seal_(seal), reportProblem_(std::move(reportProblem)) {
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &LockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    saver_ = curl_easy_init();
    if (!saver_) return;
    curl_easy_setopt(saver_, CURLOPT_SHARE, share_);
    curl_easy_setopt(saver_, CURLOPT_COOKIEFILE, "");   // the cookie engine on, nothing read by libcurl
    if (file_.empty()) return;
    std::lock_guard lock(storeMutex_);
    LoadFileLocked();
    lastText_ = TextLocked();
    // A plain file from before is replaced by a sealed one now.
    if (seal_ && plainOnDisk_) WriteStore(lastText_);
}

SharedCookieStore::~SharedCookieStore() {
    if (saver_) {
        Save();
        curl_easy_cleanup(saver_);
    }
    if (share_) curl_share_cleanup(share_);
}

bool SharedCookieStore::Save() {
    bool changed = false;
    bool ok = true;
    {
        std::lock_guard lock(storeMutex_);
        if (!saver_) return false;
        std::string text = TextLocked();
        if (text == lastText_) return true;
        changed = true;
        if (!file_.empty()) ok = WriteStore(text);
        if (ok) lastText_ = std::move(text);
    }
    if (changed) NotifyObservers();
    return ok;
}

std::vector<StoredCookie> SharedCookieStore::Cookies() {
    std::lock_guard lock(storeMutex_);
    return ListLocked();
}

bool SharedCookieStore::Attach(CURL* easy) const {
    return curl_easy_setopt(easy, CURLOPT_SHARE, share_) == CURLE_OK &&
           // switches the cookie engine on; the store is loaded already
           curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "") == CURLE_OK;
}

void SharedCookieStore::Detach(CURL* easy) const {
    // NULL frees the list and switches the handle's cookie engine off; with
    // the share attached, libcurl leaves the shared cookies alone.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
}

bool SharedCookieStore::Set(const StoredCookie& cookie) {
    if (cookie.domain.empty() || cookie.name.empty()) return false;
    // The file's line format has no room for these; a cookie holding them is refused.
    for (const std::string* field : {&cookie.domain, &cookie.path, &cookie.name, &cookie.value})
        if (field->find_first_of("\t\r\n") != std::string::npos) return false;
    if (!AddLine(FormatCookieLine(cookie))) return false;
    return Save();
}

bool SharedCookieStore::Remove(const StoredCookie& cookie) {
    StoredCookie gone = cookie;
    gone.expires = 1;   // long past: libcurl drops it
    gone.value.clear();
    return Set(gone);
}

bool SharedCookieStore::AddLine(const std::string& line) {
    std::lock_guard lock(storeMutex_);
    return saver_ && curl_easy_setopt(saver_, CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

bool SharedCookieStore::Reload() {
    if (file_.empty()) return false;
    {
        std::lock_guard lock(storeMutex_);
        if (!saver_) return false;
        LoadFileLocked();
    }
    return Save();
}

int SharedCookieStore::Subscribe(std::function<void()> observer) {
    std::lock_guard lock(observersMutex_);
    observers_.emplace_back(++lastHandle_, std::move(observer));
    return lastHandle_;
}

void SharedCookieStore::Unsubscribe(int handle) {
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [handle](const auto& entry) { return entry.first == handle; });
}

// Reads the file (sealed or plain) into the store.
void SharedCookieStore::LoadFileLocked() {
    const std::optional<std::string> bytes = platform::ReadWholeFile(file_);
    if (!bytes) return;
    std::string text = *bytes;
    plainOnDisk_ = !platform::SecretSeal::IsSealed(text);
    if (!plainOnDisk_) {
        if (!seal_) {
            reportProblem_("the cookie file " + file_.string() + " is sealed and no key was given");
            return;
        }
        const platform::SecretSeal::Opened opened = seal_->Open(Trim(text));
        if (opened.failed) {
            reportProblem_("the cookie file " + file_.string() + ": " + opened.warning);
            return;
        }
        text = opened.text;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (auto cookie = ParseCookieLine(std::string_view(text).substr(start, end - start)))
            curl_easy_setopt(saver_, CURLOPT_COOKIELIST, FormatCookieLine(*cookie).c_str());
        start = end + 1;
    }
}

bool SharedCookieStore::WriteStore(const std::string& text) {
    if (!seal_) {
        plainOnDisk_ = true;
        return platform::WriteFileAtomically(file_, text);
    }
    // Never the login cookies in the clear: no key, no file.
    const std::string sealed = seal_->Seal(text);
    if (sealed.empty()) return false;
    if (!platform::WriteFileAtomically(file_, sealed + "\n")) return false;
    plainOnDisk_ = false;
    return true;
}

std::vector<StoredCookie> SharedCookieStore::ListLocked() {
    std::vector<StoredCookie> cookies;
    struct curl_slist* list = nullptr;
    if (curl_easy_getinfo(saver_, CURLINFO_COOKIELIST, &list) != CURLE_OK) return cookies;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
    for (curl_slist* item = list; item; item = item->next) {
        auto cookie = ParseCookieLine(item->data);
        if (cookie && !cookie->ExpiredAt(now)) cookies.push_back(std::move(*cookie));
    }
    curl_slist_free_all(list);
    return cookies;
}

std::string SharedCookieStore::TextLocked() {
    std::string text = "# Netscape HTTP Cookie File\n";
    for (const StoredCookie& cookie : ListLocked()) text += FormatCookieLine(cookie) + "\n";
    return text;
}

void SharedCookieStore::NotifyObservers() {
    std::lock_guard lock(observersMutex_);
    for (const auto& entry : observers_)
        if (entry.second) entry.second();
}

void SharedCookieStore::LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCookieStore*>(user)->shareLocks_[static_cast<std::size_t>(data)].lock();
}

void SharedCookieStore::UnlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedCookieStore*>(user)->shareLocks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace kestrin::net
