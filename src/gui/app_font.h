#pragma once

namespace kestrin::gui {

// Sets the application font: a CJK sans face, at least 9 points.
void ApplyApplicationFont();

// Attributes that must be set before the QApplication exists.
void PrepareQtApplication();

}  // namespace kestrin::gui
