// The text screen on standard error. See screen.h.
//
// The cursor record follows the way a VT100 terminal moves: writing into the
// last column leaves the cursor standing past it, and the next character
// wraps to column 1 of the next row first. So a full 80-column line followed
// by CR LF takes one row, on the record and on a terminal alike.
#include "services/screen.h"

#include <string>

#include "services/failure.h"
#include "services/host.h"
#include "services/numbers.h"

namespace kelvane {

namespace {

constexpr int screen_rows = 25;
constexpr int screen_columns = 80;

int row = 1;
int column = 1;  // screen_columns + 1 while the cursor stands past the last column

void next_row() {
    if (row < screen_rows)
        ++row;  // at the bottom the screen scrolls
}

void follow(std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\r':
                column = 1;
                break;
            case '\n':
                next_row();
                break;
            case '\a':
                break;
            default:
                if (column > screen_columns) {
                    column = 1;
                    next_row();
                }
                ++column;
                break;
        }
    }
}

}  // namespace

void clear_screen() {
    if (host_screen_is_terminal())
        host_write_screen("\x1b[H\x1b[2J");
    row = 1;
    column = 1;
}

void move_cursor(int new_row, int new_column) {
    if (new_row < 0 || new_row > screen_rows || new_column < 0 || new_column > screen_columns)
        raise_error(ErrorNumber::illegal_function_call, "move_cursor");
    if (new_row != 0)
        row = new_row;
    column = new_column != 0 ? new_column : cursor_column();
    if (host_screen_is_terminal()) {
        std::string sequence = "\x1b[";
        sequence += std::to_string(row);
        sequence += ';';
        sequence += std::to_string(column);
        sequence += 'H';
        host_write_screen(sequence);
    }
}

int cursor_row() {
    return row;
}

int cursor_column() {
    return column > screen_columns ? 1 : column;
}

void screen_write_text(std::string_view text) {
    host_write_screen(text);
    follow(text);
}

void screen_write_line(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    screen_write_text(line);
}

void screen_write_number(int whole) {
    screen_write_text(number_text(whole) + " ");
}

void beep() {
    host_write_screen("\a");
}

void reset_screen() {
    row = 1;
    column = 1;
}

}  // namespace kelvane
