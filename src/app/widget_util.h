#pragma once

#include "app/layout.h"

#include <QComboBox>
#include <QStringList>
#include <QWidget>

namespace vt {

// Lists that the program keeps sorted take each new entry at its alphabetical place.
inline int insert_sorted(QComboBox* box, const QString& text) {
    int i = 0;
    while (i < box->count() && QString::compare(box->itemText(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    box->insertItem(i, text);
    return i;
}

inline WindowState state_of(const QWidget* w) {
    if (w->isMinimized()) return WindowState::Minimized;
    if (w->isMaximized()) return WindowState::Maximized;
    return WindowState::Normal;
}

} // namespace vt
