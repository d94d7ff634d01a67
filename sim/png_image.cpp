/*
 * Builds PNG files in memory from an RGB pixel buffer and draws two kinds of picture with it, QR
 * codes and seeded tiles. Both drawing functions paint an RgbImage through Fill and hand it to
 * EncodePng, which lays the rows out as scanlines, wraps them with ZlibStored and writes each part
 * through Chunk. No state outlives a call except the CRC table, built on first use.
 */
#include "png_image.h"

#include <qrencode.h>

#include <array>
#include <memory>

namespace kestrin::sim {
namespace {

// Passing an earlier result as crc continues that sum, because the inversion on entry undoes the
// one on exit.
std::uint32_t Crc32(std::string_view data, std::uint32_t crc = 0) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutBig32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// The length counts data alone while the CRC also covers the type, so type must point at four
// characters or more.
void Chunk(std::string& out, const char* type, const std::string& data) {
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    PutBig32(out, Crc32(typed));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string ZlibStored(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t pos = 0;
    // A stored block's length field has 16 bits, hence the 65535 limit: 70000 bytes become blocks
    // of 65535 and 4465, and just the second is flagged as last. Testing at the bottom gives empty
    // input the one final block the stream needs.
    do {
        const std::size_t size = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + size >= raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(size & 0xFF);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(~size & 0xFF);
        out += static_cast<char>((~size >> 8) & 0xFF);
        out.append(raw, pos, size);
        pos += size;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        // Adler-32: both sums stay below 65521, so they fit 16 bits each and can share one word. A
        // single zero byte gives a = 1, b = 1 and 0x00010001.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(out, (b << 16) | a);
    return out;
}

}  // namespace

RgbImage::RgbImage(int w, int h, std::uint32_t fill)
    : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
    Fill(0, 0, w, h, fill);
}

void RgbImage::Fill(int x, int y, int w, int h, std::uint32_t rgb) {
    // Clipping to the picture lets a rectangle hang over an edge; a width or height of zero paints
    // nothing.
    for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
        for (int col = std::max(0, x); col < std::min(width, x + w); ++col) {
            const std::size_t at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(col)) * 3;
            pixels[at] = static_cast<std::uint8_t>(rgb >> 16);
            pixels[at + 1] = static_cast<std::uint8_t>(rgb >> 8);
            pixels[at + 2] = static_cast<std::uint8_t>(rgb);
        }
    }
}

std::string EncodePng(const RgbImage& image) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBig32(header, static_cast<std::uint32_t>(image.width));
    PutBig32(header, static_cast<std::uint32_t>(image.height));
    header += '\x08';  // bit depth
    header += '\x02';  // colour type: RGB
    header += std::string(3, '\0');  // compression, filter, interlace
    Chunk(out, "IHDR", header);
    std::string raw;
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    raw.reserve((stride + 1) * static_cast<std::size_t>(image.height));
    for (int row = 0; row < image.height; ++row) {
        raw += '\0';  // filter: none
        raw.append(reinterpret_cast<const char*>(image.pixels.data()) + stride * static_cast<std::size_t>(row), stride);
    }
    Chunk(out, "IDAT", ZlibStored(raw));
    Chunk(out, "IEND", std::string());
    return out;
}

std::string QrPng(std::string_view text, int moduleSize) {
    // The library reads up to a NUL, which a string_view need not have, hence the copy.
    const std::string input(text);
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    // Text that cannot be encoded still yields a valid picture, a blank white square.
    if (!code) return EncodePng(RgbImage(moduleSize * 8, moduleSize * 8, 0xFFFFFF));
    const int margin = 4;
    const int side = (code->width + 2 * margin) * moduleSize;
    RgbImage image(side, side, 0xFFFFFF);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit marks a dark module. With moduleSize 4, module (0, 0) fills pixels 16
            // to 19 both ways.
            if (code->data[y * code->width + x] & 1) {
                image.Fill((x + margin) * moduleSize, (y + margin) * moduleSize, moduleSize, moduleSize, 0x000000);
            }
        }
    }
    return EncodePng(image);
}

std::string GoodsPng(std::uint64_t seed, int size) {
    // OR with 0x404040 keeps each channel at 64 or more: seed 1 gives 0x3779B1, then 0x7779F1.
    const std::uint32_t base = static_cast<std::uint32_t>((seed * 2654435761u) & 0xFFFFFF) | 0x404040;
    RgbImage image(size, size, base);
    const int band = std::max(1, size / 8);
    for (int i = 0; i < 8; i += 2) image.Fill(0, i * band, size, band / 2, 0xFFFFFF);
    image.Fill(size / 4, size / 4, size / 2, size / 2, base ^ 0xFFFFFF);
    return EncodePng(image);
}

}  // namespace kestrin::sim
