#pragma once

#include <QString>
#include <QStringList>

namespace vt {

// How a step ended, the one shape every step of the core reports in: 0 for success, else a
// number (archive/results.h for work on archives, common/errors.h for the file system); the
// failure in words for the log; and what was found odd though the step succeeded.
struct Result {
    Result() = default;
    Result(int code, QString why, QStringList warnings = {})
        : code(code)
        , why(std::move(why))
        , warnings(std::move(warnings)) {}

    int code = 0;
    QString why;
    QStringList warnings;

    bool ok() const { return code == 0; }
    // `if (step())` and `!step()` read as "it worked" and "it failed", as ok() does.
    explicit operator bool() const { return ok(); }
    static Result failure(int code, QString why) { return {code, std::move(why), {}}; }
    // The same failure with `context` (a path, an entry's name) in front of its words.
    Result about(const QString& context) const {
        Result r = *this;
        r.why = why.isEmpty() ? context : context + QStringLiteral(": ") + why;
        return r;
    }
};

} // namespace vt
