#pragma once

class QWidget;

namespace vt {

// What screen readers are told about the main window: it is a frame named by its title, and
// every list, tree, text area and unlabelled control has a name saying what it holds. Call once
// the window's controls exist.
void name_for_screen_readers(QWidget& window);

} // namespace vt
