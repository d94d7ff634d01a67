#pragma once

namespace kestrin::gui {

// Sets the application font: a CJK sans face, at least 9 points.
void ApplyApplicationFont();

}  // namespace kestrin::gui
