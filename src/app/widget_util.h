#pragma once

#include "app/layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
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

// Every control carries its control name as its object name.
template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QFrame* plain_frame(QWidget* parent, const char* name) {
    auto* f = named(new QFrame(parent), name);
    f->setFrameShape(QFrame::NoFrame);
    return f;
}

inline QCheckBox* check(QWidget* parent, const char* name, const char* caption,
                        bool checked = false) {
    auto* c = named(new QCheckBox(QString::fromLatin1(caption), parent), name);
    c->setChecked(checked);
    return c;
}

inline QLineEdit* text_box(QWidget* parent, const char* name) {
    auto* t = named(new QLineEdit(parent), name);
    // A disabled box shows the button face, an enabled one the window background.
    QPalette pal = t->palette();
    pal.setColor(QPalette::Disabled, QPalette::Base, pal.color(QPalette::Active, QPalette::Button));
    t->setPalette(pal);
    return t;
}

// The three case choices of both case lists.
inline const QStringList& case_choices() {
    static const QStringList choices = {QStringLiteral("Use Lower Case"),
                                        QStringLiteral("Use Upper Case"),
                                        QStringLiteral("Use Original Case")};
    return choices;
}

} // namespace vt
