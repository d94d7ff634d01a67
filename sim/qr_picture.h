#pragma once
#include <string>

namespace kestrin::sim {

// A PNG picture of text as a QR code (black on white, a quiet zone of four modules).
// Empty when the text cannot be encoded.
std::string QrCodePng(const std::string& text);

}  // namespace kestrin::sim
