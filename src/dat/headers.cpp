/*
 * Recognises a header in front of ROM data and hashes the whole data and its headerless form in
 * one pass. The built-in detectors, plus skipper files named by DATs (looked for beside the DAT,
 * then in a headers folder beside it), make up a HeaderDetectors, which keeps the farthest byte
 * any test reads (the probe) and a fingerprint of every rule, both worked out again on each add.
 * FormHasher holds the first probe bytes of a stream, decides on a header with detect() and the
 * expected size, then replays the held bytes into a second Hasher restricted to the header's span
 * and feeds it the rest. finish() decides for data shorter than the probe and keeps the headerless
 * form only when it matches the data that actually streamed by; hash_file_forms makes the
 * FormHasher once stream_file has reported the opened size.
 */
#include "dat/headers.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"
#include "dat/dat_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

namespace vt {

namespace {

// Bounds on a skipper file, which comes from wherever a DAT came from: real ones are a few
// hundred bytes with a rule or two of a test or two, near the data's start.
constexpr std::int64_t kMostSkipperBytes = std::int64_t(1) << 20;
// These three bounds are checked while parsing; a skipper past any of them is refused with
// kDataDamaged, never trimmed.
constexpr std::size_t kMostRules = 32;
constexpr std::size_t kMostTests = 32;
constexpr qsizetype kMostValueBytes = 1024;
// How far into the data a test may look: what a detection holds of each stream being read.
constexpr std::int64_t kMostProbe = std::int64_t(64) << 10;
// The largest offset hex_number accepts. With values of at most kMostValueBytes,
// offset-plus-length sums stay far inside int64_t.
constexpr std::int64_t kMostOffset = std::int64_t(1) << 40;

// A rule that drops the first `start` bytes when every one of `tests` holds; end and size
// conditions keep HeaderRule's defaults.
HeaderRule data_rule(std::int64_t start, std::vector<HeaderTest> tests) {
    HeaderRule rule;
    rule.start = start;
    rule.tests = std::move(tests);
    return rule;
}

// A test that holds when `value` is found at `offset` (result true).
HeaderTest bytes_at(std::int64_t offset, const QByteArray& value) {
    return {offset, value, true};
}

// Built fresh on each call. The SNES rule has no tests and goes by size alone: 1,049,088 bytes
// (1024 × 1024 + 512) leaves 512 over whole kilobytes, so its first 512 bytes are taken as the
// header.
std::vector<HeaderDetector> builtins() {
    HeaderRule snes;
    snes.start = 512;
    snes.size_modulo = 1024;
    snes.size_remainder = 512;
    return {
        {QStringLiteral("No-Intro_NES.xml"), {data_rule(16, {bytes_at(0, "NES")})}},
        {QStringLiteral("No-Intro_FDS.xml"), {data_rule(16, {bytes_at(0, "FDS")})}},
        {QStringLiteral("No-Intro_LNX.xml"), {data_rule(64, {bytes_at(0, "LYNX")})}},
        {QStringLiteral("No-Intro_A7800.xml"),
         {data_rule(128, {bytes_at(1, "ATARI7800"),
                          bytes_at(0x60, QByteArray("\0\0\0\0", 4) +
                                             QByteArray("ACTUAL CART DATA STARTS HERE"))})}},
        // A copier's header: what is left over above whole kilobytes.
        {QStringLiteral("SNES copier header"), {snes}},
    };
}

// Bytes beyond the held head count as not there, so a result-false test holds when the head is too
// short. Example: a 10-byte head and a 4-byte value at offset 8 gives there = false, failing a
// result-true test.
bool test_holds(const HeaderTest& test, const QByteArray& head) {
    const bool there = test.offset + test.value.size() <= head.size() &&
                       head.mid(qsizetype(test.offset), test.value.size()) == test.value;
    return there == test.result;
}

// Appends the value's 8 bytes in the machine's own byte order.
void add_number(QByteArray* out, std::int64_t value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A CRC over every field of every rule, detectors in order, with -1 closing each rule so that
// tests moved from one rule to the next change it. Names are left out, so renaming a detector
// keeps its fingerprint.
std::uint32_t fingerprint_of(const std::vector<HeaderDetector>& detectors) {
    QByteArray all;
    for (const HeaderDetector& d : detectors)
        for (const HeaderRule& r : d.rules) {
            add_number(&all, r.start);
            add_number(&all, r.end);
            add_number(&all, r.size_modulo);
            add_number(&all, r.size_remainder);
            for (const HeaderTest& t : r.tests) {
                add_number(&all, t.offset);
                add_number(&all, t.result);
                add_number(&all, t.value.size());
                all.append(t.value);
            }
            add_number(&all, -1);
        }
    const std::uint32_t crc = crc32_update(0, all.constData(), std::size_t(all.size()));
    return crc == 0 ? 1 : crc; // 0 is kept for data no detector looked at
}

// The farthest byte any test reads. With the built-ins it is 128: the A7800 test at 0x60 (96)
// holds 4 + 28 bytes. Rules without tests add nothing.
std::int64_t probe_of(const std::vector<HeaderDetector>& detectors) {
    std::int64_t probe = 0;
    for (const HeaderDetector& d : detectors)
        for (const HeaderRule& r : d.rules)
            for (const HeaderTest& t : r.tests)
                probe = std::max<std::int64_t>(probe, t.offset + t.value.size());
    return probe;
}

// A number of the skipper format: hex digits, nothing else.
bool hex_number(QStringView text, std::int64_t* out) {
    // Sixteen hex digits fill 64 bits. Non-ASCII characters are mapped to 0, which is no hex
    // digit, so signs, spaces and a "0x" prefix are all refused by the loop.
    if (text.isEmpty() || text.size() > 16) return false;
    for (const QChar c : text)
        if (!std::isxdigit(c.unicode() < 128 ? c.unicode() : 0)) return false;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 16);
    if (!ok || value > qulonglong(kMostOffset)) return false;
    *out = std::int64_t(value);
    return true;
}

// Every fault of a skipper's content is kDataDamaged, never kFileNotFound, which header_detectors
// takes to mean "look in the headers folder".
Result refused(const QString& what) {
    return Result::failure(kDataDamaged, what);
}

// An absent start_offset leaves rule->start as it was; an empty or "EOF" end_offset leaves
// rule->end untouched, which detect() reads as "to the end" when negative.
Result read_rule(QXmlStreamReader& xml, HeaderRule* rule) {
    const QXmlStreamAttributes a = xml.attributes();
    const QStringView operation = a.value(QLatin1String("operation"));
    if (!operation.isEmpty() && operation != u"none")
        return refused(QStringLiteral("its rule's operation \"%1\" is not supported (only "
                                      "\"none\", which removes the header)")
                           .arg(operation.toString()));
    if (a.hasAttribute(QLatin1String("start_offset")) && !hex_number(a.value(QLatin1String("start_offset")), &rule->start))
        return refused(QStringLiteral("start_offset \"%1\" is no hex offset")
                           .arg(a.value(QLatin1String("start_offset")).toString()));
    const QStringView end = a.value(QLatin1String("end_offset"));
    if (!end.isEmpty() && end.compare(u"EOF", Qt::CaseInsensitive) != 0 &&
        !hex_number(end, &rule->end))
        return refused(QStringLiteral("end_offset \"%1\" is no hex offset").arg(end.toString()));
    // Reads each child of <rule> until its end tag; anything but <data> is refused rather than
    // ignored, since an unknown test would change what matches.
    while (xml.readNextStartElement()) {
        if (xml.name() != u"data")
            return refused(QStringLiteral("its test <%1> is not supported (only <data>)")
                               .arg(xml.name().toString()));
        if (rule->tests.size() >= kMostTests)
            return refused(QStringLiteral("a rule has more than %1 tests").arg(kMostTests));
        const QXmlStreamAttributes t = xml.attributes();
        HeaderTest test;
        // Without an offset attribute the test keeps HeaderTest's default offset.
        if (t.hasAttribute(QLatin1String("offset")) && !hex_number(t.value(QLatin1String("offset")), &test.offset))
            return refused(QStringLiteral("offset \"%1\" is no hex offset")
                               .arg(t.value(QLatin1String("offset")).toString()));
        const QString value = t.value(QLatin1String("value")).toString();
        test.value = QByteArray::fromHex(value.toLatin1());
        // An empty value is refused because an empty test would hold at any offset within the
        // head; an odd length, or more than kMostValueBytes bytes, is refused too.
        if (value.isEmpty() || value.size() % 2 != 0 || test.value.size() * 2 != value.size() ||
            test.value.size() > kMostValueBytes)
            return refused(QStringLiteral("value \"%1\" is no hex bytes (1 to %2 of them)")
                               .arg(value.left(40), QString::number(kMostValueBytes)));
        // Keeps probe_of at or below kMostProbe, so a FormHasher never holds more than 64 KiB of a
        // stream.
        if (test.offset + test.value.size() > kMostProbe)
            return refused(QStringLiteral("a test looks further than %1 bytes into the data")
                               .arg(kMostProbe));
        // An absent result keeps HeaderTest's default.
        const QStringView result = t.value(QLatin1String("result"));
        if (result == u"false")
            test.result = false;
        else if (!result.isEmpty() && result != u"true")
            return refused(
                QStringLiteral("result \"%1\" is neither true nor false").arg(result.toString()));
        rule->tests.push_back(std::move(test));
        // Skips the rest of <data> so the next readNextStartElement finds its next sibling.
        xml.skipCurrentElement();
    }
    return {};
}

// The root must be <detector>; children other than name and rule are skipped, and the first fault
// ends the parse.
Result parse_skipper(const QByteArray& bytes, HeaderDetector* out) {
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"detector")
        return refused(QStringLiteral("not a header skipper (no <detector> element)"));
    HeaderDetector detector;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"name") {
            detector.name = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (xml.name() == u"rule") {
            if (detector.rules.size() >= kMostRules)
                return refused(QStringLiteral("more than %1 rules").arg(kMostRules));
            HeaderRule rule;
            if (Result r = read_rule(xml, &rule); !r.ok()) return r;
            detector.rules.push_back(std::move(rule));
        } else {
            xml.skipCurrentElement(); // author, version, …
        }
    }
    // A truncated or malformed file ends the loop early; the error is checked here so that half a
    // skipper is never kept.
    if (xml.hasError())
        return refused(QStringLiteral("line %1: %2")
                           .arg(xml.lineNumber())
                           .arg(xml.errorString()));
    if (detector.rules.empty()) return refused(QStringLiteral("it has no rule"));
    *out = std::move(detector);
    return {};
}

} // namespace

