#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrin {

// The modules of a QR code, row by row, without the quiet zone around it.
struct QrCode {
    int width = 0;                    // modules per side
    std::vector<std::uint8_t> dark;   // width * width, 1 for a dark module

    bool Dark(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < width && dark[static_cast<std::size_t>(y * width + x)] != 0;
    }
};

// Modules of light margin a scanner needs around the code.
inline constexpr int kQrQuietModules = 4;

// The QR code of text as 8-bit data (error correction L, the smallest
// version that holds it); std::nullopt when the text does not fit.
std::optional<QrCode> EncodeQrCode(std::string_view text);

}  // namespace kestrin
