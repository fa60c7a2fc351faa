#pragma once

#include "common/operation.h"

namespace vt {

// "Insert Spaces": a blank before each capital letter and hyphen of the selected files' base
// names (GAME.NES becomes G A M E.NES, as intended).
Outcome insert_spaces(const Job& job, Context& context);
// "Remove Spaces": every blank of the selected files' names goes, the extension's included.
Outcome remove_spaces(const Job& job, Context& context);

inline const Operation kInsertSpaces{
    .name = "insert-spaces", .run = &insert_spaces, .end_steps = false};
inline const Operation kRemoveSpaces{
    .name = "remove-spaces", .run = &remove_spaces, .end_steps = false};

} // namespace vt
