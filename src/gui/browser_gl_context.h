#pragma once

namespace kestrin::gui {

// The browser engine renders through an OpenGL context shared with the
// window system's, which Qt makes at start only when asked to before the
// QApplication exists, and that loads the whole GL stack into every run. The
// engine lives in a module loaded when the authorization window first opens:
// this makes the shared context then, as Qt would have at start. Call it on
// the window thread before the module is loaded; later calls do nothing.
void ShareOpenGLContextForBrowser();

}  // namespace kestrin::gui
