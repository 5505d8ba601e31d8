// Whole runs of the binary with the fault hook: a full disk, unreadable and
// vanishing database files, a spool directory where nothing can be created,
// and failures before the configuration is read. Every run must end as the
// program defines it (trapped: screen report, error record, status 0; a
// failure while the record is written: screen report, status 0; untrapped:
// the report and status 255), leave no half-written more file, and write
// nothing beside the spool directory.
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

using rig::part1;

const std::string footer = "73 de N0CALL";

// The whole reply of a READ of part 1.
const std::vector<std::string> whole_part1 =
    part1 + std::vector<std::string>{rig::trail, banner, footer, "",
                                     "RIG100.2 may be obtained by entering MOD N at this time "};

class Faults : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        lay_rig_database();
    }

    // The run with the faults, checking what every faulty run must hold:
    // nothing new beside the spool directory, and no temporary file left in
    // it (the only names with a leading point are the more file's
    // temporaries).
    RunResult faulty(const std::string& command, const std::string& faults) {
        std::vector<std::string> beside = listing(parent);
        RunResult result = run_faulty("@U123 <N0CALL> *" + command, {"KELVANE_FAULT=" + faults});
        EXPECT_EQ(listing(parent), beside) << command << " with " << faults;
        for (const std::string& name : listing(dir)) {
            EXPECT_NE(name.front(), '.') << command << " with " << faults << " left " << name;
        }
        return result;
    }
};

// A part gone between the search and the opening (the sysop's kelvane-db
// renamed or removed it meanwhile) is not available, as it would have been a
// moment later; with ALL, the second part, after the first has gone into the
// reply. No failure, no error record.
TEST_F(Faults, APartGoneBetweenTheSearchAndTheOpeningIsNotAvailable) {
    const std::vector<std::string> closing = {rig::trail, banner, footer};
    struct {
        const char* command;
        const char* faults;
        std::vector<std::string> reply;
    } cases[] = {
        {"D RIG100.TXT", "open:1:ENOENT:RIG100.TXT",
         std::vector<std::string>{"RIG100.TXT is not available",
                                  "Did you request it properly ? Enter MOD ? for help"} +
             closing},
        {"A RIG100.TXT", "open:1:ENOENT:RIG100.2",
         part1 + std::vector<std::string>{"RIG100.2 is not available", ""} + closing},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.command) + " with " + c.faults;
        RunResult result = faulty(c.command, c.faults);
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(result.screen, "") << what;
        EXPECT_FALSE(result.has("ERROR.LOG")) << what;
        EXPECT_FALSE(result.has("U123.MOR")) << what;
        EXPECT_TRUE(reply_is(result, "U123.OUT", c.reply)) << what;
    }
}

// A failure while serving, with the error record written in full.
TEST_F(Faults, TrappedFailuresAreShownRecordedAndEndWithStatusZero) {
    struct {
        const char* command;
        const char* faults;
        int number;
        const char* message;
        const char* last_opened;
        std::vector<std::string> reply;  // what the reply file keeps
    } cases[] = {
        // A full disk as the reply file is written out.
        {"I", "write:*:ENOSPC:U123.OUT", 61, "Disk full", "U123.OUT", {}},
        // The trail file is the last one opened before the reply is written out.
        {"D RIG300.TXT", "write:*:EDQUOT:U123.OUT", 61, "Disk full", "SUP\\KELVANE.TRL", {}},
        // A full disk as the more file is written, as the part ends: the
        // reply stops after the part, before the hint could promise the
        // next one. Only the rename into place comes after the whole reply.
        // The more file is not there at all.
        {"D RIG100.TXT", "write:*:ENOSPC:U123.MOR", 61, "Disk full", "U123.MOR", part1},
        {"D RIG100.TXT", "rename:1:EIO:U123.MOR", 57, "Device I/O error", "U123.MOR", whole_part1},
        // A database file that cannot be read.
        {"D RIG100.TXT", "read:*:EIO:RIG100.TXT", 57, "Device I/O error", "DB\\RIG100.TXT", {}},
        // A database file that cannot be opened, gone or not.
        {"D RIG100.TXT", "open:1:EIO:RIG100.TXT", 57, "Device I/O error", "DB\\RIG100.TXT", {}},
        // A spool directory where nothing can be created: the reply file
        // fails, and an ERROR.LOG that is already there takes the record.
        {"I", "create:*:EACCES", 75, "Path/File access error", "U123.OUT", {}},
        {"D RIG100.TXT", "create:*:EROFS", 75, "Path/File access error", "U123.OUT", {}},
        // The record names the file named last: the search's reply file is
        // not one, a listed file is one even when it is not opened, and so
        // is a file looked for and not found.
        {"W NONE*.*", "write:*:ENOSPC:U123.OUT", 61, "Disk full", "KELVANE.CFG", {}},
        {"INDEX RIG", "write:*:ENOSPC:U123.OUT", 61, "Disk full", "KELVANE.CFG", {}},
        {"W RIG*.*", "write:*:ENOSPC:U123.OUT", 61, "Disk full", "DB\\RIG300.TXT", {}},
        {"W RIG*.* SQUELCH", "write:*:ENOSPC:U123.OUT", 61, "Disk full", "DB\\RIG300.TXT", {}},
        {"?", "close:*:EIO:U123.OUT", 57, "Device I/O error", "SUP\\KELVANE.REP", {}},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.command) + " with " + c.faults;
        bool spool_locked = std::string(c.faults).rfind("create:", 0) == 0;
        std::filesystem::remove(dir / "U123.OUT");
        std::filesystem::remove(dir / "U123.MOR");
        lay("ERROR.LOG", spool_locked ? "earlier record\r\n" : "");
        RunResult result = faulty(c.command, c.faults);
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(result.screen, trapped_screen(c.number, c.message)) << what;
        EXPECT_EQ(result.file("ERROR.LOG"), (spool_locked ? "earlier record\r\n" : "") +
                                                error_record(c.number, c.last_opened))
            << what;
        EXPECT_FALSE(result.has("U123.MOR")) << what;
        if (spool_locked) {
            EXPECT_FALSE(result.has("U123.OUT")) << what;
        } else {
            EXPECT_TRUE(reply_is(result, "U123.OUT", c.reply)) << what;
        }
    }
}

