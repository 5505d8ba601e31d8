// Whole runs of kelvane-db on a database laid out for the test, the texts it
// makes then read back through kelvane itself, as a user would read them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_fixture.h"
#include "scratch.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// The words of a text, in order.
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The lines of a reply that carry the text itself: the banner, footer, the
// lines kelvane adds between parts and the hint are left out, and so are the
// continuation lines that kelvane-db wrote.
std::string text_of_reply(const std::string& reply) {
    std::string text;
    std::istringstream in(reply);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with(banner_prefix) || line == "73 de N0CALL" ||
            line.starts_with("This file is continued from ") || line.starts_with("Continued in ") ||
            line.find(" may be obtained by entering ") != std::string::npos)
            continue;
        text += line + "\n";
    }
    return text;
}

// Paragraphs of numbered words, so that a word lost, doubled or moved shows.
std::string long_source(int paragraphs, const std::string& line_end) {
    std::string text = "The RIG-400 receive filter\tmod" + line_end + line_end;
    int word = 0;
    for (int p = 0; p < paragraphs; ++p) {
        for (int line = 0; line < 3; ++line) {
            for (int w = 0; w < 9; ++w)
                text += "w" + std::to_string(word++) + (w < 8 ? " " : "");
            text += line_end;
        }
        text += line_end;
    }
    return text;
}

class DbRun : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        configure();
        lay("DB/RIGS.IDX",
            std::vector<std::string>{"Rigs of this site", "", "RIG100.TXT    Wider receive range"});
    }

    ProgramResult db(const std::vector<std::string>& args) {
        return run_program(KELVANE_DB_BINARY, args);
    }

    // kelvane-db add with the source laid out as SRC.TXT beside the database.
    ProgramResult add(const std::string& source, std::vector<std::string> options) {
        lay("src.txt", source);
        std::vector<std::string> args = {"add"};
        args.insert(args.end(), options.begin(), options.end());
        return db(args);
    }

    std::string reply(const std::string& tail) {
        RunResult result = run("@U1 <N0CALL> *" + tail);
        EXPECT_EQ(result.status, 0) << tail;
        EXPECT_FALSE(result.has("ERROR.LOG")) << tail;
        return result.file("U1.OUT");
    }

    // The text a user gets with READ and then NEXT until no part is pending.
    std::string read_and_next(const std::string& name) {
        std::string text = text_of_reply(reply("READ " + name));
        for (int parts = 1; fs::exists(dir / "U1.MOR") && parts < 100; ++parts)
            text += text_of_reply(reply("NEXT"));
        return text;
    }
};

