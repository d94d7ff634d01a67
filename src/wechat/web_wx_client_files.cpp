// The session files: wx.data (the eight session lines, sealed) and head.img.
#include "data/encoding.h"
#include "platform/atomic_file.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {

bool WebWxClient::SaveSession() {
    StoredSession stored;
    std::string headImage;
    {
        std::lock_guard lock(mutex_);
        stored = {session_.skey,           session_.wxuin,      session_.wxsid,     session_.webHost,
                  session_.pushHost,       session_.sessionCookies, session_.dataTicket, session_.passTicket};
        headImage = session_.headImage;
    }
    // The lines are kept in code page 936 (as the Windows version stored
    // them) inside one sealed blob.
    const std::string text = SessionFileText(stored);
    const std::string sealed = seal_.Seal(Utf8ToGb18030(text).value_or(text));
    std::lock_guard files(fileMutex_);
    const bool sessionSaved = !sealed.empty() && platform::WriteFileAtomically(FilePath("wx.data"), sealed);
    const bool imageSaved = platform::WriteFileAtomically(FilePath("head.img"), headImage);
    return sessionSaved && imageSaved;
}

void WebWxClient::LoadSession() {
    std::optional<std::string> image, stored;
    {
        std::lock_guard files(fileMutex_);
        image = platform::ReadWholeFile(FilePath("head.img"));
        stored = platform::ReadWholeFile(FilePath("wx.data"));
    }
    StoredSession loaded;
    bool haveSession = false;
    if (stored) {
        // A sealed file opens to the lines; anything unprefixed is a plain
        // file of an older version, taken as it is.
        const platform::SecretSeal::Opened opened = seal_.Open(*stored);
        if (!opened.failed) {
            if (auto text = Gb18030ToUtf8(opened.text)) haveSession = ParseSessionFileText(*text, loaded);
        }
    }

    std::lock_guard lock(mutex_);
    session_.headImage = image.value_or(std::string());
    if (!haveSession) return;
    session_.skey = loaded.skey;
    session_.wxuin = loaded.wxuin;
    session_.wxsid = loaded.wxsid;
    session_.webHost = loaded.webHost;
    session_.pushHost = loaded.pushHost;
    session_.sessionCookies = loaded.sessionCookies;
    session_.dataTicket = loaded.dataTicket;
    session_.passTicket = loaded.passTicket;
}

std::string WebWxClient::GetHeadImage() const {
    std::lock_guard lock(mutex_);
    return session_.headImage;
}

}  // namespace kestrin::wechat
