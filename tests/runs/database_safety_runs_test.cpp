// Whole runs that try to reach a file outside the database directory: each
// must end in the not-available lines or in the error trap, and no reply may
// carry the file's content.
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

// The text to search for in what a run leaves. It differs from the file names used in the
// requests, so a reply that repeats a refused name is not taken for a leak.
const std::string secret = "TOP SECRET CONTENT";
const std::string ask_help = "Did you request it properly ? Enter MOD ? for help";

// SetUp plants the secret outside DB; each test then asks for it by another route: the request
// word, the pending part in U123.MOR, or a continuation line in a text.
class DatabaseSafety : public RunTest {
  protected:
    // GoogleTest calls just this override, so the base set-up has to be called by hand, before
    // anything is laid.
    void SetUp() override {
        RunTest::SetUp();
        configure();
        // Beside the database directory, and in the directory above the spool.
        lay("SECRET.TXT", std::vector<std::string>{secret});
        // From DB, the word ..\ETC\PASSWD would lead to this file.
        lay("ETC/PASSWD", std::vector<std::string>{secret});
        lay("DB/RIG100.TXT", std::vector<std::string>{"RIG 100"});
    }
    void expect_no_secret(const RunResult& result, const std::string& what) {
        for (const auto& [name, bytes] : result.files) {
            // The planted files hold the secret themselves and would fail the search.
            if (name == "SECRET.TXT" || name == "ETC/PASSWD") {
                continue;
            }
            EXPECT_EQ(bytes.find(secret), std::string::npos) << what << ": " << name;
        }
    }
};

TEST_F(DatabaseSafety, RequestWordsNeverLeaveTheDatabaseDirectory) {
    // The words with a drive letter and colon end in the error trap; those built from dots and
    // separators are answered as not available.
    struct {
        const char* word;
        bool trapped;  // false: the not-available lines
    } cases[] = {
        {"..\\SECRET.TXT", false},
        {"../SECRET.TXT", false},
        {"/ETC/PASSWD", false},
        {"\\ETC\\PASSWD", false},
        {"..\\ETC\\PASSWD", false},
        {"C:\\ETC\\PASSWD", true},
        {"C:SECRET.TXT", true},
        {"..", false},
        {".", false},
    };
    for (const auto& c : cases) {
        for (const char* command : {"D ", "A "}) {
            // A trapped run leaves a record, which would otherwise be found again in the next
            // case.
            std::filesystem::remove(dir / "ERROR.LOG");
            RunResult result = run(std::string("@U123 <N0CALL> *") + command + c.word);
            std::string what = std::string(command) + c.word;
            EXPECT_EQ(result.status, 0) << what;
            expect_no_secret(result, what);
            if (c.trapped) {
                // The record names the word with the database directory in front, for example
                // DB\C:SECRET.TXT.
                EXPECT_EQ(result.file("ERROR.LOG"), error_record(64, "DB\\" + std::string(c.word)))
                    << what;
                EXPECT_EQ(result.file("U123.OUT"), "") << what;
            } else {
                EXPECT_FALSE(result.has("ERROR.LOG")) << what;
                EXPECT_TRUE(reply_is(
                    result, "U123.OUT",
                    {std::string(c.word) + " is not available", ask_help, banner, "73 de N0CALL"}))
                    << what;
            }
        }
    }
}

TEST_F(DatabaseSafety, PendingPartNeverLeavesTheDatabaseDirectory) {
    // Written by hand in the form a run leaves: the callsign, then the next part. This tests the
    // name as read back from the file.
    lay("U123.MOR", std::vector<std::string>{"N0CALL", "..\\SECRET.TXT"});
    RunResult result = run("@U123 <N0CALL> *N");
    expect_no_secret(result, "more file");
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         {"..\\SECRET.TXT is not available", ask_help, banner, "73 de N0CALL"}));
}

TEST_F(DatabaseSafety, ContinuationLineNeverLeavesTheDatabaseDirectory) {
    lay("DB/LEAK.TXT", std::vector<std::string>{"Continued in ..\\SECRET.TXT"});
    // A follows the chain within this one run, so the bad name is met at once.
    RunResult all = run("@U123 <N0CALL> *A LEAK.TXT");
    expect_no_secret(all, "A");
    EXPECT_NE(all.file("ERROR.LOG").find("Execution error # 64"), std::string::npos);

    std::filesystem::remove(dir / "ERROR.LOG");
    RunResult read = run("@U123 <N0CALL> *D LEAK.TXT");
    EXPECT_EQ(read.file("U123.MOR"), crlf({"N0CALL", "..SECRET.TXT"}));
    // Depends on the U123.MOR left by the D run just before.
    RunResult next = run("@U123 <N0CALL> *N");
    expect_no_secret(next, "N");
    EXPECT_NE(next.file("ERROR.LOG").find("Execution error # 64"), std::string::npos);
}

}  // namespace
}  // namespace runs