TEST_F(DbRun, AddWritesPartsThatReadNextAndAllGiveBackWordForWord) {
    const std::string source = long_source(30, "\n") + "\x1a";
    ProgramResult result =
        add(source, {"--index", "RIGS.IDX", "--part-size", "1000", "DB", "rig400", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(result.screen, "");
    EXPECT_NE(result.output.find("wrote RIG400.TXT: part 1 of "), std::string::npos);
    EXPECT_NE(result.output.find("wrote RIGS.IDX: line added: RIG400.TXT    The RIG-400 receive "
                                 "filter      mod"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("check: no problem in "), std::string::npos) << result.output;
    ASSERT_TRUE(fs::exists(dir / "DB/RIG400.3"));
    for (const auto& entry : fs::directory_iterator(dir / "DB")) {
        std::string name = entry.path().filename().string();
        std::string bytes = scratch::contents(entry.path());
        if (name.starts_with("RIG400")) {
            EXPECT_LE(bytes.size(), 1000u) << name;
            EXPECT_EQ(bytes.find('\t'), std::string::npos) << name;
        }
    }
    const std::vector<std::string> expected = words_of(source.substr(0, source.size() - 1));
    EXPECT_EQ(words_of(text_of_reply(reply("ALL RIG400.TXT"))), expected);
    EXPECT_EQ(words_of(read_and_next("RIG400.TXT")), expected);
    EXPECT_NE(
        reply("INDEX RIG400").find("\r\nRIG400.TXT    The RIG-400 receive filter      mod\r\n"),
        std::string::npos);
    // The index's own lines stay as they were, and the new one lines up with them.
    EXPECT_EQ(scratch::contents(dir / "DB/RIGS.IDX"),
              crlf({"Rigs of this site", "", "RIG100.TXT    Wider receive range",
                    "RIG400.TXT    The RIG-400 receive filter      mod"}));
}

TEST_F(DbRun, AddMakesPlainAsciiOfAnyTextAndListsWhatHasNoPlainForm) {
    const std::string source =
        "Cap 10 \xc2\xb5"
        "F at 30 \xc2\xb0"
        "C \xe2\x80\x94 \xe2\x80\x9cquick\xe2\x80\x9d "
        "fix\xe2\x80\xa6 \xe2\x98\x83\r\n"
        "Caf\xc3\xa9 \x09tab\r\n";
    ProgramResult result = add(source, {"DB", "CAP", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_NE(result.output.find("made \"?\" (no plain form in ASCII): U+2603 on line 1\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(scratch::contents(dir / "DB/CAP.TXT"),
              crlf({"Cap 10 uF at 30 degC - \"quick\" fix... ?", "Cafe    tab"}));
    // Latin-1 bytes, which are no UTF-8, and a lone CR for a line end.
    result = add("Caf\xe9 \xb0 \x96 end\rnext", {"--replace", "DB", "CAP", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(scratch::contents(dir / "DB/CAP.TXT"), crlf({"Cafe deg - end", "next"}));
}

TEST_F(DbRun, AddFoldsLongLinesAtABlank) {
    std::string line;
    for (int w = 0; w < 40; ++w)
        line += "word" + std::to_string(w) + " ";
    ProgramResult result = add(line + "\n", {"--width", "30", "DB", "LONG", "-"});
    // "-" reads standard input, which the fixture leaves empty: a refusal.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.screen.find("the text is empty"), std::string::npos) << result.screen;
    result = add(line + "\n", {"--width", "30", "DB", "LONG", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    std::istringstream in(scratch::contents(dir / "DB/LONG.TXT"));
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines)
        EXPECT_LE(l.size(), 31u) << l;
    EXPECT_GT(lines, 5);
    EXPECT_EQ(words_of(text_of_reply(reply("READ LONG.TXT"))), words_of(line));
}

struct Refusal {
    const char* what;
    std::vector<std::string> args;
    std::string source;
    int status;
    std::string said;  // a part of what goes to standard error
};

TEST_F(DbRun, EveryRefusalSaysWhyAndLeavesTheDatabaseAsItWas) {
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one", "Continued in RIG100.2"});
    lay("DB/RIG100.2", std::vector<std::string>{"Part two"});
    lay("DB/STRAY.2", std::vector<std::string>{"left over"});
    lay("DB/RIG300.TXT", std::vector<std::string>{"One part"});
    const std::vector<Refusal> cases = {
        {"a name too long",
         {"add", "DB", "RIG100ABC", "src.txt"},
         "text\n",
         1,
         "longer than 8 characters"},
        {"a character a continuation line cannot name",
         {"add", "DB", "RIG-4", "src.txt"},
         "text\n",
         1,
         "the character '-' in it"},
        {"a line kelvane takes for a continuation line",
         {"add", "DB", "RIG500", "src.txt"},
         "Fine\nThe set was discontinued in 1991.\nFine\nTo be CONTINUED\n",
         1,
         "line 2 holds \"discontinued\""},
        {"a second such line named too",
         {"add", "DB", "RIG500", "src.txt"},
         "Fine\nThe set was discontinued in 1991.\nFine\nTo be CONTINUED\n",
         1,
         "line 4 holds \"CONTINUED\""},
        {"a name that is there",
         {"add", "DB", "RIG100", "src.txt"},
         "text\n",
         1,
         "RIG100.TXT is there already (2 parts): --replace"},
        {"a part in the way",
         {"add", "--part-size", "256", "DB", "STRAY", "src.txt"},
         std::string(400, 'x') + "\n" + std::string(100, 'y') + "\n",
         1,
         "STRAY.2 is there already and is no part of STRAY.TXT"},
        {"an index that kelvane does not search",
         {"add", "--index", "RIGS.TXT", "DB", "R5", "src.txt"},
         "text\n",
         1,
         "not an index file"},
        {"an empty text",
         {"add", "DB", "R5", "src.txt"},
         "\n  \n\x1a more\n",
         1,
         "the text is empty"},
        {"a source that is not there",
         {"add", "DB", "R5", "nothing.txt"},
         "text\n",
         1,
         "nothing.txt cannot be read"},
        {"no database directory",
         {"add", "NODB", "R5", "src.txt"},
         "text\n",
         1,
         "NODB: no such directory"},
        {"remove of a text not there", {"remove", "DB", "R5"}, "", 1, "R5.TXT is not there"},
        {"rename of a text not there", {"rename", "DB", "R5", "R6"}, "", 1, "R5.TXT is not there"},
        {"rename onto a text there",
         {"rename", "DB", "RIG100", "RIG300"},
         "",
         1,
         "RIG300.TXT is there already"},
        {"rename onto a part there",
         {"rename", "DB", "RIG100", "STRAY"},
         "",
         1,
         "STRAY.2 is there already"},
        {"a part size too small",
         {"add", "--part-size", "100", "DB", "R5", "src.txt"},
         "text\n",
         2,
         "256 at least"},
        {"an unknown subcommand", {"copy", "DB", "R5"}, "", 2, "unknown subcommand copy"},
        {"an option of add on remove",
         {"remove", "--replace", "DB", "R5"},
         "",
         2,
         "unknown option --replace"},
        {"words missing", {"rename", "DB", "R5"}, "", 2, "rename wants DBDIR OLD NEW"},
    };
    for (const Refusal& c : cases) {
        lay("src.txt", c.source);
        auto before = snapshot();
        ProgramResult result = db(c.args);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_NE(result.screen.find(c.said), std::string::npos) << c.what << ": " << result.screen;
        EXPECT_EQ(result.output, "") << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
}

TEST_F(DbRun, ReplaceTakesAwayThePartsTheNewTextNoLongerHas) {
    ASSERT_EQ(add(long_source(30, "\r\n"),
                  {"--index", "RIGS.IDX", "--part-size", "800", "DB", "RIG400", "src.txt"})
                  .status,
              0);
    ASSERT_TRUE(fs::exists(dir / "DB/RIG400.4"));
    ProgramResult result =
        add(long_source(8, "\r\n"), {"--replace", "--index", "RIGS.IDX", "--title", "Shorter now",
                                     "--part-size", "800", "DB", "RIG400", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_NE(result.output.find("removed RIG400.4: a part of the old text"), std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(dir / "DB/RIG400.4"));
    EXPECT_EQ(words_of(text_of_reply(reply("ALL RIG400.TXT"))), words_of(long_source(8, "\n")));
    // One index line for the text, the one replaced.
    EXPECT_EQ(scratch::contents(dir / "DB/RIGS.IDX"),
              crlf({"Rigs of this site", "", "RIG100.TXT    Wider receive range",
                    "RIG400.TXT    Shorter now"}));
}

TEST_F(DbRun, AnIndexThatEndsInCtrlZOrWithoutALineEndGetsTheLineInItsPlace) {
    lay("DB/A.IDX", "A.TXT  first\r\n\x1a");
    lay("DB/B.IDX", "B.TXT  first");
    ASSERT_EQ(add("Text\n", {"--index", "a.idx", "DB", "NEW1", "src.txt"}).status, 0);
    ASSERT_EQ(add("Text\n", {"--index", "B.IDX", "DB", "NEW2", "src.txt"}).status, 0);
    ASSERT_EQ(add("Text\n", {"--index", "C.IDX", "DB", "NEW3", "src.txt"}).status, 0);
    EXPECT_EQ(scratch::contents(dir / "DB/A.IDX"), "A.TXT  first\r\nNEW1.TXT  Text\r\n\x1a");
    EXPECT_EQ(scratch::contents(dir / "DB/B.IDX"), "B.TXT  first\r\nNEW2.TXT  Text\r\n");
    EXPECT_EQ(scratch::contents(dir / "DB/C.IDX"), "NEW3.TXT  Text\r\n");
}

TEST_F(DbRun, RemoveTakesTheChainAndTheIndexLinesThatNameIt) {
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one", "Continued in file RIG100.2"});
    lay("DB/RIG100.2", std::vector<std::string>{"Part two", "continued in rig100.3"});
    lay("DB/RIG100.3", std::vector<std::string>{"Part three"});
    lay("DB/RIG300.TXT", std::vector<std::string>{"Stays"});
    lay("DB/OTHER.IDX", std::vector<std::string>{"rig100.3  The end alone", "RIG300.TXT  Stays",
                                                 "RIG200.TXT  See RIG100.TXT too"});
    ProgramResult result = db({"remove", "DB", "rig100"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(result.output,
              "note: OTHER.IDX still mentions it: RIG200.TXT  See RIG100.TXT too\n"
              "wrote OTHER.IDX: 1 index line taken out\n"
              "wrote RIGS.IDX: 1 index line taken out\n"
              "removed RIG100.TXT: part 1 of 3, 38 bytes\n"
              "removed RIG100.2: part 2 of 3, 33 bytes\n"
              "removed RIG100.3: part 3 of 3, 12 bytes\n"
              "check: no problem in OTHER.IDX, RIGS.IDX\n");
    EXPECT_FALSE(fs::exists(dir / "DB/RIG100.TXT"));
    EXPECT_FALSE(fs::exists(dir / "DB/RIG100.2"));
    EXPECT_FALSE(fs::exists(dir / "DB/RIG100.3"));
    EXPECT_TRUE(fs::exists(dir / "DB/RIG300.TXT"));
    EXPECT_EQ(scratch::contents(dir / "DB/RIGS.IDX"), crlf({"Rigs of this site", ""}));
    EXPECT_EQ(scratch::contents(dir / "DB/OTHER.IDX"),
              crlf({"RIG300.TXT  Stays", "RIG200.TXT  See RIG100.TXT too"}));
}

TEST_F(DbRun, RenameMovesTheChainItsContinuationLinesAndItsIndexLines) {
    ASSERT_EQ(add(long_source(20, "\n"),
                  {"--index", "RIGS.IDX", "--part-size", "700", "DB", "RIG400", "src.txt"})
                  .status,
              0);
    ProgramResult result = db({"rename", "DB", "RIG400", "RIG4000A"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_NE(result.output.find("removed RIG400.TXT: now RIG4000A.TXT"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("check: no problem in "), std::string::npos) << result.output;
    for (const auto& entry : fs::directory_iterator(dir / "DB"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("RIG400.")) << entry.path();
    EXPECT_EQ(words_of(text_of_reply(reply("ALL RIG4000A.TXT"))), words_of(long_source(20, "\n")));
    EXPECT_EQ(words_of(read_and_next("RIG4000A.TXT")), words_of(long_source(20, "\n")));
    EXPECT_NE(scratch::contents(dir / "DB/RIG4000A.TXT").find("\r\nContinued in RIG4000A.2\r\n"),
              std::string::npos);
    EXPECT_EQ(scratch::contents(dir / "DB/RIGS.IDX"),
              crlf({"Rigs of this site", "", "RIG100.TXT    Wider receive range",
                    "RIG4000A.TXT  The RIG-400 receive filter      mod"}));
}

TEST_F(DbRun, RenameRewritesAContinuationLineTheSysopWroteByHand) {
    lay("DB/OLD.TXT", std::vector<std::string>{"Discontinued in 1991.", "Part one",
                                               "To be continued in file OLD.2, see there"});
    lay("DB/OLD.2", std::vector<std::string>{"Part two"});
    ASSERT_EQ(db({"rename", "DB", "OLD", "NEW"}).status, 0);
    EXPECT_EQ(
        scratch::contents(dir / "DB/NEW.TXT"),
        crlf({"Discontinued in 1991.", "Part one", "To be continued in file NEW.2 see there"}));
    EXPECT_EQ(
        words_of(text_of_reply(reply("ALL NEW.TXT"))),
        words_of(
            "Discontinued in 1991. Part one To be continued in file NEW.2 see there Part two"));
}

TEST_F(DbRun, ADryRunSaysWhatWouldChangeAndChangesNothing) {
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one"});
    lay("src.txt", "Text\n");
    auto before = snapshot();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "--dry-run", "--index", "RIGS.IDX", "DB", "R5",
                                   "src.txt"},
          std::vector<std::string>{"remove", "--dry-run", "DB", "RIG100"},
          std::vector<std::string>{"rename", "--dry-run", "DB", "RIG100", "RIG101"}}) {
        ProgramResult result = db(args);
        EXPECT_EQ(result.status, 0) << args[0] << result.screen;
        EXPECT_NE(result.output.find("would "), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("dry run: nothing was changed\n"), std::string::npos);
        EXPECT_EQ(snapshot(), before) << args[0];
    }
}

TEST_F(DbRun, AFailureHalfWayPutsBackWhatWasAlreadyWritten) {
    // A directory under the name of the second part: the directory search
    // does not see it, so nothing refuses the name, and the rename onto it
    // fails after the third part was put in place.
    make_dir("DB/RIG400.2");
    lay("src.txt", long_source(20, "\n"));
    auto before = snapshot();
    ProgramResult result =
        db({"add", "--index", "RIGS.IDX", "--part-size", "800", "DB", "RIG400", "src.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.screen.find("RIG400.2 cannot be written"), std::string::npos) << result.screen;
    EXPECT_NE(result.screen.find("the database is as it was"), std::string::npos) << result.screen;
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DbRun, NothingIsWrittenThroughALink) {
    lay("outside.txt", "not the database's\r\n");
    fs::create_symlink("../outside.txt", dir / "DB/LINKED.TXT");
    ProgramResult result = add("New text\n", {"--replace", "DB", "LINKED", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(scratch::contents(dir / "outside.txt"), "not the database's\r\n");
    EXPECT_FALSE(fs::is_symlink(dir / "DB/LINKED.TXT"));
    EXPECT_EQ(scratch::contents(dir / "DB/LINKED.TXT"), "New text\r\n");
}

// A sysop may run it as root on the BBS's database: it works as the owner of
// the directory, so that a link the owner planted does not reach what only
// root may read, and what it writes is the owner's.
TEST_F(DbRun, StartedAsRootItWorksAsTheDatabasesOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the database to another user";
    const uid_t nobody = 65534;
    fs::permissions(parent, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    lay("secret", "root's alone\r\n");
    fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../secret", dir / "DB/SECRET.TXT");
    for (const char* path : {"DB", "DB/RIGS.IDX"})
        ASSERT_EQ(::lchown((dir / path).c_str(), nobody, nobody), 0);
    ::lchown((dir / "DB/SECRET.TXT").c_str(), nobody, nobody);

    ProgramResult renamed = db({"rename", "DB", "SECRET", "PUBLIC"});
    EXPECT_EQ(renamed.status, 1);
    EXPECT_FALSE(fs::exists(dir / "DB/PUBLIC.TXT"));
    ProgramResult added = add("Text\n", {"--index", "RIGS.IDX", "DB", "R5", "src.txt"});
    ASSERT_EQ(added.status, 0) << added.screen;
    struct stat facts {};
    ASSERT_EQ(::stat((dir / "DB/R5.TXT").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, nobody);
    ASSERT_EQ(::stat((dir / "DB/RIGS.IDX").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, nobody);

    // A directory of root's that anyone may write is refused.
    ASSERT_EQ(::lchown((dir / "DB").c_str(), 0, 0), 0);
    fs::permissions(dir / "DB", fs::perms::all);
    auto before = snapshot();
    ProgramResult refused = add("Text\n", {"DB", "R6", "src.txt"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.screen.find("is root's and others may write it"), std::string::npos)
        << refused.screen;
    EXPECT_EQ(snapshot(), before);
}

// Two sysops changing one database take turns: the second waits for the
// first.
TEST_F(DbRun, AChangeWaitsForAnotherOneToTheSameDatabase) {
    lay("src.txt", "Text\n");
    const int held =
        ::open((dir / "DB/.kelvane-db.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Started second = start_args({"add", "DB", "R5", "src.txt"}, {}, dir, KELVANE_DB_BINARY, true);
    // Bounded: it is still waiting after a while, and goes on once the lock
    // is given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(fs::exists(dir / "DB/R5.TXT"));
    ::close(held);
    RunResult result = wait_for(second);
    EXPECT_EQ(result.status, 0) << result.screen;
    EXPECT_TRUE(fs::exists(dir / "DB/R5.TXT"));
    EXPECT_FALSE(fs::exists(dir / "DB/.kelvane-db.lock"));
    fs::remove(second.output_path);
}

TEST_F(DbRun, ListShowsTheTextsAndWhatTheCheckWouldFind) {
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one", "Continued in RIG100.2"});
    lay("DB/RIG100.2", std::vector<std::string>{"Part two"});
    lay("DB/RIG300.TXT", std::vector<std::string>{"No index names it"});
    lay("DB/LOST.2", std::vector<std::string>{"No chain reaches it"});
    lay("DB/MORE.IDX", std::vector<std::string>{"GONE.TXT  a text removed by hand"});
    ProgramResult result = db({"list", "DB"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(result.output,
              "RIG100.TXT: 2 parts, 43 bytes\n"
              "  RIG100.TXT 33\n"
              "  RIG100.2 10\n"
              "  index RIGS.IDX: RIG100.TXT    Wider receive range\n"
              "RIG300.TXT: 1 part, 19 bytes\n"
              "  RIG300.TXT 19\n"
              "2 texts\n"
              "parts no chain reaches:\n"
              "  LOST.2\n"
              "index lines that name no file:\n"
              "  MORE.IDX line 1: GONE.TXT  a text removed by hand\n"
              "texts no index names:\n"
              "  RIG300.TXT\n"
              "check: kelvane-check: 6 files, 0 problems\n");
}

// Users read a text while the sysop replaces and renames it: every run ends
// with a whole reply, the text served or, while it has another name, not
// available as a whole; never a part missing in the middle, never a failure.
TEST_F(DbRun, ReadsWhileTheTextIsReplacedAndRenamedNeverFail) {
    const std::string one = long_source(12, "\n");
    std::string two = one;
    for (char& c : two)
        c = c == 'w' ? 'v' : c;
    lay("one.txt", one);
    lay("two.txt", two);
    ASSERT_EQ(db({"add", "--part-size", "600", "DB", "RIG400", "one.txt"}).status, 0);
    // Odd while the text is being renamed away and back; counts every change.
    std::atomic<int> rename_phase{0};
    std::atomic<bool> done{false};
    std::thread sysop([&] {
        for (int round = 0; round < 40; ++round) {
            EXPECT_EQ(db({"add", "--replace", "--part-size", "600", "DB", "RIG400",
                          round % 2 ? "one.txt" : "two.txt"})
                          .status,
                      0);
            ++rename_phase;
            EXPECT_EQ(db({"rename", "DB", "RIG400", "RIG401"}).status, 0);
            EXPECT_EQ(db({"rename", "DB", "RIG401", "RIG400"}).status, 0);
            ++rename_phase;
        }
        done = true;
    });
    int reads = 0;
    int failures = 0;
    while (!done && reads < 2000 && failures < 5) {
        ++reads;
        const bool all = reads % 2 == 0;
        const int phase_before = rename_phase;
        // Only the reply and the error log are read back: the rest of the
        // spool directory changes under the reader.
        Started started =
            start(all ? "@U1 <N0CALL> *ALL RIG400.TXT" : "@U1 <N0CALL> *READ RIG400.TXT");
        RunResult result = wait_for(started);
        std::string got = scratch::contents(dir / "U1.OUT");
        const bool error_logged = fs::exists(dir / "ERROR.LOG");
        const bool renamed_meanwhile = phase_before % 2 == 1 || rename_phase != phase_before;
        std::vector<std::string> words = words_of(text_of_reply(got));
        bool fine = result.status == 0 && !error_logged;
        if (fine && got.starts_with("RIG400.TXT is not available")) {
            fine = renamed_meanwhile;
        } else if (fine && !(all && renamed_meanwhile)) {
            // A rename may take a later part away from under an ALL.
            fine = words.size() > 10 && got.find(" is not available") == std::string::npos &&
                   (!all || words.size() == words_of(one).size());
        }
        if (!fine) {
            ++failures;
            ADD_FAILURE() << (all ? "ALL" : "READ") << " status " << result.status << ": "
                          << scratch::contents(dir / "ERROR.LOG") << result.screen << got;
            fs::remove(dir / "ERROR.LOG");
        }
    }
    sysop.join();
    EXPECT_GT(reads, 10);
}

}  // namespace
}  // namespace runs
