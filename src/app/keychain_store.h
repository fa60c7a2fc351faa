#pragma once

#include "common/settings_store.h"

namespace vt {

// The desktop's credential store (Secret Service / KWallet through QtKeychain). Never falls
// back to a plain file: where no credential store answers, nothing is remembered.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(int timeout_ms = 3000)
        : m_timeout_ms(timeout_ms) {}
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& secret) override;

private:
    int m_timeout_ms;
};

} // namespace vt