// Database files that fail in a search: in the index search the failure goes
// to the error trap; in the listing the listing's own trap answers with its
// one line, and nothing is recorded.
TEST_F(Faults, DatabaseFilesThatFailInASearch) {
    lay("DB/RIGS.IDX", std::vector<std::string>{"RIG100.TXT  RIG 100 squelch mod"});
    struct {
        const char* command;
        const char* faults;
        int number;  // 0: the listing's trap took it
        const char* message;
    } trapped[] = {
        {"INDEX RIG", "read:*:EIO:RIGS.IDX", 57, "Device I/O error"},
        {"INDEX RIG", "open:1:ENOENT:RIGS.IDX", 53, "File NOT found"},
        {"W RIG*.* SQUELCH", "read:*:EIO:RIG100.TXT", 0, ""},
        {"W RIG*.* SQUELCH", "open:1:ENOENT:RIG100.TXT", 0, ""},
        {"W RIG*.*", "open:1:ENOENT:RIG100.2", 0, ""},
        {"W RIG*.*", "open:*:EIO:RIG100.TXT", 0, ""},
    };
    for (const auto& c : trapped) {
        std::string what = std::string(c.command) + " with " + c.faults;
        std::filesystem::remove(dir / "ERROR.LOG");
        RunResult result = faulty(c.command, c.faults);
        EXPECT_EQ(result.status, 0) << what;
        if (c.number != 0) {
            EXPECT_EQ(result.screen, trapped_screen(c.number, c.message)) << what;
            EXPECT_EQ(result.file("ERROR.LOG"), error_record(c.number, "DB\\RIGS.IDX")) << what;
            EXPECT_EQ(result.file("U123.OUT"), "") << what;
        } else {
            EXPECT_EQ(result.screen, "") << what;
            EXPECT_FALSE(result.has("ERROR.LOG")) << what;
            EXPECT_TRUE(reply_is(result, "U123.OUT",
                                 {"Sorry, Bad search format, try again", "", banner, footer}))
                << what;
        }
    }
}

// An index file in the middle of the directory that fails: the reply keeps
// the lines of the files before it, and the files after it add nothing, how
// ever many of them were searched meanwhile.
TEST_F(Faults, IndexFileThatFailsInTheMiddleStopsTheReplyThere) {
    for (const char* name : {"A.IDX", "B.IDX", "C.IDX", "D.IDX", "E.IDX", "F.IDX"}) {
        std::vector<std::string> lines;
        for (int i = 1; i <= 3; ++i)
            lines.push_back(std::string("RIG ") + name + " " + std::to_string(i));
        lay(std::string("DB/") + name, lines);
    }
    for (const char* faults : {"read:*:EIO:C.IDX", "open:1:EACCES:C.IDX"}) {
        RunResult result = with_moments_masked(faulty("INDEX RIG", faults), "U123.OUT");
        EXPECT_EQ(result.status, 0) << faults;
        EXPECT_TRUE(reply_is(result, "U123.OUT",
                             {"A search of the database indexes at TEST SITE on " + moment,
                              "Found the following ones contained { RIG } ", "", "Index A.IDX",
                              "RIG A.IDX 1", "RIG A.IDX 2", "RIG A.IDX 3", "", "Index B.IDX",
                              "RIG B.IDX 1", "RIG B.IDX 2", "RIG B.IDX 3"}))
            << faults;
        int number = faults[0] == 'r' ? 57 : 75;
        EXPECT_EQ(result.file("ERROR.LOG"), error_record(number, "DB\\C.IDX")) << faults;
        std::filesystem::remove(dir / "ERROR.LOG");
    }
}

