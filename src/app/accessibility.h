#pragma once

class QWidget;

namespace vt {

// What screen readers are told about a window of the program (the main window, an audit's): it
// is a frame named by its title, and every list, tree, text area and unlabelled control has a
// name saying what it holds. Call once the window's controls exist.
void name_for_screen_readers(QWidget& window);

} // namespace vt
