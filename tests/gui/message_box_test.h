#pragma once

// The message boxes of the UserInterface port: plain texts, and link
// messages with their clickable link and QR code.
int RunMessageBoxTests(int argc, char** argv);
