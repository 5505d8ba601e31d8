/*
 * Checks the cursor position that the screen functions keep and the exact bytes they send to
 * standard error. The position outlives a single call, so the fixture resets it before each test
 * and then captures standard error. A test that checks the output calls written() last, because
 * that ends the capture; TearDown ends it for the tests that look only at the cursor.
 */
#include "services/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "services/failure.h"

namespace kelvane {
namespace {

// Standard error stands for the screen; in the tests it is not a terminal,
// so only the text itself may reach it.
class ScreenTest : public testing::Test {
  protected:
    // The reset comes before the capture, so anything it might write stays out of the text a test
    // compares.
    void SetUp() override {
        reset_screen();
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        if (capturing)
            written();
    }
    // All that reached the screen; ends the capture.
    std::string written() {
        capturing = false;
        return testing::internal::GetCapturedStderr();
    }
    // True while a capture is open. It keeps TearDown from fetching a capture that written() has
    // already ended.
    bool capturing = true;
};

TEST_F(ScreenTest, StartsAtHomeAndTextMovesTheColumn) {
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_column(), 1);
    screen_write_text("ABC");
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_column(), 4);
    screen_write_line("DE");
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(written(), "ABCDE\r\n");
}

TEST_F(ScreenTest, AFullLineWrapsOnlyWhenMoreTextFollows) {
    screen_write_text(std::string(79, 'x'));
    EXPECT_EQ(cursor_column(), 80);
    screen_write_text("y");
    // Past the last column: the column reads 1, the row is not yet left.
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_column(), 1);
    screen_write_text("z");
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 2);
}

TEST_F(ScreenTest, AFullLineWithItsLineEndTakesOneRow) {
    screen_write_line(std::string(80, 'x'));
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 1);
    screen_write_text(std::string(200, 'y'));  // wraps twice, 40 columns into row 4
    EXPECT_EQ(cursor_row(), 4);
    EXPECT_EQ(cursor_column(), 41);
}

TEST_F(ScreenTest, RowsStopAtTheBottom) {
    for (int i = 0; i < 30; ++i)
        screen_write_line("line");
    EXPECT_EQ(cursor_row(), 25);
    // From column 1 of row 25, 80 characters fill the row and the 81st wraps to column 1, leaving
    // the column at 2 while the row stays 25.
    screen_write_text(std::string(81, 'x'));
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_column(), 2);
}

TEST_F(ScreenTest, CursorControlWritesNothingWhenNotATerminal) {
    screen_write_text("AB");
    move_cursor(10, 20);
    EXPECT_EQ(cursor_row(), 10);
    EXPECT_EQ(cursor_column(), 20);
    move_cursor(0, 5);  // 0 keeps the row
    EXPECT_EQ(cursor_row(), 10);
    EXPECT_EQ(cursor_column(), 5);
    move_cursor(25, 0);  // ... and the column
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_column(), 5);
    clear_screen();
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_column(), 1);
    screen_write_text("C");
    EXPECT_EQ(written(), "ABC");
}

TEST_F(ScreenTest, MoveOutsideTheScreenRaisesIllegalFunctionCall) {
    const int places[][2] = {{26, 1}, {1, 81}, {-1, 1}, {1, -1}};
    // A start away from home makes a partly applied move visible: each bad place below must leave
    // both row and column as they were.
    move_cursor(3, 4);
    for (const auto& place : places) {
        try {
            move_cursor(place[0], place[1]);
            ADD_FAILURE() << place[0] << "," << place[1] << " gave no error";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number, 5);
        }
        EXPECT_EQ(cursor_row(), 3);
        EXPECT_EQ(cursor_column(), 4);
    }
    move_cursor(25, 80);
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_column(), 80);
}

TEST_F(ScreenTest, NumbersTakeATrailingBlankAndTheBellTakesNoColumn) {
    screen_write_number(53);
    screen_write_number(-7);
    beep();
    // " 53 " takes four columns and "-7 " three, so the cursor goes from 1 to 8; the bell adds a
    // byte to the output only.
    EXPECT_EQ(cursor_column(), 8);
    EXPECT_EQ(written(), " 53 -7 \a");
}

}  // namespace
}  // namespace kelvane
