#pragma once

namespace kestrin::gui {

// Sets the application font: a CJK sans face at 9 points, with blanks as
// wide as half a character, so captions that leave a gap for an edit box
// ("返利比例：      %") keep the gap the box sits in.
void ApplyApplicationFont();

// Attributes that must be set before the QApplication exists.
void PrepareQtApplication();

}  // namespace kestrin::gui
