/*
 * Binds Insert Spaces and Remove Spaces to rename_by_rule, using the matching name rules.
 */
#include "rename/spacing.h"

#include "rename/name_rules.h"
#include "rename/rename_walk.h"

namespace vt {

Outcome insert_spaces(const Job& job, Context& context) {
    return rename_by_rule(job, context, &inserted_spaces_name);
}

Outcome remove_spaces(const Job& job, Context& context) {
    return rename_by_rule(job, context, &removed_spaces_name);
}

} // namespace vt
