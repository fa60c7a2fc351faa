/*
 * Lists an archive's entries in a window with a table that can be filtered and sorted, and lets
 * the user drag selected entries out as files. A background run asks the archive's back end for
 * entries, turns each into a display row and passes rows to the window in batches of kBatch, with
 * the result riding on the last batch. The model keeps every row in m_rows and the rows on view as
 * indexes into it in m_shown, so filtering and sorting rearrange only those indexes. Dragging
 * extracts the selection into a numbered subfolder of one temporary folder per window, which is
 * removed on close. Column widths and the sort are read from the settings when the window is built
 * and written back when it closes.
 */
#include "app/archive_window.h"

#include "app/accessibility.h"
#include "app/image_list.h"
#include "app/widget_util.h"
#include "archive/extract_target.h"
#include "archive/results.h"
#include "browse/folder_listing.h"
#include "common/disk.h"
#include "common/leftovers.h"
#include "common/settings_store.h"
#include "common/shown_text.h"
#include "common/wildcard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace vt {

namespace {

// Settings section that restore_view reads and remember_view writes.
constexpr const char* kSection = "ArchiveView";
// Rows handed from the listing's thread to the window at a time: few enough hand-overs that a
// sorted table is merged a few dozen times for 70,000 entries, small enough that the first rows
// show at once.
constexpr std::size_t kBatch = 2000;

// A folder entry's trailing slash is dropped first, so "a/b/" gives "b"; a name without a slash
// has lastIndexOf -1, and mid(0) returns the whole name.
QString file_name_of(const QString& name) {
    QString n = name;
    if (n.endsWith(u'/')) n.chop(1);
    return n.mid(n.lastIndexOf(u'/') + 1);
}

// Gives ls-style text: a type letter (only directories and links get one, every other type shows
// '-') and then nine permission letters, as 0400 shifted right walks from owner-read to
// other-execute; e.g. 0100644 gives "-rw-r--r--". Setuid, setgid and sticky bits are not shown.
QString unix_mode_text(std::uint32_t mode) {
    QString out;
    switch (mode & S_IFMT) {
    case S_IFDIR:
        out += u'd';
        break;
    case S_IFLNK:
        out += u'l';
        break;
    default:
        out += u'-';
        break;
    }
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        out += (mode & (0400u >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return out;
}

// The singular is used only for exactly one, so zero takes the plural.
QString with_count(std::int64_t n, const char* one, const char* many) {
    return with_thousands(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
}

// SI units with one decimal, always in English so the text does not follow the system locale.
QString data_size(std::int64_t bytes) {
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names and fields

QString shown_entry_name(const ArchiveEntry& entry, QString* read_as) {
    // Cleared first so a reused string never keeps the reading of an earlier entry.
    if (read_as) read_as->clear();
    // Without raw bytes from the back end, only the decoded name can be shown.
    if (entry.raw_name.isEmpty()) return escaped_name(entry.name);
    // The bytes themselves, each that is no part of valid UTF-8 as \xNN: a back end may read an
    // unmarked name as a legacy code page, which turns an escape byte into an arrow and hides
    // it. That reading goes to the tool tip.
    if (read_as && !is_valid_utf8(entry.raw_name)) *read_as = escaped_name(entry.name);
    // The overload that works from raw bytes, with the decoded name as its fallback.
    return vt::shown_entry_name(entry.raw_name, /*utf8=*/true, entry.name);
}

// The low byte holds DOS flags and the high 16 bits a Unix mode, as in ZIP external attributes;
// e.g. 0x81A40020 gives DOS 0x20 ("A") and mode 0100644, so the text is "A -rw-r--r--". The
// entry's read_only and folder flags add R and D even when no DOS bits are set, and "link" appears
// only when there is no Unix mode to show it.
QString attribute_text(const ArchiveEntry& entry) {
    const std::uint32_t dos = entry.attributes & 0xFF;
    const std::uint32_t mode = entry.attributes >> 16;
    QString letters;
    if ((dos & 0x01) || entry.read_only) letters += u'R';
    if (dos & 0x02) letters += u'H';
    if (dos & 0x04) letters += u'S';
    if ((dos & 0x10) || entry.folder) letters += u'D';
    if (dos & 0x20) letters += u'A';
    QStringList parts;
    if (!letters.isEmpty()) parts << letters;
    if (mode != 0)
        parts << unix_mode_text(mode);
    else if (entry.link)
        parts << QStringLiteral("link");
    if (entry.encrypted) parts << QStringLiteral("encrypted");
    return parts.join(u' ');
}

// Called on the listing's thread for each entry, so the shown name and its tool-tip reading are
// worked out once and not on every repaint.
ArchiveRow archive_row(const ArchiveEntry& entry) {
    ArchiveRow row;
    row.name = shown_entry_name(entry, &row.read_as);
    row.entry = entry.name;
    row.method = entry.method;
    row.attributes = attribute_text(entry);
    row.size = entry.size;
    row.packed = entry.packed;
    row.packed_covers = entry.packed_covers;
    row.mtime = entry.mtime;
    row.crc = entry.crc;
    row.folder = entry.folder;
    row.link = entry.link;
    return row;
}

// ---------------------------------------------------------------------------------------------
// The model

ArchiveEntryModel::ArchiveEntryModel(QObject* parent)
    : QAbstractTableModel(parent) {}

// A valid parent gets no rows, which keeps the table flat.
int ArchiveEntryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

int ArchiveEntryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Negative sizes and times mean unknown and show as blank. Folders show no size, packed size,
// ratio, method or CRC.
QString ArchiveEntryModel::text(const ArchiveRow& row, int column) const {
    switch (column) {
    case Name:
        return row.name;
    case Size:
        return row.folder || row.size < 0 ? QString() : with_thousands(row.size);
    case Packed:
        return row.folder || row.packed < 0 ? QString() : with_thousands(row.packed);
    case Ratio: {
        // A solid block's packed size goes with the block's bytes, not with its first file's.
        const std::int64_t unpacked = row.packed_covers > 0 ? row.packed_covers : row.size;
        return row.folder || unpacked <= 0 || row.packed < 0
                   ? QString()
                   : QStringLiteral("%1%").arg(
                         std::llround(double(row.packed) * 100.0 / double(unpacked)));
    }
    case Method:
        return row.folder ? QString() : row.method;
    case Crc:
        // Eight lowercase hex digits with zero padding, e.g. 0x1a2b shows as "00001a2b".
        return row.crc && !row.folder ? QStringLiteral("%1").arg(*row.crc, 8, 16, QLatin1Char('0'))
                                      : QString();
    case Modified:
        // Seconds since the epoch, shown in local time.
        return row.mtime < 0 ? QString()
                             : QDateTime::fromSecsSinceEpoch(row.mtime).toString(
                                   QStringLiteral("yyyy-MM-dd HH:mm"));
    case Attributes:
        return row.attributes;
    default:
        return {};
    }
}

QVariant ArchiveEntryModel::data(const QModelIndex& index, int role) const {
    // index.row() is a position in the shown list, not in m_rows.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ArchiveRow& row = shown(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(row, index.column());
    case Qt::ToolTipRole:
        // Only the name cell has a tool tip: the full name (the column elides in the middle), plus
        // the legacy reading when there is one.
        if (index.column() != Name) return {};
        return row.read_as.isEmpty()
                   ? row.name
                   : row.name + QStringLiteral("\nRead as a legacy code page: ") + row.read_as;
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case Size:
        case Packed:
        case Ratio:
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        }
    default:
        return {};
    }
}

QVariant ArchiveEntryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Listed in the order of the column enum; text() and less() switch on the same values.
    static const char* const titles[] = {"Name",   "Size",   "Packed",   "Ratio",
                                         "Method", "CRC-32", "Modified", "Attributes"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                 : QVariant();
}

// a and b are indexes into m_rows. In the numeric columns, unknown or absent values compare as -1:
// folders in Size and Packed, a missing CRC, an unknown ratio. In ascending order these come
// first.
bool ArchiveEntryModel::less(int a, int b) const {
    const ArchiveRow& x = m_rows[std::size_t(a)];
    const ArchiveRow& y = m_rows[std::size_t(b)];
    // -1, 0, 1 by the column; ties keep the archive's order whichever way the column goes.
    const auto ratio = [](const ArchiveRow& r) {
        const std::int64_t unpacked = r.packed_covers > 0 ? r.packed_covers : r.size;
        return unpacked > 0 && r.packed >= 0 ? double(r.packed) / double(unpacked) : -1.0;
    };
    const auto three_way = [](auto l, auto r) { return l < r ? -1 : r < l ? 1 : 0; };
    int c = 0;
    switch (m_sort_column) {
    case Name:
        c = QString::compare(x.name, y.name, Qt::CaseInsensitive);
        // A case-sensitive pass separates names that differ only in case, so their order does not
        // depend on when they arrived.
        if (c == 0) c = QString::compare(x.name, y.name, Qt::CaseSensitive);
        break;
    case Size:
        c = three_way(x.folder ? -1 : x.size, y.folder ? -1 : y.size);
        break;
    case Packed:
        c = three_way(x.folder ? -1 : x.packed, y.folder ? -1 : y.packed);
        break;
    case Ratio:
        c = three_way(ratio(x), ratio(y));
        break;
    case Method:
        c = QString::compare(x.method, y.method, Qt::CaseInsensitive);
        break;
    case Crc:
        c = three_way(x.crc ? std::int64_t(*x.crc) : -1, y.crc ? std::int64_t(*y.crc) : -1);
        break;
    case Modified:
        c = three_way(x.mtime, y.mtime);
        break;
    case Attributes:
        c = QString::compare(x.attributes, y.attributes, Qt::CaseInsensitive);
        break;
    default:
        break;
    }
    // Descending flips only the column's verdict. The tie-break by index keeps the ordering strict
    // and keeps equal rows in archive order both ways.
    if (c != 0) return m_sort_order == Qt::AscendingOrder ? c < 0 : c > 0;
    return a < b;
}

void ArchiveEntryModel::sort(int column, Qt::SortOrder order) {
    // The header's -1 (indicator cleared) and any out-of-range column become -1. less then decides
    // every pair by index, so sorting restores the archive's order.
    m_sort_column = column >= 0 && column < ColumnCount ? column : -1;
    m_sort_order = order;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Selection and the current item are persistent indexes held by position. Their source rows
    // are recorded before sorting and mapped to the new positions afterwards; otherwise the
    // selection would end up on other entries.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> sources;
    sources.reserve(std::size_t(before.size()));
    for (const QModelIndex& i : before)
        sources.push_back(m_shown[std::size_t(i.row())]);
    std::sort(m_shown.begin(), m_shown.end(), [this](int a, int b) { return less(a, b); });
    // Maps an m_rows index to its shown position, -1 for filtered-out rows. Every recorded source
    // is on view, so the -1 entries are never read here.
    std::vector<int> position(m_rows.size(), -1);
    for (std::size_t i = 0; i < m_shown.size(); ++i)
        position[std::size_t(m_shown[i])] = int(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
        after << index(position[std::size_t(sources[std::size_t(k)])], before[k].column());
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool ArchiveEntryModel::takes(const ArchiveRow& row) const {
    // An empty filter takes every row. A pattern is matched against the whole path only if it
    // contains '/', otherwise against the file name, so "*.nes" takes "roms/a.nes". Plain text
    // matches anywhere in the shown name, ignoring case.
    if (m_filter.isEmpty()) return true;
    if (has_wildcard(m_filter))
        return wildcard_match(m_filter,
                              m_filter.contains(u'/') ? row.name : file_name_of(row.name));
    return row.name.contains(m_filter, Qt::CaseInsensitive);
}

void ArchiveEntryModel::append(std::vector<ArchiveRow> rows) {
    const int first = int(m_rows.size());
    std::vector<int> added;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The total counts every file of positive size, filtered out or not, in step with
        // show_count's count of all rows.
        if (!rows[i].folder && rows[i].size > 0) m_total_size += rows[i].size;
        m_rows.push_back(std::move(rows[i]));
        if (takes(m_rows.back())) added.push_back(first + int(i));
    }
    if (added.empty()) return;
    const bool sorted = m_sort_column >= 0;
    // The batch is sorted on its own so that both halves are sorted, as inplace_merge requires.
    if (sorted) std::sort(added.begin(), added.end(), [this](int a, int b) { return less(a, b); });
    const int at = int(m_shown.size());
    // The new rows go in at the end first, so views learn the new row count before the layout
    // changes.
    beginInsertRows({}, at, at + int(added.size()) - 1);
    m_shown.insert(m_shown.end(), added.begin(), added.end());
    endInsertRows();
    // The batch came in below, in its own order: merged into place as one change of layout.
    if (sorted && at > 0) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<int> sources;
        for (const QModelIndex& i : before)
            sources.push_back(m_shown[std::size_t(i.row())]);
        // A linear merge of the two sorted halves, cheaper than sorting everything again for each
        // batch.
        std::inplace_merge(m_shown.begin(), m_shown.begin() + at, m_shown.end(),
                           [this](int a, int b) { return less(a, b); });
        std::vector<int> position(m_rows.size(), -1);
        for (std::size_t i = 0; i < m_shown.size(); ++i)
            position[std::size_t(m_shown[i])] = int(i);
        QModelIndexList after;
        for (qsizetype k = 0; k < before.size(); ++k)
            after << index(position[std::size_t(sources[std::size_t(k)])], before[k].column());
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
}

void ArchiveEntryModel::set_filter(const QString& text) {
    // Unchanged text does nothing, so the reset and the loss of selection happen only on a real
    // change.
    if (text == m_filter) return;
    beginResetModel();
    m_filter = text;
    m_shown.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (takes(m_rows[i])) m_shown.push_back(int(i));
    if (m_sort_column >= 0)
        std::sort(m_shown.begin(), m_shown.end(), [this](int a, int b) { return less(a, b); });
    endResetModel();
}

// ---------------------------------------------------------------------------------------------
// The view

void ArchiveEntryView::startDrag(Qt::DropActions supported) {
    // A drag needs the callback and must allow copying. The callback extracts the files before the
    // drag begins, so they already exist when dropped.
    if (!make_drag || !(supported & Qt::CopyAction)) return;
    std::unique_ptr<QMimeData> data = make_drag();
    if (!data) return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the MIME data. exec returns when the drag ends.
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// ---------------------------------------------------------------------------------------------
// The window

frmArchive::frmArchive(QString archive, ArchiveViewSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_archive(std::move(archive))
    , m_setup(std::move(setup)) {
    setObjectName(QStringLiteral("frmArchive"));
    setWindowTitle(escaped_name(QFileInfo(m_archive).fileName()));
    setWindowIcon(program_icon());
    // Closing deletes the window, so the destructor runs after closeEvent and repeats its steps;
    // the drag folder removal does nothing once the folder is gone.
    setAttribute(Qt::WA_DeleteOnClose);
    // Controls first: the screen-reader names and restore_view both need them, and the listing
    // starts last so its rows arrive into a model that is already sorted as remembered.
    build();
    name_for_screen_readers(*this);
    restore_view();
    start_listing();
}

frmArchive::~frmArchive() {
    // The listing's run captures this, so it is stopped and waited for before anything else is
    // torn down.
    stop_listing();
    remember_view();
    remove_drag_folder();
}

void frmArchive::build() {
    lblArchiveFilter = named(new QLabel(QStringLiteral("&Filter:"), this), "lblArchiveFilter");
    // These object names match entries in the screen-reader name table.
    txtArchiveFilter = named(new QLineEdit(this), "txtArchiveFilter");
    txtArchiveFilter->setClearButtonEnabled(true);
    txtArchiveFilter->setPlaceholderText(QStringLiteral("Part of a name, or a pattern as *.nes"));
    // The label's mnemonic, Alt+F, moves focus to the filter.
    lblArchiveFilter->setBuddy(txtArchiveFilter);

    m_model = new ArchiveEntryModel(this);
    tvwArchive = named(new ArchiveEntryView(this), "tvwArchive");
    tvwArchive->setModel(m_model);
    tvwArchive->setRootIsDecorated(false);
    tvwArchive->setUniformRowHeights(true);
    tvwArchive->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvwArchive->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvwArchive->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvwArchive->setAllColumnsShowFocus(true);
    tvwArchive->setAlternatingRowColors(true);
    tvwArchive->setTextElideMode(Qt::ElideMiddle);
    tvwArchive->setDragEnabled(true);
    tvwArchive->setDragDropMode(QAbstractItemView::DragOnly);
    tvwArchive->setDefaultDropAction(Qt::CopyAction);
    tvwArchive->make_drag = [this] { return drag_data(); };
    QHeaderView* header = tvwArchive->header();
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The archive's own order until a column is clicked; a third click goes back to it.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorClearable(true);
    tvwArchive->setSortingEnabled(true);
    // Done before the window size is worked out below, which adds up these widths.
    fit_columns();

    lblArchiveCount = named(new QLabel(this), "lblArchiveCount");
    lblArchiveCount->setTextFormat(Qt::PlainText);
    lblArchiveStatus = named(new QLabel(this), "lblArchiveStatus");
    lblArchiveStatus->setTextFormat(Qt::PlainText);
    lblArchiveStatus->setWordWrap(true);
    // Selectable so an error message can be copied; it stays hidden until set_status gives it
    // text.
    lblArchiveStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblArchiveStatus->hide();
    cmdArchiveClose = named(new QPushButton(QStringLiteral("Close"), this), "cmdArchiveClose");

    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(lblArchiveFilter);
    filter_row->addWidget(txtArchiveFilter, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblArchiveCount, 1);
    bottom->addWidget(cmdArchiveClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filter_row);
    layout->addWidget(tvwArchive, 1);
    layout->addWidget(lblArchiveStatus);
    layout->addLayout(bottom);

    setTabOrder(txtArchiveFilter, tvwArchive);
    setTabOrder(tvwArchive, cmdArchiveClose);

    connect(txtArchiveFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Each keystroke filters again and updates the shown count.
        m_model->set_filter(text);
        show_count();
    });
    connect(cmdArchiveClose, &QPushButton::clicked, this, &QWidget::close);

    // Wide enough for every column, the layout margins, the view's frame on both sides and a
    // scroll bar, and 36 lines of text high; no larger than nine tenths of the screen the parent
    // (or the window) is on.
    int width = 0;
    for (int c = 0; c < ArchiveEntryModel::ColumnCount; ++c)
        width += header->sectionSize(c);
    const QMargins margins = layout->contentsMargins();
    QSize size(width + margins.left() + margins.right() + 2 * tvwArchive->frameWidth() +
                   tvwArchive->verticalScrollBar()->sizeHint().width(),
               fontMetrics().height() * 36);
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    txtArchiveFilter->setFocus();
}

void frmArchive::fit_columns() {
    // From the font, not from the rows: the rows are still arriving.
    const QFontMetrics fm(tvwArchive->font());
    const QFontMetrics header_fm(tvwArchive->header()->font());
    const int pad = fm.horizontalAdvance(u'M') + 16; // the cell's margins, the sort arrow
    const auto fit = [&](int column, const QString& sample) {
        const QString title = m_model->headerData(column, Qt::Horizontal).toString();
        tvwArchive->header()->resizeSection(
            column,
            std::max(fm.horizontalAdvance(sample), header_fm.horizontalAdvance(title)) + pad);
    };
    tvwArchive->header()->resizeSection(ArchiveEntryModel::Name, fm.averageCharWidth() * 44);
    fit(ArchiveEntryModel::Size, with_thousands(8888888888));
    fit(ArchiveEntryModel::Packed, with_thousands(8888888888));
    fit(ArchiveEntryModel::Ratio, QStringLiteral("100%"));
    fit(ArchiveEntryModel::Method, QStringLiteral("Deflate64"));
    fit(ArchiveEntryModel::Crc, QStringLiteral("dddddddd"));
    fit(ArchiveEntryModel::Modified, QStringLiteral("8888-88-88 88:88"));
    fit(ArchiveEntryModel::Attributes, QStringLiteral("RA -rw-r--r--"));
}

void frmArchive::restore_view() {
    SettingsStore* s = m_setup.settings;
    if (!s) return;
    const QString section = QString::fromLatin1(kSection);
    // Widths are used only when there is one for each column and each lies between 1 and 9999;
    // otherwise fit_columns' widths stay.
    const QStringList widths = s->get(section, QStringLiteral("ColumnWidths"), {}).split(u',');
    if (widths.size() == ArchiveEntryModel::ColumnCount)
        for (int c = 0; c < ArchiveEntryModel::ColumnCount; ++c) {
            bool ok = false;
            const int w = widths[c].toInt(&ok);
            if (ok && w > 0 && w < 10000) tvwArchive->header()->resizeSection(c, w);
        }
    bool ok = false;
    const int column =
        s->get(section, QStringLiteral("SortColumn"), QStringLiteral("-1")).toInt(&ok);
    if (ok && column >= 0 && column < ArchiveEntryModel::ColumnCount) {
        const Qt::SortOrder order =
            s->get(section, QStringLiteral("SortOrder"), {}) == u"Descending" ? Qt::DescendingOrder
                                                                              : Qt::AscendingOrder;
        // Through the view, so the header's indicator and the model's sort agree.
        tvwArchive->sortByColumn(column, order);
    }
}

void frmArchive::remember_view() {
    SettingsStore* s = m_setup.settings;
    // Checks tvwArchive and runs again from the destructor after closeEvent, writing the same
    // values.
    if (!s || !tvwArchive) return;
    const QString section = QString::fromLatin1(kSection);
    QStringList widths;
    for (int c = 0; c < ArchiveEntryModel::ColumnCount; ++c)
        widths << QString::number(tvwArchive->header()->sectionSize(c));
    s->put(section, QStringLiteral("ColumnWidths"), widths.join(u','));
    // -1 is written when unsorted, and restore_view reads it as no sort.
    s->put(section, QStringLiteral("SortColumn"), QString::number(m_model->sort_column()));
    s->put(section, QStringLiteral("SortOrder"),
           m_model->sort_order() == Qt::DescendingOrder ? QStringLiteral("Descending")
                                                        : QStringLiteral("Ascending"));
}

void frmArchive::start_listing() {
    // Set before the count is shown so the label starts with "Listing…".
    m_listing = true;
    show_count();
    // Archive, tools and password are copied into the run, so the listing's thread does not read
    // the window's members.
    m_runner.start([this, archive = m_archive, tools = m_setup.tools,
                    password = m_setup.password](Runner::Run& run) {
        // Rows and the end reach the window through the run: once the window is closing (the run
        // abandoned), what was still on its way is dropped.
        const auto hand_over = [this, &run](std::shared_ptr<std::vector<ArchiveRow>> rows,
                                            std::optional<Result> end) {
            run.post([this, rows = std::move(rows), end = std::move(end)] {
                take_batch(rows);
                if (end) listing_ended(*end);
            });
        };
        // Shared so a full batch can be moved into a posted call while a fresh one fills. E.g.
        // 4,500 entries go as 2,000 and 2,000 while listing, then 500 together with the result.
        auto batch = std::make_shared<std::vector<ArchiveRow>>();
        batch->reserve(kBatch);
        Result result;
        if (std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(archive), tools)) {
            // What can be read of a damaged archive is listed: a ZIP whose directory is lost or
            // cut still names, in its local headers, the entries before the damage.
            const CancelToken cancel = run.cancel();
            result = backend->list_readable(archive, password, [&](const ArchiveEntry& entry) {
                // Cancelling is checked at each entry; returning false is how the callback asks to
                // stop.
                if (cancel.requested()) return false;
                batch->push_back(archive_row(entry));
                if (batch->size() >= kBatch) {
                    hand_over(std::exchange(batch, std::make_shared<std::vector<ArchiveRow>>()),
                              std::nullopt);
                    batch->reserve(kBatch);
                }
                return true;
            });
        } else {
            // An archive kind with no back end ends as unreadable, with no rows.
            result = Result::failure(kArchiveUnreadable, QStringLiteral("not an archive"));
        }
        // A window that is going takes nothing more.
        if (run.stop_requested()) return;
        // The last batch and the result travel in one posted call, so the end always comes after
        // every row.
        hand_over(std::move(batch), result);
    });
}

void frmArchive::take_batch(const std::shared_ptr<std::vector<ArchiveRow>>& rows) {
    // The last batch may be empty, e.g. when the entry count is a multiple of kBatch or nothing
    // could be read.
    if (rows->empty()) return;
    m_model->append(std::move(*rows));
    show_count();
}

void frmArchive::listing_ended(const Result& result) {
    m_listing = false;
    if (!result.ok()) {
        m_failure = escaped_lines(result.why);
        // With rows listed before the failure, the note says the entries came from the local
        // headers.
        if (result.code == kNotAnArchive && !m_model->rows().empty())
            m_failure += QStringLiteral(" (its directory is lost or cut: the entries listed are "
                                        "those its local headers give)");
        // Whether any rows came in decides between "could not be listed" and "only part".
        set_status(m_model->rows().empty()
                       ? QStringLiteral("The archive could not be listed: ") + m_failure
                       : QStringLiteral("Only part of the archive could be listed: ") + m_failure);
    }
    show_count();
    Q_EMIT listing_finished();
}

QString frmArchive::count_text() const {
    return lblArchiveCount->text();
}

QString frmArchive::status_text() const {
    return lblArchiveStatus->text();
}

void frmArchive::show_count() {
    // Counts every row, not only those shown; the shown count is added only while a filter is set.
    const std::int64_t all = std::int64_t(m_model->rows().size());
    QString text = with_count(all, "entry", "entries") + QStringLiteral(", ") +
                   data_size(m_model->total_size());
    if (!m_model->filter().isEmpty())
        text += QStringLiteral(" (%1 shown)").arg(with_thousands(m_model->rowCount()));
    if (m_listing) text = QStringLiteral("Listing\u2026 ") + text;
    lblArchiveCount->setText(text);
}

void frmArchive::set_status(const QString& text) {
    lblArchiveStatus->setText(text);
    lblArchiveStatus->setVisible(!text.isEmpty());
}

void frmArchive::stop_listing() {
    // Abandoned before waiting: what the run would still post is then dropped, and after wait
    // nothing more reaches the window.
    m_runner.abandon();
    m_runner.wait();
}

void frmArchive::remove_drag_folder() {
    if (m_drag_folder.isEmpty()) return;
    // The path is kept if removal fails, so a later call tries again.
    if (QDir(m_drag_folder).removeRecursively()) m_drag_folder.clear();
}

std::unique_ptr<QMimeData> frmArchive::drag_data() {
    // What the selection asks for: files by the path they are written to below the target,
    // folders as a prefix of those paths.
    struct Item {
        QString key;
        bool folder;
    };
    std::vector<Item> items;
    QStringList unsafe;
    for (const QModelIndex& i : tvwArchive->selectionModel()->selectedRows()) {
        const ArchiveRow& row = m_model->shown(i.row());
        QString name = row.entry;
        if (row.folder && name.endsWith(u'/')) name.chop(1);
        // A name with no safe parts, or a link, is refused and reported rather than extracted.
        const QStringList parts = safe_entry_parts(name, true);
        if (parts.isEmpty() || row.link) {
            unsafe << row.name;
            continue;
        }
        items.push_back({parts.join(u'/'), row.folder});
    }
    const auto below = [](const QString& key, const QString& folder) {
        return key.size() > folder.size() && key.startsWith(folder) && key[folder.size()] == u'/';
    };
    // An entry inside a folder that is dragged too goes along with its folder.
    std::vector<Item> top;
    for (const Item& item : items)
        if (std::none_of(items.begin(), items.end(),
                         [&](const Item& f) { return f.folder && below(item.key, f.key); }))
            top.push_back(item);

    QSet<QString> wanted;
    std::int64_t bytes = 0;
    // Every file under a dragged folder is wanted, not only the selected rows. Bytes are counted
    // once per key, so an archive naming one path twice is not counted twice.
    for (const ArchiveRow& row : m_model->rows()) {
        if (row.folder || row.link) continue;
        const QStringList parts = safe_entry_parts(row.entry, true);
        if (parts.isEmpty()) continue;
        const QString key = parts.join(u'/');
        if (std::any_of(top.begin(), top.end(), [&](const Item& item) {
                return item.folder ? below(key, item.key) : key == item.key;
            })) {
            if (!wanted.contains(key)) bytes += std::max<std::int64_t>(row.size, 0);
            wanted.insert(key);
        }
    }
    const QString refused =
        unsafe.isEmpty()
            ? QString()
            : QStringLiteral("Not extracted (unsafe name or link): ") + unsafe.join(u", ");
    if (wanted.isEmpty()) {
        set_status(refused.isEmpty() ? QStringLiteral("Nothing to drag: no file is selected.")
                                     : refused);
        return nullptr;
    }
    // Drags above kDragBytes bytes or kDragFiles files are refused before anything is extracted.
    if (bytes > kDragBytes || wanted.size() > kDragFiles) {
        set_status(QStringLiteral("Too much to drag out at once (%1 in %2; at most %3 in %4). "
                                  "Uncompress the archive instead.")
                       .arg(data_size(bytes), with_count(wanted.size(), "file", "files"),
                            data_size(kDragBytes), with_count(kDragFiles, "file", "files")));
        return nullptr;
    }

    // The temporary folder is made once per window, when first needed, and mkdtemp gives it a
    // unique name.
    if (m_drag_folder.isEmpty()) {
        const QString temp = m_setup.temp_folder.isEmpty() ? QDir::tempPath() : m_setup.temp_folder;
        QByteArray name = native_path(temp_template(temp, QString(), QStringLiteral("drag")));
        if (!::mkdtemp(name.data())) {
            set_status(QStringLiteral("No folder for the drag could be made in %1: %2")
                           .arg(temp, QString::fromLocal8Bit(std::strerror(errno))));
            return nullptr;
        }
        m_drag_folder = QFile::decodeName(name);
    }
    // Each drag into a folder of its own, so that one drag never takes another's files.
    const QString target = m_drag_folder + QStringLiteral("/%1").arg(++m_drags);

    std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(m_archive), m_setup.tools);
    if (!backend) return nullptr;
    ExtractRequest request;
    request.archive = m_archive;
    request.target = target;
    request.keep_folders = true;
    request.password = m_setup.password;
    // Captures wanted by reference, which holds because extract runs to its end within this call.
    request.leave_out = [&](const QStringList& parts) {
        return !wanted.contains(parts.join(u'/'));
    };
    Result result;
    {
        // Extraction runs on the window's thread and blocks it, so a wait cursor is shown
        // meanwhile.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        result = backend->extract(request, {});
        QApplication::restoreOverrideCursor();
    }
    // The entries of unsafe names are said above; the back end's word on them may concern
    // entries that were not even selected.
    QStringList said;
    if (!refused.isEmpty()) said << refused;
    // A back end's unsafe-entry verdict is left out, since refused already names the unsafe
    // selection.
    if (!result.ok() && result.code != kUnsafeEntry) said << escaped_lines(result.why);

    QList<QUrl> urls;
    for (const Item& item : top) {
        const QString path = target + u'/' + item.key;
        const QFileInfo info(path);
        // Only what was written whole is there: a file is moved to its name once complete.
        if (item.folder ? info.isDir() : (info.isFile() && !info.isSymLink()))
            urls << QUrl::fromLocalFile(path);
    }
    // Replaces any earlier status; an empty text hides the label.
    set_status(said.join(u'\n'));
    // When nothing could be offered and no message was given yet, the back end's reason or
    // "Nothing was extracted" is shown.
    if (urls.isEmpty()) {
        if (said.isEmpty())
            set_status(result.ok() ? QStringLiteral("Nothing was extracted.")
                                   : escaped_lines(result.why));
        return nullptr;
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

void frmArchive::closeEvent(QCloseEvent* event) {
    // The same steps as the destructor, done while the window still shows.
    stop_listing();
    remember_view();
    remove_drag_folder();
    QWidget::closeEvent(event);
}

void frmArchive::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window as it would a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vt
