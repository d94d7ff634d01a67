#pragma once
// Picture uploads as the web server takes them today: parts of at most
// kUploadChunkBytes, each a whole multipart form that names the part
// ("chunks", "chunk") and carries one upload request with one ClientMediaId.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrin::wechat {

inline constexpr std::size_t kUploadChunkBytes = 524288;
// The largest picture the server takes.
inline constexpr std::size_t kPictureMaxBytes = 20u << 20;

// What a picture's first bytes say it is; a picture that none of these
// recognise goes as the PNG the original always claimed.
struct PictureKind {
    std::string_view contentType;  // "image/jpeg"
    std::string_view extension;    // "jpg"
};
PictureKind SniffPicture(std::string_view picture);

// How many parts a picture of this size is sent in (at least one).
std::size_t UploadChunkCount(std::size_t size);

// One part's form: the fields of the whole picture, the part's bytes and,
// when there is more than one part, chunks and chunk.
struct UploadPart {
    std::string_view uploadMediaRequest;  // the same for every part
    std::string_view dataTicket, passTicket;
    std::string_view fileName;  // "send.jpg"
    PictureKind kind;
    std::size_t totalSize = 0;
    std::size_t chunks = 1, chunk = 0;
    std::string_view bytes;  // this part's bytes
};
// The multipart body (boundary kUploadBoundary): the form parts in code page
// 936 bytes, then the part's bytes. With one part and a PNG it is exactly
// the original form.
std::string UploadPartBody(const UploadPart& part);

}  // namespace kestrin::wechat
