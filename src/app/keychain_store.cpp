#include "app/keychain_store.h"

#include "common/options.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace vt {

namespace {

// Runs a keychain job to its end, or gives up after the timeout (a desktop without a
// credential service may never answer).
bool run_job(QKeychain::Job& job, int timeout_ms) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    return finished && job.error() == QKeychain::NoError;
}

} // namespace

std::optional<QString> KeychainSecretStore::read(const QString& key) {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(kAppName));
    job.setKey(key);
    if (!run_job(job, m_timeout_ms)) return std::nullopt;
    return job.textData();
}

bool KeychainSecretStore::write(const QString& key, const QString& secret) {
    QKeychain::WritePasswordJob job(QString::fromLatin1(kAppName));
    job.setKey(key);
    job.setTextData(secret);
    return run_job(job, m_timeout_ms);
}

} // namespace vt
