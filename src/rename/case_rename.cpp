/*
 * Maps the three case conversions onto rename_by_rule, each giving only the rule for one name:
 * capital case comes from name_rules, and lower and upper case come straight from QString.
 */
#include "rename/case_rename.h"

#include "rename/name_rules.h"
#include "rename/rename_walk.h"

namespace vt {

Outcome to_capital_case(const Job& job, Context& context) {
    return rename_by_rule(job, context, &capital_case_name);
}

Outcome to_lower_case(const Job& job, Context& context) {
    return rename_by_rule(job, context, [](const QString& name) { return name.toLower(); });
}

Outcome to_upper_case(const Job& job, Context& context) {
    return rename_by_rule(job, context, [](const QString& name) { return name.toUpper(); });
}

} // namespace vt