TEST_F(Faults, MoreFileThatCannotBeReplacedKeepsItsOldContent) {
    const std::string pending = crlf({"N0CALL", "RIG100.9"});
    for (const char* faults : {"write:*:ENOSPC:U123.MOR", "rename:1:EIO:U123.MOR",
                               "create:*:EACCES:U123.MOR", "open:2:EMFILE:U123.MOR"}) {
        lay("U123.MOR", pending);
        RunResult result = faulty("D RIG100.TXT", faults);
        EXPECT_EQ(result.status, 0) << faults;
        EXPECT_EQ(result.file("U123.MOR"), pending) << faults;
        // Writing the more file fails as the part ends; only its rename
        // comes after the whole reply.
        const bool renaming = std::string(faults).starts_with("rename");
        EXPECT_TRUE(reply_is(result, "U123.OUT", renaming ? whole_part1 : part1)) << faults;
        EXPECT_NE(result.file("ERROR.LOG").find("Last file opened U123.MOR\r\n"), std::string::npos)
            << faults;
    }
}

// A reply that fails (a full disk shows when the buffered reply is written
// out) leaves the more file as it was before the run: a READ does not make
// one, and a NEXT keeps naming the part that did not arrive, whether another
// part would have followed it or not. A pending part that no NEXT can ever
// serve (not found, or refused by the lookup) goes as the NEXT begins,
// whatever happens to the reply after.
TEST_F(Faults, ReplyThatFailsLeavesTheMoreFileAsItWas) {
    struct {
        const char* command;
        const char* pending;  // the part the more file names before the run; "": none
        bool kept;            // the more file is still there after the run
    } cases[] = {
        {"D RIG100.TXT", "", false},
        {"D RIG100.TXT", "RIG100.9", true},
        {"N", "RIG100.TXT", true},
        {"N", "RIG100.2", true},
        {"N", "GONE.TXT", false},
        {"N", "..SECRET.TXT", false},
        {"N RIG300.TXT", "GONE.TXT", false},
    };
    for (const char* faults : {"write:*:ENOSPC:U123.OUT", "close:*:EIO:U123.OUT"}) {
        for (const auto& c : cases) {
            std::string what = std::string(c.command) + " pending " + c.pending + " with " + faults;
            for (const char* name : {"U123.OUT", "U123.MOR", "ERROR.LOG"})
                std::filesystem::remove(dir / name);
            const bool pending = *c.pending != '\0';
            if (pending)
                lay("U123.MOR", std::vector<std::string>{"N0CALL", c.pending});
            RunResult result = faulty(c.command, faults);
            EXPECT_EQ(result.status, 0) << what;
            EXPECT_NE(result.file("ERROR.LOG"), "") << what;
            EXPECT_EQ(result.has("U123.MOR"), c.kept) << what;
            if (c.kept) {
                EXPECT_EQ(result.file("U123.MOR"), crlf({"N0CALL", c.pending})) << what;
            }
        }
    }
}

// The record itself cannot be written: the screen shows both failures, the
// run ends with status 0, and ERROR.LOG is not tried again, so it holds no
// part of a record.
TEST_F(Faults, FailureWhileTheRecordIsWrittenEndsWithStatusZero) {
    struct {
        const char* faults;
        int second;  // the failure on the record
        const char* message;
    } cases[] = {
        {"write:*:ENOSPC", 61, "Disk full"},
        {"write:*:ENOSPC:U123.OUT,write:*:EIO:ERROR.LOG", 57, "Device I/O error"},
        {"write:*:ENOSPC:U123.OUT,open:*:EACCES:ERROR.LOG", 75, "Path/File access error"},
        {"write:*:ENOSPC:U123.OUT,read:*:EIO:ERROR.LOG", 57, "Device I/O error"},
        {"write:*:ENOSPC:U123.OUT,close:*:EIO:ERROR.LOG", 57, "Device I/O error"},
    };
    const std::string earlier = error_record(76, "NODIR\\U123.OUT");
    for (const auto& c : cases) {
        for (bool log_there : {false, true}) {
            std::filesystem::remove(dir / "ERROR.LOG");
            if (log_there) {
                lay("ERROR.LOG", earlier);
            }
            RunResult result = faulty("I", c.faults);
            std::string what = std::string(c.faults) + (log_there ? ", log there" : "");
            EXPECT_EQ(result.status, 0) << what;
            EXPECT_EQ(result.screen, trapped_screen(61, "Disk full") + "Execution Error # " +
                                         std::to_string(c.second) + "  " + c.message + "\r\n")
                << what;
            std::string log = result.file("ERROR.LOG");
            if (std::string(c.faults).find("close:") != std::string::npos) {
                // The record went out; only the closing failed.
                EXPECT_EQ(log, (log_there ? earlier : "") + error_record(61, "U123.OUT")) << what;
            } else {
                EXPECT_EQ(log, log_there ? earlier : "") << what;
            }
        }
    }
}

