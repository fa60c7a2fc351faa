#pragma once

#include "support/qt_print.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vt::test {

// A temporary folder for one test, removed afterwards. When VANTREL_SEED_CORPUS names a
// folder, every archive the test left in it is first copied there: the fuzzer starts from the
// archives the tests build (scripts/fuzz.sh).
class TempDir {
public:
    TempDir();
    ~TempDir();
    QString path() const { return m_dir.path(); }
    // The full path of `relative` inside the folder.
    QString file(const QString& relative) const;
    // Writes `bytes` to `relative` (folders made as needed); returns the full path.
    QString write(const QString& relative, const QByteArray& bytes = "x") const;
    QString mkdir(const QString& relative) const;

private:
    // Under VANTREL_SEED_CORPUS, the small archives the test made are kept there for the fuzzer.
    void keep_seeds() const;
    QTemporaryDir m_dir;
};

} // namespace vt::test
