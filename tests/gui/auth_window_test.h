#pragma once

// The authorization window against the simulator, and the sandbox run.
int RunAuthWindowTests(int argc, char** argv);
int RunSandboxTests(int argc, char** argv);
