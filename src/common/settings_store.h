#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>

class QSettings;

namespace vt {

// The per-user settings store: text values addressed by section and key (the application is
// always "vantrel"). Nothing is ever deleted from it.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or `default_value` when the key is absent.
    virtual QString get(const QString& section, const QString& key,
                        const QString& default_value) = 0;
    virtual void put(const QString& section, const QString& key, const QString& text) = 0;
    virtual void flush() {}
};

// The store on disk: an INI file in the user's configuration folder (or at `file`).
class IniSettingsStore : public SettingsStore {
public:
    IniSettingsStore(); // ~/.config/vantrel/vantrel.ini
    explicit IniSettingsStore(const QString& file);
    ~IniSettingsStore() override;
    QString get(const QString& section, const QString& key, const QString& default_value) override;
    void put(const QString& section, const QString& key, const QString& text) override;
    void flush() override;
    QString file_name() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

// A store in memory, for tests and for a headless front.
class MemorySettingsStore : public SettingsStore {
public:
    QString get(const QString& section, const QString& key, const QString& default_value) override;
    void put(const QString& section, const QString& key, const QString& text) override;
    std::optional<QString> value(const QString& section, const QString& key) const;
    std::size_t size() const { return m_values.size(); }

private:
    std::map<std::pair<QString, QString>, QString> m_values;
};

// Where secrets (the remembered uncompress password) are kept: the desktop's credential store.
// When none is available nothing is remembered.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual bool write(const QString& key, const QString& secret) = 0;
};

// No credential store: reads nothing, remembers nothing.
class NoSecretStore : public SecretStore {
public:
    std::optional<QString> read(const QString&) override { return std::nullopt; }
    bool write(const QString&, const QString&) override { return false; }
};

} // namespace vt
