/*
 * Gives tests a folder on an exFAT file system, which matches file names without regard to case.
 * The constructor makes a 16 MiB image in `scratch`, formats it, attaches it to a loop device and
 * mounts it through FUSE. The first step that fails stops the setup and leaves its reason in
 * m_why, and m_mounted is set only after the mount succeeds. The destructor unmounts first and
 * then detaches whatever loop device was recorded.
 */
#include "support/case_blind.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace vt::test {

namespace {

// Waits up to 30 seconds. Merged output is trimmed and stored after any normal exit, which is how
// the device path printed by losetup --show reaches m_loop.
bool run(const QString& program, const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) return false;
    if (out) *out = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitCode() == 0;
}

} // namespace

CaseBlindFolder::CaseBlindFolder(const QString& scratch)
    : m_image(scratch + QStringLiteral("/exfat.img"))
    , m_mount(scratch + QStringLiteral("/exfat")) {
    const QString mkfs = QStandardPaths::findExecutable("mkfs.exfat", {"/usr/sbin", "/sbin"});
    const QString mount =
        QStandardPaths::findExecutable("mount.exfat-fuse", {"/usr/sbin", "/sbin"});
    const QString losetup = QStandardPaths::findExecutable("losetup", {"/usr/sbin", "/sbin"});
    // Root is checked before anything is created, so without it no image is written.
    if (::geteuid() != 0) {
        m_why = QStringLiteral("mounting an exFAT image needs root");
        return;
    }
    if (mkfs.isEmpty() || mount.isEmpty() || losetup.isEmpty() || !QFile::exists("/dev/fuse")) {
        m_why = QStringLiteral("mkfs.exfat, mount.exfat-fuse, losetup or /dev/fuse is missing");
        return;
    }
    QFile image(m_image);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(16 << 20)) {
        m_why = QStringLiteral("no room for the image");
        return;
    }
    image.close();
    QDir().mkpath(m_mount);
    // Formatting happens before attaching, and the short-circuit leaves m_loop empty when mkfs
    // fails.
    if (!run(mkfs, {m_image}) || !run(losetup, {"-f", "--show", m_image}, &m_loop)) {
        m_why = QStringLiteral("the image could not be made or given a loop device");
        return;
    }
    if (!run(mount, {m_loop, m_mount})) {
        m_why = QStringLiteral("the exFAT image could not be mounted");
        return;
    }
    m_mounted = true;
}

CaseBlindFolder::~CaseBlindFolder() {
    // The unmount comes first because a mounted loop device cannot be detached.
    if (m_mounted) run(QStringLiteral("umount"), {m_mount});
    if (!m_loop.isEmpty())
        run(QStandardPaths::findExecutable("losetup", {"/usr/sbin", "/sbin"}), {"-d", m_loop});
}

} // namespace vt::test
