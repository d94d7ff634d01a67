#pragma once
// A minimal PNG encoder (8-bit RGB, stored deflate blocks) for the simulated
// picture host: valid pictures without an image library.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::sim {

struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3, row by row

    RgbImage(int w, int h, std::uint32_t fill);
    void Fill(int x, int y, int w, int h, std::uint32_t rgb);
};

std::string EncodePng(const RgbImage& image);

// A square picture of the QR code for text (black on white, 4-module margin).
std::string QrPng(std::string_view text, int moduleSize);
// A goods picture: a coloured tile derived from the seed, with a simple pattern.
std::string GoodsPng(std::uint64_t seed, int size);

}  // namespace kestrin::sim
