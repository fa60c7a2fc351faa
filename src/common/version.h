#pragma once

namespace vt {

// The program's version (the AppStream file's too), and the main window's title, which keeps
// the version it has always shown.
inline constexpr const char* kVersion = VANTREL_VERSION;
inline constexpr const char* kWindowCaption = "Vantrel 1.35 Beta 2";

} // namespace vt
