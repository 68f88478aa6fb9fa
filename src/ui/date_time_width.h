#pragma once

class QDateTimeEdit;

namespace tessavo::ui {

// Keeps a date-time picker at least as wide as its text needs in the picker's own font and
// style, with the style's button beside it (the spin buttons, or the drop-down arrow of a
// calendar popup), now and after any later change of font or style: whatever font a
// platform substitutes, the minutes are never cut off ("2026-12-14 08:0").
void keepDateTimeEditWide(QDateTimeEdit* edit);

// The minimum width keepDateTimeEditWide gives the picker: its longest text (the format
// filled with the font's widest digit), a space and the cursor, in the style's frame.
int dateTimeEditMinimumWidth(const QDateTimeEdit& edit);

}  // namespace tessavo::ui
