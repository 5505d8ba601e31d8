/*
 * Checks how the lines of KELVANE.CFG become the six settings in the shared config object. Each
 * test writes the file through read(), which also runs read_configuration(), and then looks at
 * config. The settings are told apart by their order alone, so a line too many or too few shifts
 * the ones after it.
 */
#include "state/configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/scratch_directory.h"

namespace kelvane {
namespace {

// Reads a KELVANE.CFG of the given bytes in a fresh current directory.
class ReadConfiguration : public ScratchDirectory {
  protected:
    // Can be called repeatedly in one test. The directory cache is forgotten after the file is
    // written, so the lookup does not rest on what was cached before.
    void read(const std::string& bytes) {
        put("KELVANE.CFG", bytes);
        reset_directory_cache();
        read_configuration();
    }
};

TEST_F(ReadConfiguration, TakesSixTreatedSettings) {
    read(
        "Springfield Packet Club\r\n  c:\\mods\\  \r\nc:\\kel\\\r\n40\r\n mod next \r\n  73 de "
        "n0call  \r\nignored\r\n");
    // Settings lose their outer blanks and the texts become upper case, except footer_line, which
    // keeps its case. The seventh line is not used.
    EXPECT_EQ(config.site_name, "SPRINGFIELD PACKET CLUB");
    EXPECT_EQ(config.database_dir, "C:\\MODS\\");
    EXPECT_EQ(config.support_dir, "C:\\KEL\\");
    EXPECT_EQ(config.max_files, 40.0f);
    EXPECT_EQ(config.next_command, "MOD NEXT");
    EXPECT_EQ(config.footer_line, "73 de n0call");
}

TEST_F(ReadConfiguration, SkipsEmptyLinesBeforeTheFirstFourSettingsOnly) {
    read("\r\n\r\nSITE\r\n\r\nDB\\\r\n\r\n\r\nSUP\\\r\n\r\n20\r\n\r\nMOD N\r\nfooter\r\n");
    EXPECT_EQ(config.site_name, "SITE");
    EXPECT_EQ(config.database_dir, "DB\\");
    EXPECT_EQ(config.support_dir, "SUP\\");
    EXPECT_EQ(config.max_files, 20.0f);
    // The empty line after the fourth setting is next_command itself, and the
    // text meant for it becomes footer_line, in its own case.
    EXPECT_EQ(config.next_command, "");
    EXPECT_EQ(config.footer_line, "MOD N");
}

TEST_F(ReadConfiguration, BlankLinesAreSettingsThatTrimToNothing) {
    // A line of blanks is not empty, so it is not skipped: it fills database_dir, and "SUP\" still
    // lands in support_dir.
    read("SITE\r\n   \r\nSUP\\\r\n12\r\n   \r\n \t \r\n");
    EXPECT_EQ(config.database_dir, "");
    EXPECT_EQ(config.next_command, "");
    EXPECT_EQ(config.footer_line, "\t");  // tabs are not trimmed
}

TEST_F(ReadConfiguration, MaxFilesIsANumberNeverBelowTwelve) {
    struct {
        const char* line;
        float max_files;
    } cases[] = {{"5", 12},  {"12", 12},       {"40", 40},      {"ABC", 12},
                 {"-3", 12}, {"20 FILES", 20}, {"12.5", 12.5f}, {"&H20", 32}};
    // "ABC" reads as 0 and is raised to 12, "&H20" is 2 * 16 = 32, and 12.5 keeps its fraction.
    for (const auto& c : cases) {
        read(std::string("S\r\nD\r\nU\r\n") + c.line + "\r\n\r\n\r\n");
        EXPECT_EQ(config.max_files, c.max_files) << c.line;
    }
}

TEST_F(ReadConfiguration, FileEndingEarlyFailsReadingPastItsEnd) {
    // The first text lacks the last two settings, the second runs out while empty lines are being
    // skipped, and the third lacks only footer_line.
    for (const char* bytes :
         {"S\r\nD\r\nU\r\n40\r\n", "\r\n\r\n\r\n", "S\r\nD\r\nU\r\n40\r\nX\r\n"}) {
        try {
            read(bytes);
            ADD_FAILURE() << "no failure for " << bytes;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number, 62);
            close_all_files();  // a run would end here and close them
        }
    }
}

}  // namespace
}  // namespace kelvane
