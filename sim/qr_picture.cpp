/*
 * Turns a text into a greyscale PNG of its QR code, without an intermediate image object.
 * QrCodePng walks the output pixels, maps each back to a module and appends one byte for it, then
 * passes the finished scanlines through ZlibStored and Chunk. A failed encoding ends the work
 * before any PNG byte is written.
 */
#include "qr_picture.h"

#include <array>
#include <cstdint>
#include <memory>

#include <qrencode.h>

namespace kestrin::sim {

namespace {

constexpr int kScale = 4;
constexpr int kQuiet = 4;

// Sums from an offset to the end of the string, so Chunk can check bytes it has already appended
// without copying them.
std::uint32_t Crc32(const std::string& bytes, std::size_t from) {
    static const auto kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i)
        crc = kTable[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PutBig32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
    PutBig32(png, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, since the CRC covers type and data but not the length.
    std::size_t start = png.size();
    png += type;
    png += data;
    PutBig32(png, Crc32(png, start));
}

// zlib stream of stored (uncompressed) deflate blocks: the picture is small.
std::string ZlibStored(const std::string& raw) {
    // The low byte of the length goes first in each block, followed by its complement; the
    // checksum at the end is big-endian.
    std::string out("\x78\x01", 2);
    std::size_t pos = 0;
    do {
        std::size_t length = std::min<std::size_t>(65535, raw.size() - pos);
        bool last = pos + length == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(~length & 0xFF);
        out += static_cast<char>((~length >> 8) & 0xFF);
        out.append(raw, pos, length);
        pos += length;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(out, (b << 16) | a);
    return out;
}

}  // namespace

std::string QrCodePng(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
            QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return {};
    const int modules = code->width;
    // A code of 21 modules gives (21 + 8) * 4 = 116 pixels a side.
    const int size = (modules + 2 * kQuiet) * kScale;
    std::string raw;
    raw.reserve(static_cast<std::size_t>(size) * (size + 1));
    for (int y = 0; y < size; ++y) {
        raw += '\0';  // filter type: none
        // Pixel rows 0 to 15 map to -4 to -1, the quiet zone, and row 16 to module row 0.
        int my = y / kScale - kQuiet;
        for (int x = 0; x < size; ++x) {
            int mx = x / kScale - kQuiet;
            // The range tests must come before the data access, as quiet-zone pixels have no
            // module to read.
            bool dark = mx >= 0 && my >= 0 && mx < modules && my < modules && (code->data[my * modules + mx] & 1);
            raw += dark ? '\0' : '\xFF';
        }
    }
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBig32(header, static_cast<std::uint32_t>(size));
    PutBig32(header, static_cast<std::uint32_t>(size));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", ZlibStored(raw));
    Chunk(png, "IEND", "");
    return png;
}

}  // namespace kestrin::sim
