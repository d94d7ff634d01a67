#pragma once
#include <QString>

namespace kestrin::gui::testing {

// Saves 1-basic.png … 8-other.png and 9-auth.png in `folder`.
bool RenderScreenshots(const QString& folder);
// sandbox-groups.png, sandbox-log.png and 9-auth.png from a sandbox run.
bool RenderSandboxScreenshots(const QString& folder);

}  // namespace kestrin::gui::testing