// Built-ins come first, so they are tried before any added detector.
HeaderDetectors::HeaderDetectors()
    : m_detectors(builtins()) {
    m_probe = probe_of(m_detectors);
    m_fingerprint = fingerprint_of(m_detectors);
}

// Probe and fingerprint are worked out again on each add, keeping both true for the whole list.
void HeaderDetectors::add(HeaderDetector detector) {
    m_detectors.push_back(std::move(detector));
    m_probe = probe_of(m_detectors);
    m_fingerprint = fingerprint_of(m_detectors);
}

// `size` < 0 means unknown. Rules are tried in order and the first whose conditions and tests all
// hold wins.
std::optional<HeaderSpan> HeaderDetectors::detect(const QByteArray& head,
                                                  std::int64_t size) const {
    for (const HeaderDetector& d : m_detectors)
        for (const HeaderRule& r : d.rules) {
            // A rule that removes nothing before the ROM recognises no header.
            if (r.start <= 0 || (r.end >= 0 && r.end <= r.start)) continue;
            // A rule that goes by size cannot match when the size is unknown.
            if (r.size_modulo > 0 && (size < 0 || size % r.size_modulo != r.size_remainder))
                continue;
            // The span must lie within a known size; with the size unknown, FormHasher::finish
            // checks it against what streamed.
            if (size >= 0 && ((r.end < 0 ? size : r.end) > size || r.start >= size)) continue;
            if (!std::all_of(r.tests.begin(), r.tests.end(),
                             [&](const HeaderTest& t) { return test_holds(t, head); }))
                continue;
            return HeaderSpan{r.start, r.end};
        }
    return std::nullopt;
}

