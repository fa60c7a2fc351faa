#include "archive/backend.h"
#include "archive/results.h"
#include "cli/command.h"
#include "cli/dat_command_io.h"
#include "common/archive_kind.h"
#include "common/json_line.h"
#include "common/shown_text.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace vt::cli {

namespace {

// With --json the listing is JSON objects (set once by apply(): a command line runs one
// command).
bool g_json = false;

QString crc_text(const ArchiveEntry& e) {
    return e.crc ? QStringLiteral("%1").arg(*e.crc, 8, 16, QLatin1Char('0')) : QString();
}

QString local_time(std::int64_t mtime) {
    if (mtime < 0) return QString();
    return QDateTime::fromSecsSinceEpoch(mtime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString flags_text(const ArchiveEntry& e) {
    return QString(e.encrypted ? u'E' : u'-') + (e.folder ? u'D' : u'-') + (e.link ? u'L' : u'-');
}

// What the archive's entries add up to; sizes an entry does not state count as nothing.
struct Total {
    qint64 entries = 0, size = 0, packed = 0;
    bool packed_known = false; // 7z and RAR state no packed sizes through libarchive
    void add(const ArchiveEntry& e) {
        ++entries;
        packed_known = packed_known || e.packed >= 0;
        size += std::max<std::int64_t>(e.size, 0);
        packed += std::max<std::int64_t>(e.packed, 0);
    }
};

// The listing of one archive as aligned columns, widest value first: every cell is known before
// the first line is written.
QString table(const QString& archive, const std::vector<ArchiveEntry>& entries,
              const Total& total) {
    const auto number = [](std::int64_t n) {
        return n < 0 ? QStringLiteral("-") : QString::number(n);
    };
    const auto or_dash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
    qsizetype size_w = std::max<qsizetype>(4, QString::number(total.size).size());
    qsizetype packed_w = std::max<qsizetype>(6, QString::number(total.packed).size());
    qsizetype method_w = 6;
    for (const ArchiveEntry& e : entries)
        method_w = std::max(method_w, or_dash(e.method).size());
    const auto row = [&](const QString& size, const QString& packed, const QString& method,
                         const QString& crc, const QString& time, const QString& flags,
                         const QString& name) {
        return QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
            .arg(size, int(size_w))
            .arg(packed, int(packed_w))
            .arg(method, -int(method_w))
            .arg(crc, -8)
            .arg(time, -19)
            .arg(flags, -5)
            .arg(name);
    };
    QString out = QStringLiteral("Archive: ") + escaped_name(archive) + u'\n';
    out += row(QStringLiteral("Size"), QStringLiteral("Packed"), QStringLiteral("Method"),
               QStringLiteral("CRC-32"), QStringLiteral("Modified"), QStringLiteral("Flags"),
               QStringLiteral("Name"));
    for (const ArchiveEntry& e : entries)
        out += row(number(e.size), number(e.packed), or_dash(e.method), or_dash(crc_text(e)),
                   or_dash(local_time(e.mtime)), flags_text(e),
                   shown_entry_name(e.raw_name, e.utf8, e.name));
    out += QStringLiteral("%1  %2  %3 %4\n")
               .arg(QString::number(total.size), int(size_w))
               .arg(total.packed_known ? QString::number(total.packed) : QStringLiteral("-"),
                    int(packed_w))
               .arg(total.entries)
               .arg(total.entries == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
    return out;
}

// One entry's line of --json, written by hand: a listing of many thousands of entries spends its
// time here. The bytes are those json_line gives for the same object (its keys in order).
void append_entry_line(QByteArray& out, const QByteArray& archive, const ArchiveEntry& e) {
    const auto number = [&out](std::int64_t n) {
        if (n < 0)
            out += "null";
        else
            out += QByteArray::number(qint64(n));
    };
    const auto flag = [&out](const char* key, bool on) {
        out += key;
        out += on ? "true" : "false";
    };
    out += "{\"archive\":";
    out += archive;
    out += ",\"crc\":";
    if (e.crc) {
        char hex[11];
        std::snprintf(hex, sizeof hex, "\"%08x\"", unsigned(*e.crc));
        out += hex;
    } else {
        out += "null";
    }
    flag(",\"encrypted\":", e.encrypted);
    out += ",\"event\":\"entry\"";
    flag(",\"folder\":", e.folder);
    flag(",\"link\":", e.link);
    out += ",\"method\":";
    if (e.method.isEmpty())
        out += "null";
    else
        append_json_text(out, e.method);
    if (e.method_id >= 0) {
        out += ",\"method_id\":";
        number(e.method_id);
    }
    out += ",\"mtime\":";
    struct tm utc {};
    const std::time_t at = std::time_t(e.mtime);
    if (e.mtime < 0) {
        out += "null";
    } else if (::gmtime_r(&at, &utc) && utc.tm_year + 1900 <= 9999) {
        char iso[96];
        std::snprintf(iso, sizeof iso, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        out += iso;
    } else {
        append_json_text(out, QDateTime::fromSecsSinceEpoch(e.mtime, Qt::UTC).toString(Qt::ISODate));
    }
    const QString text = entry_name_text(e.raw_name, e.name);
    out += ",\"name\":";
    append_json_text(out, text);
    out += ",\"packed\":";
    number(e.packed);
    // The text alone cannot say the name's bytes: they were not UTF-8, or a code page's.
    if (!e.raw_name.isEmpty() && !name_bytes_are_text(e.raw_name, text)) {
        out += ",\"raw_name_hex\":\"";
        out += e.raw_name.toHex();
        out += '"';
    }
    flag(",\"read_only\":", e.read_only);
    out += ",\"size\":";
    number(e.size);
    out += "}\n";
}

// What --json has to say, written out in large pieces rather than a write per line; what
// is held goes out before anything else is said, and at the end of each archive.
class JsonOut {
public:
    ~JsonOut() { flush(); }
    QByteArray& bytes() { return m_pending; }
    void maybe_flush() {
        if (m_pending.size() >= (64 << 10)) flush();
    }
    void flush() {
        if (m_pending.isEmpty()) return;
        std::fwrite(m_pending.constData(), 1, std::size_t(m_pending.size()), stdout);
        std::fflush(stdout);
        m_pending.clear();
    }

private:
    QByteArray m_pending;
};

// Why an archive could not be listed (whole), in words.
QString failure_text(const QString& archive, const Result& r, bool password_given) {
    QString why = r.why.isEmpty() ? result_text(r.code) : r.why;
    // The back ends name the archive themselves; the line names it once.
    if (why.startsWith(archive + QStringLiteral(": "))) why = why.mid(archive.size() + 2);
    // libarchive reads no 7z or RAR archive whose names are encrypted, password or not.
    if (r.code == kUnsupported && why.contains(QStringLiteral("encrypted"), Qt::CaseInsensitive))
        return archive + QStringLiteral(": its list of names is encrypted, which cannot be read "
                                        "here, with or without its password (") +
               why + u')';
    if (r.code == kWrongPassword)
        return archive + (password_given
                              ? QStringLiteral(": the password given does not open its list of "
                                               "names (")
                              : QStringLiteral(": its list of names is encrypted: give its "
                                               "password (--password-stdin or VANTREL_PASSWORD) ("))
                       + why + u')';
    return archive + QStringLiteral(": ") + why;
}

Outcome list_archives(const Job& job, Context& context) {
    Report& report = context.report;
    const QString password =
        job.options.chkUnzipPassword ? job.options.txtUnzipPassword : QString();
    int listed = 0, failed = 0;
    Total all;
    Outcome outcome;
    for (const QString& path : job.files) {
        if (context.stop_requested()) {
            outcome.stopped = true;
            break;
        }
        const ArchiveKind kind = archive_kind(path);
        // RAR archives are read through libarchive here: a listing never runs the archiver.
        const std::unique_ptr<ArchiveBackend> backend = backend_for(kind, ArchiveTools{});
        std::vector<ArchiveEntry> entries;
        Total total;
        Result r;
        JsonOut json;
        QByteArray archive_text;
        append_json_text(archive_text, path);
        if (!backend) {
            r = Result::failure(kNotAnArchive, QStringLiteral("not a ZIP, RAR or 7z archive"));
        } else {
            r = backend->list_readable(path, password, [&](const ArchiveEntry& e) {
                // JSON lines go out as the entries come: a listing of many thousands is never
                // held whole. The table needs every cell before its first line.
                if (g_json) {
                    append_entry_line(json.bytes(), archive_text, e);
                    json.maybe_flush();
                } else {
                    entries.push_back(e);
                }
                total.add(e);
                return !context.stop_requested();
            });
        }
        if (context.stop_requested()) r = Result::failure(kStopped, QStringLiteral("stopped"));
        json.flush();
        // What could be read is shown even when the rest could not: a damaged archive's
        // readable entries are what its owner wants to see.
        if (g_json) {
            QJsonObject o;
            o.insert(QLatin1String("event"), QStringLiteral("total"));
            o.insert(QLatin1String("archive"), path);
            o.insert(QLatin1String("entries"), total.entries);
            o.insert(QLatin1String("size"), total.size);
            o.insert(QLatin1String("packed"), total.packed);
            o.insert(QLatin1String("result"), r.ok() ? QStringLiteral("ok") : QStringLiteral("failed"));
            if (!r.ok()) o.insert(QStringLiteral("reason"), failure_text(path, r, !password.isEmpty()));
            put(stdout, json_line(o) + u'\n');
        } else if (!entries.empty() || r.ok()) {
            put(stdout, (listed + failed > 0 ? QStringLiteral("\n") : QString()) +
                            table(path, entries, total));
        }
        all.entries += total.entries;
        all.size += total.size;
        all.packed += total.packed;
        if (r.ok()) {
            ++listed;
        } else {
            ++failed;
            QString line = failure_text(path, r, !password.isEmpty());
            if (r.code == kNotAnArchive && total.entries > 0)
                line += QStringLiteral(" (its directory is lost or cut: the entries listed are "
                                       "those its local headers give)");
            report.problem(line);
        }
    }
    outcome.failures = failed;
    const QLocale en(QLocale::English);
    outcome.summary =
        QStringLiteral("%1 %2 listed, %3 failed, %4 %5, %6")
            .arg(en.toString(listed), listed == 1 ? QStringLiteral("archive")
                                                  : QStringLiteral("archives"))
            .arg(en.toString(failed), en.toString(all.entries),
                 all.entries == 1 ? QStringLiteral("entry") : QStringLiteral("entries"),
                 en.formattedDataSize(all.size, 1, QLocale::DataSizeSIFormat));
    outcome.counts = {{"listed", listed},      {"failed", failed},   {"entries", all.entries},
                      {"size", all.size},      {"packed", all.packed}};
    return outcome;
}

// A listing only reads: the frame leaves what ended runs left beside the archives alone too.
const Operation kList{.name = "list",
                      .run = &list_archives,
                      .beep = false,
                      .refreshes_views = false,
                      .clears_leftovers = false};

} // namespace

Command list_command() {
    Command c;
    c.name = "list";
    c.summary = "list the entries of ZIP, RAR and 7z archives (changes nothing)";
    c.arguments = "ARCHIVE...";
    c.operation = &kList;
    c.add_options = [](QCommandLineParser&) {};
    c.apply = [](const QCommandLineParser& p, Job& job, FlagAnswers&) -> std::optional<QString> {
        g_json = p.isSet("json");
        Options& o = job.options;
        // Only archives whose names are encrypted need a password to be listed; a stored one
        // is never used behind the user's back.
        if (const auto wrong = take_password(p, o.chkUnzipPassword, o.txtUnzipPassword))
            return wrong;
        if (job.files.isEmpty()) return QStringLiteral("name at least one ARCHIVE");
        return std::nullopt;
    };
    return c;
}

} // namespace vt::cli
