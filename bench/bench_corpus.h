#pragma once

// What the benchmarks share: a corpus that behaves like ROMs, and the small tools around
// running, checking and measuring the programs that work on it.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace bench {

// ROM-like contents, appended to `data` until it holds `size` bytes.
inline void rom_like(QByteArray& data, qsizetype size, QRandomGenerator& rng) {
    const qsizetype start = data.size();
    data.reserve(size);
    while (data.size() < size) {
        const qsizetype left = size - data.size();
        const int kind = int(rng.bounded(100));
        if (kind < 42) { // code and graphics: noise
            const qsizetype run = std::min<qsizetype>(left, rng.bounded(512, 16384));
            const qsizetype at = data.size();
            data.resize(at + run);
            for (qsizetype k = 0; k + 4 <= run; k += 4) {
                const quint32 v = rng.generate();
                std::memcpy(data.data() + at + k, &v, 4);
            }
            for (qsizetype k = run - run % 4; k < run; ++k)
                data[at + k] = char(rng.bounded(256));
        } else if (kind < 62) { // padding
            const qsizetype run = std::min<qsizetype>(left, rng.bounded(256, 24576));
            data.append(run, rng.bounded(2) ? '\xff' : '\0');
        } else if (kind < 84 && data.size() - start > 65536) { // a block seen shortly before
            const qsizetype run = std::min<qsizetype>(left, rng.bounded(1024, 16384));
            const qsizetype from = data.size() - run - rng.bounded(qint64(32768 - run + 1));
            const QByteArray block = data.mid(from, run);
            data.append(block);
        } else { // tables: small values in steps
            const qsizetype run = std::min<qsizetype>(left, rng.bounded(512, 8192));
            const int step = int(rng.bounded(1, 9));
            const int base = int(rng.bounded(256));
            for (qsizetype k = 0; k < run; ++k)
                data.append(char(base + (k / 4) * step + int(rng.bounded(3))));
        }
    }
    data.resize(size);
}

// What `/usr/bin/time -f "%M %U %S"` left in `file`: the peak resident size (KB) and the CPU
// seconds; false when it left nothing usable.
inline bool read_time_measure(const QString& file, qint64* peak_kb, double* cpu_s) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QStringList fields = QString::fromLatin1(f.readAll()).simplified().split(u' ');
    if (fields.size() < 3) return false;
    *peak_kb = fields[fields.size() - 3].toLongLong();
    *cpu_s = fields[fields.size() - 2].toDouble() + fields.back().toDouble();
    return true;
}

inline double mb(qint64 bytes) {
    return bytes / 1048576.0;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline void empty_folder(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

// What `program` printed (standard output and error together); `status` its exit status, -1
// when it did not end normally.
inline QByteArray run_tool(const QString& program, const QStringList& args, int* status) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(-1);
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAll();
}

// Reads every file below `folder` once, so that all of them are in the page cache; gives the
// first file that cannot be read, or "".
inline QString read_through(const QString& folder) {
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    std::vector<char> buffer(std::size_t(1) << 20);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) return f.fileName();
        while (f.read(buffer.data(), qint64(buffer.size())) > 0) {
        }
    }
    return {};
}

// One run of a program under `/usr/bin/time` (its measure in `measure_file`): wall and CPU
// seconds, peak resident size, what it printed; `failure` says why it does not count (it could not
// start, it failed, no measure came).
struct TimedRun {
    double wall_s = 0;
    double cpu_s = 0;
    qint64 peak_kb = 0;
    QByteArray out, err;
    QString failure;
};
// `highest_ok`: the highest exit status that still counts (an audit of what is not all there
// ends with 1).
inline TimedRun run_timed(const QString& name, const QString& program, const QStringList& args,
                          const QProcessEnvironment& env, const QString& measure_file,
                          int highest_ok = 0) {
    TimedRun run;
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("/usr/bin/time"),
            QStringList{QStringLiteral("-f"), QStringLiteral("%M %U %S"), QStringLiteral("-o"),
                        measure_file, program} +
                args);
    if (!p.waitForStarted(-1)) {
        run.failure = name + QStringLiteral(": could not be started");
        return run;
    }
    p.waitForFinished(-1);
    run.wall_s = t.nsecsElapsed() / 1e9;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() < 0 || p.exitCode() > highest_ok)
        run.failure = name + QStringLiteral(": exit status %1\n").arg(p.exitCode()) +
                      QString::fromLocal8Bit((run.out + run.err).right(2000));
    else if (!read_time_measure(measure_file, &run.peak_kb, &run.cpu_s))
        run.failure = QStringLiteral("no measure from /usr/bin/time");
    return run;
}

} // namespace bench
