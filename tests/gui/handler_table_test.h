#pragma once

// Every button, link, menu item and timer of both windows has its action.
int RunHandlerTableTests(int argc, char** argv);