// The sizes a headerless ROM could have in a file of `size` bytes, going by offsets and size rules
// only, since no data is looked at. Example: 40,976 bytes gives 40,960 (NES and FDS, kept once),
// 40,912 and 40,848; the SNES rule is skipped because 40,976 % 1024 is 16.
std::vector<std::int64_t> HeaderDetectors::rom_sizes_within(std::int64_t size) const {
    std::vector<std::int64_t> out;
    if (size <= 0) return out;
    for (const HeaderDetector& d : m_detectors)
        for (const HeaderRule& r : d.rules) {
            if (r.start <= 0 || r.start >= size) continue;
            if (r.size_modulo > 0 && size % r.size_modulo != r.size_remainder) continue;
            if (r.end >= 0 && (r.end > size || r.end <= r.start)) continue;
            const std::int64_t rom = (r.end < 0 ? size : r.end) - r.start;
            if (std::find(out.begin(), out.end(), rom) == out.end()) out.push_back(rom);
        }
    return out;
}

// Compares names ignoring case and builds the list anew each call.
std::optional<HeaderDetector> builtin_detector(const QString& skipper_name) {
    for (HeaderDetector& d : builtins())
        if (d.name.compare(skipper_name, Qt::CaseInsensitive) == 0) return std::move(d);
    return std::nullopt;
}

