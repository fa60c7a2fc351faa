#pragma once

#include "browse/folder_listing.h"
#include "common/runner.h"

#include <QAbstractListModel>

namespace vt {

// The file list: the visible files of one folder that match its pattern, in name order.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int SizeRole = Qt::UserRole + 1;
    // Whether the file is a TorrentZip archive (its comment names its directory's CRC): found
    // on a worker after each listing, so false until then.
    static constexpr int TorrentZipRole = Qt::UserRole + 2;

    explicit FileListModel(QObject* parent = nullptr);
    ~FileListModel() override;

    // What a TorrentZip archive shows beside its name (an icon), and what every other file
    // shows (one of the same size, so that the names line up); nothing by default.
    void set_torrentzip_marks(const QVariant& torrentzip, const QVariant& other,
                              const QString& description);

    QString folder() const { return m_folder; }
    QString pattern() const { return m_pattern; }
    // Shows `folder`; lists it again.
    void set_folder(const QString& folder);
    // Takes a new pattern; one the list cannot use is refused (false) and the old one stays.
    bool set_pattern(const QString& pattern);
    // Reads the folder again.
    void refresh();

    QString name(int row) const { return m_files[std::size_t(row)].name; }
    std::int64_t size(int row) const { return m_files[std::size_t(row)].size; }
    // The folder with one separator, then the name.
    QString full_path(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // Every ZIP archive of the listing has been looked at.
    void torrentzip_checked();

private:
    void look_for_torrentzip();
    void mark_torrentzip(const std::vector<int>& rows, bool last);

    QString m_folder;
    QString m_pattern = QStringLiteral("*");
    std::vector<ListedFile> m_files;
    std::vector<bool> m_torrentzip;
    QVariant m_torrentzip_mark, m_other_mark;
    QString m_torrentzip_description;
    // The look at the archives runs in the background: a new listing abandons the look at the
    // one before, whose marks are then never shown. Last, so that it goes first: the model ends
    // once its worker has.
    Runner m_look;
};

} // namespace vt