// The record reaches ERROR.LOG in one write, so a log that takes one write
// and fails the next holds the whole record: never a part of one.
TEST_F(Faults, ErrorRecordReachesTheLogInOneWrite) {
    lay("ERROR.LOG", "earlier record\r\n");
    RunResult result = faulty("I", "write:*:ENOSPC:U123.OUT,write:2:ENOSPC:ERROR.LOG");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.screen, trapped_screen(61, "Disk full"));
    EXPECT_EQ(result.file("ERROR.LOG"), "earlier record\r\n" + error_record(61, "U123.OUT"));
}

// A record that the disk takes only in part (the fault hook writes half of
// it before failing) is undone: the log is byte for byte what it was, a
// Ctrl-Z at its end included, and the next run's record starts where the
// last whole one ended instead of inside a torn one.
TEST_F(Faults, RecordTornByAFullDiskIsUndone) {
    for (const std::string& earlier :
         {std::string(), error_record(76, "NODIR\\U123.OUT"),
          error_record(76, "NODIR\\U123.OUT") + "\x1a" + "old tail\r\n"}) {
        std::filesystem::remove(dir / "ERROR.LOG");
        if (!earlier.empty())
            lay("ERROR.LOG", earlier);
        RunResult torn = faulty("I", "write:*:ENOSPC:U123.OUT,write:1:ENOSPC:ERROR.LOG");
        EXPECT_EQ(torn.screen,
                  trapped_screen(61, "Disk full") + "Execution Error # 61  Disk full\r\n");
        EXPECT_EQ(torn.file("ERROR.LOG"), earlier);

        RunResult next = faulty("I", "write:*:ENOSPC:U123.OUT");
        EXPECT_EQ(next.screen, trapped_screen(61, "Disk full"));
        // The record goes over a Ctrl-Z, as it always has.
        std::string kept = earlier.substr(0, earlier.find('\x1a'));
        std::string record = error_record(61, "U123.OUT");
        std::string expected = kept + record;
        if (kept.size() + record.size() < earlier.size())
            expected += earlier.substr(expected.size());
        EXPECT_EQ(next.file("ERROR.LOG"), expected);
    }
}

// A spool directory where nothing can be created and no ERROR.LOG: the reply
// fails, the record fails, and the run still ends with status 0 and leaves
// nothing behind.
TEST_F(Faults, SpoolDirectoryWhereNothingCanBeCreated) {
    for (const char* command : {"I", "D RIG100.TXT", "XYZ", "?"}) {
        std::vector<std::string> before = listing(dir);
        RunResult result = faulty(command, "create:*:EACCES");
        EXPECT_EQ(result.status, 0) << command;
        EXPECT_EQ(result.screen, trapped_screen(75, "Path/File access error") +
                                     "Execution Error # 75  Path/File access error\r\n")
            << command;
        EXPECT_EQ(listing(dir), before) << command;
    }
}

// Before the error trap is armed nothing is recorded: the untrapped report
// and status 255.
TEST_F(Faults, FailuresBeforeTheConfigurationIsReadAreUntrapped) {
    struct {
        const char* faults;
        const char* report;
    } cases[] = {
        {"read:*:EIO:KELVANE.CFG", "Device I/O error in module KELVANE at read_line"},
        {"open:*:EMFILE:KELVANE.CFG", "Too many files in module KELVANE at open_file"},
        {"read:*:EIO:U123.MOR", "Device I/O error in module KELVANE at at_end"},
        {"remove:*:EACCES:U123.OUT", "Path/File access error in module KELVANE at delete_files"},
        {"remove:*:EPERM:U123.MOR", "Path/File access error in module KELVANE at delete_files"},
    };
    for (const auto& c : cases) {
        lay("U123.OUT", "old reply\r\n");
        lay("U123.MOR", crlf({"N1CALL", "RIG100.2"}));
        std::filesystem::remove(dir / "ERROR.LOG");
        RunResult result = faulty("I", c.faults);
        EXPECT_EQ(result.status, 255) << c.faults;
        EXPECT_EQ(result.screen, "\r\n" + std::string(c.report) + "\r\n") << c.faults;
        EXPECT_FALSE(result.has("ERROR.LOG")) << c.faults;
    }
}

}  // namespace
}  // namespace runs
