#pragma once
// Private to the platform layer: byte encodings of the files it reads and writes.
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_file.h"

namespace kestrin::platform::detail {

// Bytes to UTF-8; an invalid or cut-off sequence becomes U+FFFD so the rest of a
// broken file still reads.
std::string DecodeToUtf8(std::string_view bytes, TextEncoding encoding);
// GB18030 bytes to UTF-8 when every byte is valid; nullopt otherwise.
std::optional<std::string> DecodeWhole(std::string_view gb18030);
// UTF-8 to bytes; nullopt when the input is not valid UTF-8.
std::optional<std::string> EncodeFromUtf8(std::string_view utf8, TextEncoding encoding);
bool IsValidUtf8Text(std::string_view bytes);
// The longest start of a valid UTF-8 text whose encoded form fits in maxBytes.
std::string CutToEncodedBytes(std::string_view utf8, TextEncoding encoding, std::size_t maxBytes);

}  // namespace kestrin::platform::detail
