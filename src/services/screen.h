// The text screen: 25 rows of 80 columns on standard error. The cursor is the
// program's own record: it starts at row 1, column 1, follows what is written
// (text moves the column on, wrapping after column 80; a line end goes to
// column 1 of the next row; the rows stop at 25). When standard error is a
// terminal, clear_screen and move_cursor send ANSI sequences; else nothing.
#pragma once

#include <string_view>

namespace kelvane {

void clear_screen();
// Row and column from 1; 0 keeps the current value (for the column, the one
// cursor_column reports). 5 outside the screen.
void move_cursor(int row, int column);
int cursor_row();
// 1 when the cursor stands past the last column: after a character is written
// into column 80 it stays on that row until the next character wraps it to
// column 1 of the next row, as on a terminal; a line end then takes one row.
int cursor_column();
void screen_write_text(std::string_view text);
// The text, then CR LF.
void screen_write_line(std::string_view text);
// number_text of the number followed by one blank.
void screen_write_number(int whole);
// The bell character (7).
void beep();

// Back to row 1, column 1. For tests.
void reset_screen();

}  // namespace kelvane
