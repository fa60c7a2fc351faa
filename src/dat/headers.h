#pragma once

#include "common/cancel.h"
#include "common/result.h"
#include "dat/hashing.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Copier and emulator headers: the bytes some dumps carry in front of the ROM itself (an iNES
// header, a Lynx or 7800 emulator header, a SNES copier's 512 bytes). Some DATs describe ROMs
// without them, while most files on a disk carry them, so the data after a header a detector
// recognises is hashed too, in the same read as the whole data, and either form may match.

namespace vt {

struct Dat;

// One test of a rule: the bytes at `offset` are `value` (with `result` false: are not).
struct HeaderTest {
    std::int64_t offset = 0;
    QByteArray value;
    bool result = true;
};

// The ROM lies from `start` to `end` (-1: to the end of the data) when every test holds, and,
// where `size_modulo` is set, when the data's size leaves `size_remainder` divided by it.
struct HeaderRule {
    std::int64_t start = 0;
    std::int64_t end = -1;
    std::int64_t size_modulo = 0, size_remainder = 0;
    std::vector<HeaderTest> tests;
};

struct HeaderDetector {
    QString name;
    std::vector<HeaderRule> rules;
};

// Where the ROM lies in data a detector recognised: from `start` to `end` (-1: the end).
struct HeaderSpan {
    std::int64_t start = 0;
    std::int64_t end = -1;
};

// The detectors a run applies: the built-in ones always, and those of skipper files its DATs
// name. The first rule that applies wins, the built-in ones before any skipper file's: a file
// the built-in rules recognise is read the same way for every DAT of the run, whatever skipper
// another DAT names; a skipper file adds what they do not recognise.
class HeaderDetectors {
public:
    HeaderDetectors(); // the built-in ones
    void add(HeaderDetector detector);

    // How many of the data's first bytes a detection looks at.
    std::int64_t probe() const { return m_probe; }
    // Where the ROM lies in data of `size` bytes (-1: not known yet) beginning with `head`
    // (probe() bytes, or all of the data when it is shorter); nothing when no rule applies.
    std::optional<HeaderSpan> detect(const QByteArray& head, std::int64_t size) const;
    // The sizes of the ROM data of `size` bytes may hold after a header, by every rule whose
    // size alone allows it (its tests untold).
    std::vector<std::int64_t> rom_sizes_within(std::int64_t size) const;
    // Tells apart the sets of detectors: what the hash cache kept of data looked at by another
    // set is looked at again.
    std::uint32_t fingerprint() const { return m_fingerprint; }
    const std::vector<HeaderDetector>& detectors() const { return m_detectors; }

private:
    std::vector<HeaderDetector> m_detectors; // the built-in ones, then the skipper files'
    std::int64_t m_probe = 0;
    std::uint32_t m_fingerprint = 0;
};

// Which headers a rebuild leaves out besides those its DATs leave out: every one (`all`), or
// those of the files and entries whose names end in one of `extensions` (".smc", any case).
// A DAT that names a header skipper wants its files as found (emulators need the header); one
// that does not describes only the data after it.
struct HeaderRemoval {
    bool all = false;
    QStringList extensions;
    bool any() const { return all || !extensions.isEmpty(); }
    bool applies(const QString& name) const {
        if (all) return true;
        for (const QString& e : extensions)
            if (name.endsWith(e, Qt::CaseInsensitive)) return true;
        return false;
    }
    bool operator==(const HeaderRemoval&) const = default;
};

// The built-in detector a skipper file's name stands for (No-Intro's NES, FDS, Lynx and 7800
// skippers), or nothing for a name of another.
std::optional<HeaderDetector> builtin_detector(const QString& skipper_name);

// Reads a skipper file (the XML detector format): `<detector>` with `<rule start_offset=…
// end_offset=… operation="none">` rules of `<data offset=… value=… result=…>` tests, offsets
// and values in hex. What cannot be honoured (another operation, another kind of test) is
// refused with its name, and so is a file beyond sane bounds.
Result read_header_skipper(const QString& path, HeaderDetector* out);

// The detectors for these DATs: the built-in ones, and the skipper files the DATs name, looked
// for beside each DAT and in a `headers` folder beside it. A skipper that cannot be found or
// read is said in `warnings`; the others still apply.
HeaderDetectors header_detectors(const std::vector<Dat>& dats, QStringList* warnings);

// What one read of some data gives: the whole data's hashes, and where a detector recognised
// a header, the hashes of the ROM after it (`header` its length; 0 when none was recognised).
struct DataForms {
    Hashes whole;
    std::int64_t header = 0;
    Hashes bare;
};

// Hashes data as it streams by in both forms at once: the whole, and the ROM after a header
// once the first probe() bytes tell one. `expected_size` is the size the data is said to have
// (-1: unknown); data that turns out another size has no headerless form, since a detector
// that looked at its size may have been wrong. `bare_md5` says, for the headerless size,
// whether its MD5 is wanted besides the whole data's.
class FormHasher {
public:
    FormHasher(const HeaderDetectors& detectors, std::int64_t expected_size, bool sha1, bool md5,
               const std::function<bool(std::int64_t)>& bare_md5 = {});
    FormHasher(const FormHasher&) = delete;
    FormHasher& operator=(const FormHasher&) = delete;

    void update(const void* data, std::size_t size);
    DataForms finish();
    Result status() const;

private:
    void decide(std::int64_t size);
    void feed(const char* data, std::size_t size);

    const HeaderDetectors& m_detectors;
    std::function<bool(std::int64_t)> m_bare_md5;
    std::int64_t m_expected;
    bool m_sha1, m_md5;
    Hasher m_whole;
    std::optional<Hasher> m_bare;
    std::optional<HeaderSpan> m_span;
    QByteArray m_head;
    std::int64_t m_at = 0; // bytes seen so far
    bool m_decided = false, m_decided_early = false;
};

// hash_file in both forms: a file read once for its whole hashes and its headerless ones.
Result hash_file_forms(const QString& path, const HeaderDetectors& detectors, bool sha1, bool md5,
                       const std::function<bool(std::int64_t)>& bare_md5, DataForms* out,
                       const CancelToken& cancel = {});

} // namespace vt
