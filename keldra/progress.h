// progress.h - how far a pass has come, shown while it runs, and the dialog kept answering.
//
// At most every PROGRESS_INTERVAL_MS the pass shows what it has done of what it will do (the
// bytes of data decoded, or in the listing the members listed, of the totals the pass knows
// before it starts: plan.h), the percent and the member: in a dialog run as the status text,
// with the dialog's messages handled in between, so that its window answers (Cancel among
// them) while a pass runs; in a run without a dialog as one status line on a terminal,
// updated in place, when the run asked for one.
#pragma once

#include <cstdint>

#include "keldra/plan.h"

// How often the pass shows its progress and handles the dialog's messages.
constexpr uint32_t PROGRESS_INTERVAL_MS = 100;

// Begins the progress of a pass of kind over what totals says it will meet. In a run without
// a dialog, status_line says whether to show the status line (on a terminal only).
void begin_progress(int16_t kind, const PlanTotals& totals, bool status_line);
// The member the pass works on now, as it is shown.
void progress_member(const char* shown_name);
// Counts bytes of a member's data decoded, and shows the progress when it is due.
void progress_add(uint64_t bytes);
// Counts a member listed, and shows the progress when it is due.
void progress_listed();
// Ends the progress: the status line goes.
void end_progress();
