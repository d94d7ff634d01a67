#include "wechat/wx_upload.h"

#include "data/encoding.h"
#include "data/url_codec.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {

PictureKind SniffPicture(std::string_view picture) {
    auto starts = [picture](std::string_view magic) { return picture.substr(0, magic.size()) == magic; };
    if (starts("\xff\xd8\xff")) return {"image/jpeg", "jpg"};
    if (starts("GIF87a") || starts("GIF89a")) return {"image/gif", "gif"};
    if (starts("BM")) return {"image/bmp", "bmp"};
    if (starts("RIFF") && picture.size() >= 12 && picture.substr(8, 4) == "WEBP") return {"image/webp", "webp"};
    return {"image/png", "png"};
}

std::size_t UploadChunkCount(std::size_t size) {
    return size <= kUploadChunkBytes ? 1 : (size + kUploadChunkBytes - 1) / kUploadChunkBytes;
}

std::string UploadPartBody(const UploadPart& upload) {
    const std::string dash = "--" + std::string(kUploadBoundary);
    std::string form;
    auto part = [&](std::string_view name, std::string_view value) {
        form += dash + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
        form += value;
        form += "\r\n";
    };
    part("id", "WU_FILE_0");
    part("name", upload.fileName);
    part("type", upload.kind.contentType);
    part("lastModifiedDate", "Mon Jun 13 2016 19:58:34 GMT+0800 (中国标准时间)");
    part("size", std::to_string(upload.totalSize));
    if (upload.chunks > 1) {
        part("chunks", std::to_string(upload.chunks));
        part("chunk", std::to_string(upload.chunk));
    }
    part("mediatype", "pic");
    part("uploadmediarequest", upload.uploadMediaRequest);
    part("webwx_data_ticket", upload.dataTicket);
    part("pass_ticket", UrlDecode(upload.passTicket));
    // The name is ours ("send." and an extension), so it cannot end the header.
    form += dash + "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"" + std::string(upload.fileName) +
            "\"\r\nContent-Type: " + std::string(upload.kind.contentType) + "\r\n\r\n";
    // The form text goes out in code page 936 (the date part holds Chinese);
    // the values are concatenated, never substituted, so no value can reach
    // into another part.
    std::string body = Utf8ToGb18030(form).value_or(form);
    body += upload.bytes;
    body += "\r\n" + dash + "--\r\n";
    return body;
}

}  // namespace kestrin::wechat
