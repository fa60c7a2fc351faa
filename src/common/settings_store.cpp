/*
 * Implements the settings store twice: over QSettings in INI format, with each section and key
 * joined into one "section/key" path, and over an in-memory map keyed by the (section, key) pair.
 * Both hand back the caller's default for a missing key; only the memory store can tell an absent
 * key from a stored one, through value().
 */
#include "common/settings_store.h"

#include "common/options.h"

#include <QSettings>

namespace vt {

namespace {
// QSettings reads the part before '/' as the INI group, so section "form" lands under [form].
QString path_of(const QString& section, const QString& key) {
    return section + u'/' + key;
}
} // namespace

// Organisation and application are both kAppName, so QSettings picks the per-user INI file named
// after the application.
IniSettingsStore::IniSettingsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QString::fromLatin1(kAppName),
                                             QString::fromLatin1(kAppName))) {}

IniSettingsStore::IniSettingsStore(const QString& file)
    : m_settings(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

IniSettingsStore::~IniSettingsStore() = default;

QString IniSettingsStore::get(const QString& section, const QString& key,
                              const QString& default_value) {
    const QVariant v = m_settings->value(path_of(section, key));
    // An invalid variant means the key is absent; a stored empty text is valid and comes back as
    // "".
    if (!v.isValid()) return default_value;
    // A hand-edited value with unquoted commas reads back as a list; it is still one text.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(u',');
    return v.toString();
}

void IniSettingsStore::put(const QString& section, const QString& key, const QString& text) {
    // The change reaches the file at flush() at the latest, or when the store is destroyed.
    m_settings->setValue(path_of(section, key), text);
}

void IniSettingsStore::flush() {
    m_settings->sync();
}

QString IniSettingsStore::file_name() const {
    return m_settings->fileName();
}

QString MemorySettingsStore::get(const QString& section, const QString& key,
                                 const QString& default_value) {
    const auto it = m_values.find({section, key});
    return it == m_values.end() ? default_value : it->second;
}

void MemorySettingsStore::put(const QString& section, const QString& key, const QString& text) {
    // A repeated put overwrites; nothing removes a pair, so size() counts every distinct pair ever
    // written.
    m_values[{section, key}] = text;
}

std::optional<QString> MemorySettingsStore::value(const QString& section,
                                                  const QString& key) const {
    // Unlike get, an absent key gives nullopt, so a stored "" can be told from no write at all.
    const auto it = m_values.find({section, key});
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

} // namespace vt
