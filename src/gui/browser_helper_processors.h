#pragma once
#include <QString>

namespace kestrin::gui {

// The browser engine starts its helper processes (zygote, renderers, GPU)
// when the authorization window first opens, long after the app has held
// itself to one processor, and they would inherit that mask. Called first in
// main, before the app restricts itself and before any other thread starts,
// this routes the engine's helpers through kestrin-webengine-launcher, which
// gives them the processors the process has now. Nothing is changed when the
// process has one processor only. Returns why it could not; empty when done.
QString KeepStartProcessorsForBrowserHelpers();

}  // namespace kestrin::gui
