#pragma once

#include <QString>

namespace vt::test {

// A folder on a real file system that ignores case: a small exFAT image mounted through FUSE on
// a loop device, for as long as this lives. Where the machine cannot (no root, no loop devices,
// no exFAT tools), ready() is false and why() says what was missing.
class CaseBlindFolder {
public:
    explicit CaseBlindFolder(const QString& scratch);
    ~CaseBlindFolder();
    CaseBlindFolder(const CaseBlindFolder&) = delete;
    CaseBlindFolder& operator=(const CaseBlindFolder&) = delete;

    bool ready() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_mount; }

private:
    QString m_image, m_mount, m_loop, m_why;
    bool m_mounted = false;
};

} // namespace vt::test
