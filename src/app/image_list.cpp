#include "app/image_list.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace vt {

namespace {

// A 16-pixel page with a coloured band and a short label: readable where no theme icon exists.
// The page and its edge take the colours of the palette's text boxes, so that it reads on a
// dark desktop as on a light one.
QIcon badge(const QColor& colour, const QString& label) {
    const QPalette palette = QApplication::palette();
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(palette.color(QPalette::Text));
    p.setBrush(palette.color(QPalette::Base));
    p.drawRect(QRectF(2.5, 0.5, 11, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(QRectF(3, 8, 10, 7));
    QFont f = QApplication::font();
    f.setPixelSize(6);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(3, 8, 10, 7), Qt::AlignCenter, label);
    return QIcon(pm);
}

QIcon themed(const char* name, const QIcon& fallback) {
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? fallback : icon;
}

} // namespace

ImageList::ImageList(QObject* parent)
    : QObject(parent) {
    QStyle* style = QApplication::style();
    m_icons["folder"] = themed("folder", style->standardIcon(QStyle::SP_DirIcon));
    m_icons["file"] = themed("text-x-generic", style->standardIcon(QStyle::SP_FileIcon));
    m_icons["zip"] = badge(QColor(40, 110, 200), QStringLiteral("ZIP"));
    m_icons["rar"] = badge(QColor(150, 50, 150), QStringLiteral("RAR"));
    m_icons["7z"] = badge(QColor(190, 100, 20), QStringLiteral("7Z"));
    m_icons["rom"] = badge(QColor(30, 150, 70), QStringLiteral("ROM"));
    m_icons["lt"] = style->standardIcon(QStyle::SP_ArrowBack);
    // The file list's mark for TorrentZip archives, and the empty one of the same size that
    // keeps the other names in line with theirs.
    m_icons["tz"] = badge(QColor(0, 120, 100), QStringLiteral("TZ"));
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    m_icons["blank"] = QIcon(blank);
}

QIcon ImageList::icon(const QString& key) const {
    const auto it = m_icons.find(key);
    return it == m_icons.end() ? QIcon() : it->second;
}

QStringList ImageList::keys() const {
    QStringList out;
    for (const auto& [k, v] : m_icons)
        out << k;
    return out;
}

QIcon program_icon() {
    // Rendered from data/'s SVG at build time: the same pictures the desktop shows for the
    // installed program. Every size is there, so no scaling blurs the small ones.
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace vt
