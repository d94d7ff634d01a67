#pragma once

// The settings files as the window saves and restores them, and the other
// start rules (word lists, query dates).
int RunSettingsWindowTests(int argc, char** argv);