// Refused from the stamp first, so an oversized file is never read.
Result read_header_skipper(const QString& path, HeaderDetector* out) {
    Result why;
    FileStamp stamp;
    const UniqueFd fd = open_regular(path, &why, &stamp);
    if (!fd.valid()) return why.about(path);
    if (stamp.size > kMostSkipperBytes)
        return refused(QStringLiteral("larger than %1 bytes").arg(kMostSkipperBytes)).about(path);
    // Read a byte past the bound: a file that grew since it was looked at is refused too.
    QByteArray bytes(qsizetype(kMostSkipperBytes + 1), Qt::Uninitialized);
    const std::int64_t n = read_full(fd.get(), bytes.data(), std::size_t(bytes.size()));
    if (n < 0) return system_failure(errno).about(path);
    if (n > kMostSkipperBytes)
        return refused(QStringLiteral("larger than %1 bytes").arg(kMostSkipperBytes)).about(path);
    bytes.truncate(qsizetype(n));
    HeaderDetector detector;
    if (Result r = parse_skipper(bytes, &detector); !r.ok()) return r.about(path);
    // A skipper without a <name> is named by its file.
    if (detector.name.isEmpty()) detector.name = file_part(path);
    *out = std::move(detector);
    return {};
}

// Nothing here stops the audit: each skipper that cannot be used adds a warning and is passed
// over, and one a built-in already provides is not read.
HeaderDetectors header_detectors(const std::vector<Dat>& dats, QStringList* warnings) {
    HeaderDetectors out;
    QSet<QString> done; // one skipper file named by several DATs is read once
    for (const Dat& dat : dats) {
        const QString name = dat.header_skipper.trimmed();
        if (name.isEmpty() || builtin_detector(name)) continue;
        const QString folder = QFileInfo(dat.path).absolutePath();
        const QString beside = folder + u'/' + name;
        if (done.contains(beside)) continue;
        done.insert(beside);
        const auto warn = [&](const QString& why) {
            if (warnings)
                *warnings << QStringLiteral("%1: its header skipper %2 is not applied (%3); the "
                                            "built-in header detectors are")
                                 .arg(dat.name, name, why);
        };
        // A name, never a path: a DAT does not send the audit reading elsewhere.
        if (name.contains(u'/') || name.contains(u'\\') || name == u"." || name == u"..") {
            warn(QStringLiteral("a skipper is named by its file name alone"));
            continue;
        }
        HeaderDetector detector;
        Result r = read_header_skipper(beside, &detector);
        // Only a file that is not there sends the search to the headers folder; any other failure
        // is warned about as it is.
        if (r.code == kFileNotFound)
            r = read_header_skipper(folder + QStringLiteral("/headers/") + name, &detector);
        if (r.code == kFileNotFound) {
            warn(QStringLiteral("it is neither beside the DAT nor in a headers folder beside it"));
            continue;
        }
        if (!r.ok()) {
            warn(r.why);
            continue;
        }
        out.add(std::move(detector));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

FormHasher::FormHasher(const HeaderDetectors& detectors, std::int64_t expected_size, bool sha1,
                       bool md5, const std::function<bool(std::int64_t)>& bare_md5)
    : m_detectors(detectors)
    , m_bare_md5(bare_md5)
    , m_expected(expected_size)
    , m_sha1(sha1)
    , m_md5(md5)
    , m_whole(sha1, md5) {}

// `size` is m_expected (maybe -1) when the probe filled, or the bytes seen when finish() decides.
// The bare hasher also takes MD5 when bare_md5 says a ROM of that size needs it.
void FormHasher::decide(std::int64_t size) {
    m_decided = true;
    m_span = m_detectors.detect(m_head, size);
    if (m_span) {
        const std::int64_t rom_size =
            size < 0 ? -1 : (m_span->end < 0 ? size : m_span->end) - m_span->start;
        m_bare.emplace(m_sha1, m_md5 || (m_bare_md5 && rom_size >= 0 && m_bare_md5(rom_size)));
        // What was held to look at goes to the headerless form as if it had streamed by now.
        const std::int64_t at = m_at;
        // The held bytes came from position 0, so m_at is set to 0 for feed's mapping, then
        // restored.
        m_at = 0;
        feed(m_head.constData(), std::size_t(m_head.size()));
        m_at = at;
    }
    m_head = QByteArray();
}

// Maps the stream positions [m_at, m_at + size) onto the span and hashes only the overlap.
// Example: span from 16 to the end and 128 bytes at m_at 0 give lo 16 and hi 128, so 112 bytes
// from data + 16.
void FormHasher::feed(const char* data, std::size_t size) {
    if (!m_bare) return;
    const std::int64_t from = m_at, to = m_at + std::int64_t(size);
    const std::int64_t end =
        m_span->end < 0 ? std::numeric_limits<std::int64_t>::max() : m_span->end;
    const std::int64_t lo = std::max(from, m_span->start), hi = std::min(to, end);
    if (lo < hi) m_bare->update(data + (lo - from), std::size_t(hi - lo));
}

// The whole form takes every byte. Until decided, bytes go into the head up to the probe; a probe
// of 0 decides on the first update. Bytes of the chunk past the head are fed after the decision.
void FormHasher::update(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    m_whole.update(bytes, size);
    if (!m_decided) {
        const std::size_t take =
            std::min(size, std::size_t(m_detectors.probe() - m_head.size()));
        m_head.append(bytes, qsizetype(take));
        m_at += std::int64_t(take);
        bytes += take;
        size -= take;
        if (m_head.size() < m_detectors.probe()) return;
        m_decided_early = true;
        decide(m_expected);
    }
    feed(bytes, size);
    m_at += std::int64_t(size);
}

// Without this, data shorter than the probe would never be looked at.
DataForms FormHasher::finish() {
    // Data shorter than the look needs is looked at whole, its size known.
    if (!m_decided) decide(m_at);
    DataForms out;
    out.whole = m_whole.finish();
    if (m_bare) {
        Hashes bare = m_bare->finish();
        const std::int64_t end = m_span->end < 0 ? m_at : m_span->end;
        // A detector that went by a size the data did not have, or a ROM that ends beyond the
        // data, gives no headerless form.
        const bool sound = (!m_decided_early || m_expected < 0 || m_at == m_expected) &&
                           end <= m_at && bare.size == end - m_span->start;
        if (sound && m_bare->status().ok()) {
            out.header = m_span->start;
            out.bare = std::move(bare);
        }
    }
    return out;
}

// Only the whole form's hasher counts; a failure of the bare one just drops the headerless form in
// finish().
Result FormHasher::status() const {
    return m_whole.status();
}

// stream_file writes the opened size before its first read, so the sink sees it when it makes the
// hasher. On any failure `out` is left alone.
Result hash_file_forms(const QString& path, const HeaderDetectors& detectors, bool sha1, bool md5,
                       const std::function<bool(std::int64_t)>& bare_md5, DataForms* out,
                       const CancelToken& cancel) {
    // The detection may go by the size, read as the file is opened: the hasher is made then.
    std::optional<FormHasher> hasher;
    std::int64_t size = -1;
    bool started = false;
    const Result r = stream_file(
        path,
        [&](const char* data, std::size_t n) {
            if (!started) {
                hasher.emplace(detectors, size, sha1, md5, bare_md5);
                started = true;
            }
            hasher->update(data, n);
        },
        cancel, &size);
    if (!r.ok()) return r;
    // An empty file never reaches the sink, so its hasher is made here with the size as opened.
    if (!hasher) hasher.emplace(detectors, size, sha1, md5, bare_md5); // an empty file
    DataForms forms = hasher->finish();
    if (Result s = hasher->status(); !s.ok()) return s;
    if (out) *out = std::move(forms);
    return {};
}

} // namespace vt
