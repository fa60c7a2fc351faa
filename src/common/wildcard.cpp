/*
 * Case-insensitive wildcard matching that walks the pattern and the name together, keeping only
 * the last star as a point to fall back to.
 */
#include "common/wildcard.h"

namespace vt {

bool wildcard_match(const QString& pattern, const QString& name) {
    // Greedy match with one back-track point: linear in practice, never exponential.
    qsizetype p = 0, n = 0, star = -1, mark = 0;
    const auto same = [](QChar a, QChar b) {
        return a == b || a.toCaseFolded() == b.toCaseFolded();
    };
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' || (pattern[p] != u'*' && same(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            // A mismatch after a star lets the star swallow one more character, and matching
            // resumes just after the star. For example, "*b" on "ab" first fails at 'a', then
            // retries with n=1 and matches.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace vt
