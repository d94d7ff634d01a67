#pragma once
#include <string>

namespace kestrin::cli {

// Draws the QR code of `text` on stderr as half-block characters, light
// modules drawn, so that it scans on a dark terminal.
void DrawQrCode(const std::string& text);

// The address a WeChat login QR code stands for.
std::string LoginQrAddress(const std::string& uuid);

}  // namespace kestrin::cli
