// What a finished Auto-Align run changes: the loop's side of a measurement the mixing view started.
// Main thread only.
#pragma once

struct ViewState;

// Once per main-loop turn, also while the window is hidden: hands a finished Auto-Align recording
// to its analysis and applies the result (the delays kept in the selection and saved, and the
// line saying how it went).
void handleAutoAlignResult(ViewState& view);
