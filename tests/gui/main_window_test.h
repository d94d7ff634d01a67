#pragma once

// The main window's controls, lists and boxes; with KESTRIN_SCREENSHOT_DIR
// set, renders the screenshots into that folder instead.
int RunMainWindowTests(int argc, char** argv);
