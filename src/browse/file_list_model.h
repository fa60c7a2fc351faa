#pragma once

#include "browse/folder_listing.h"

#include <QAbstractListModel>

namespace vt {

// The file list: the visible files of one folder that match its pattern, in name order.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int SizeRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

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

private:
    QString m_folder;
    QString m_pattern = QStringLiteral("*");
    std::vector<ListedFile> m_files;
};

} // namespace vt
