// Whole runs of kelvane-db on a database laid out for the test, the texts it
// makes then read back through kelvane itself, as a user would read them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The reply_is checks expect this as the last line of a reply. text_of_reply spells out the same
// words itself, so a change to one has to be made to the other.
const std::string footer = "73 de N0CALL";
const std::string ask_help = "Did you request it properly ? Enter MOD ? for help";
// Holds the fixture's moment in place of a real time, so it matches only replies that went through
// with_moments_masked first.
const std::string searched = "A search of the database indexes at TEST SITE on " + moment;

// The line above the hits of a search: contained("MANUAL") gives "Found the following ones
// contained { MANUAL } ", with the blank after the brace, which the whole-line comparison needs.
std::string contained(const std::string& pattern) {
    return "Found the following ones contained { " + pattern + " } ";
}

// The words of a text, in order.
std::vector<std::string> words_of(const std::string& text) {
    // Extraction splits at any white space, so CR, LF, tabs, empty lines and runs of blanks make
    // no difference. Two texts compare equal here if they have the same words in the same order,
    // however either was folded or cut into parts.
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
        // getline cuts at LF and leaves the CR of a CR LF on the line; with it there the footer
        // would not compare equal below.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The continuation line is known by its exact start, capital C included. One that a sysop
        // wrote as "To be continued in file NEW.2 see there" is kept as text, and the test of
        // hand-written lines counts on that.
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
    // The title holds a tab on purpose. "The RIG-400 receive filter" is 26 columns wide, so with
    // tab stops every 8 columns the tab becomes 6 blanks and "mod" starts after column 32; the
    // index lines expected in the tests have those 6 blanks.
    std::string text = "The RIG-400 receive filter\tmod" + line_end + line_end;
    // Runs on over all paragraphs, so no word comes twice: with 27 words to a paragraph, 30
    // paragraphs hold w0 to w809.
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

// Gives each test a database directory DB with one index, RIGS.IDX, and the means to change it
// with kelvane-db and read it back through kelvane. The index names RIG100.TXT, but the text
// itself is not laid here: a test that needs it lays it.
class DbRun : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        configure();
        // The description starts after 14 columns, the 10 of the name and 4 blanks. Tests that add
        // or rename a text expect the new line to keep that column, so other spacing here changes
        // what they must expect.
        lay("DB/RIGS.IDX",
            std::vector<std::string>{"Rigs of this site", "", "RIG100.TXT    Wider receive range"});
    }

    ProgramResult db(const std::vector<std::string>& args) {
        return run_program(KELVANE_DB_BINARY, args);
    }

    // kelvane-db add with the source laid out as SRC.TXT beside the database.
    ProgramResult add(const std::string& source, std::vector<std::string> options) {
        // The source is only laid, not passed on: the caller's options have to end with the
        // database, the name and "src.txt". Each call overwrites the source of the one before.
        lay("src.txt", source);
        std::vector<std::string> args = {"add"};
        args.insert(args.end(), options.begin(), options.end());
        return db(args);
    }

    std::string reply(const std::string& tail) {
        // Each call is one whole run of kelvane for the same user, so what a run leaves behind for
        // U1, such as a pending part, is there for the next call.
        RunResult result = run("@U1 <N0CALL> *" + tail);
        // These are expectations, not assertions, since a function that returns a value cannot use
        // ASSERT. The test goes on with whatever U1.OUT holds, and the tail says which request
        // failed.
        EXPECT_EQ(result.status, 0) << tail;
        EXPECT_FALSE(result.has("ERROR.LOG")) << tail;
        return result.file("U1.OUT");
    }

    // The text a user gets with READ and then NEXT until no part is pending.
    std::string read_and_next(const std::string& name) {
        // READ gives the first part. While more is to come U1.MOR is there, and each NEXT gives
        // one further part; the texts are joined in the order they were served.
        std::string text = text_of_reply(reply("READ " + name));
        // The limit of 99 NEXT requests ends the loop even if U1.MOR never goes away, as with a
        // chain that leads back to itself; the words then differ and the test fails instead of
        // hanging.
        for (int parts = 1; fs::exists(dir / "U1.MOR") && parts < 100; ++parts)
            text += text_of_reply(reply("NEXT"));
        return text;
    }
};

TEST_F(DbRun, AddWritesPartsThatReadNextAndAllGiveBackWordForWord) {
    // The Ctrl-Z at the end is the DOS mark for the end of a text. It must not turn up in the
    // parts, so the expected words below are taken from the source without its last byte.
    const std::string source = long_source(30, "\n") + "\x1a";
    // The name is given in lower case and without an extension; the files come out as RIG400.TXT,
    // RIG400.2 and so on.
    ProgramResult result =
        add(source, {"--index", "RIGS.IDX", "--part-size", "1000", "DB", "rig400", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(result.screen, "");
    // The search stops before the number of parts, so the test does not depend on just where the
    // parts are cut.
    EXPECT_NE(result.output.find("wrote RIG400.TXT: part 1 of "), std::string::npos);
    EXPECT_NE(result.output.find("wrote RIGS.IDX: line added: RIG400.TXT    The RIG-400 receive "
                                 "filter      mod"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("check: no problem in "), std::string::npos) << result.output;
    // The source comes to about 4,100 bytes with CR LF, so parts of 1,000 bytes make at least
    // five. With a single part, READ with NEXT and ALL would do the same thing and prove nothing
    // about the chain.
    ASSERT_TRUE(fs::exists(dir / "DB/RIG400.3"));
    // Goes by what is in the directory and not by a list of names, so a part is checked however
    // many there are. RIGS.IDX is passed over by the name test.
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
    // The line ends on both sides make this a match of the whole index line and not of a piece of
    // a longer one.
    EXPECT_NE(
        reply("INDEX RIG400").find("\r\nRIG400.TXT    The RIG-400 receive filter      mod\r\n"),
        std::string::npos);
    // The index's own lines stay as they were, and the new one lines up with them.
    EXPECT_EQ(scratch::contents(dir / "DB/RIGS.IDX"),
              crlf({"Rigs of this site", "", "RIG100.TXT    Wider receive range",
                    "RIG400.TXT    The RIG-400 receive filter      mod"}));
}

TEST_F(DbRun, AddMakesPlainAsciiOfAnyTextAndListsWhatHasNoPlainForm) {
    // The literal is broken after \xb5 and after \xb0 because a hex escape takes in every hex
    // digit that follows: joined up, the F and the C after them would become part of the escape.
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
    // The micro sign becomes "u", the degree sign "deg", the dash and the curly quotes their plain
    // forms, the ellipsis three points, and the snowman, which has none, "?". In the second line
    // "Cafe " fills 5 columns and the tab goes on to column 8, so 4 blanks stand before "tab".
    EXPECT_EQ(scratch::contents(dir / "DB/CAP.TXT"),
              crlf({"Cap 10 uF at 30 degC - \"quick\" fix... ?", "Cafe    tab"}));
    // Latin-1 bytes, which are no UTF-8, and a lone CR for a line end.
    result = add("Caf\xe9 \xb0 \x96 end\rnext", {"--replace", "DB", "CAP", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    // Byte E9 is the accented e and B0 the degree sign; 96 is a dash in Windows-1252, where
    // Latin-1 itself has a control character. The lone CR has to end the line, or "next" would
    // stand on the first one.
    EXPECT_EQ(scratch::contents(dir / "DB/CAP.TXT"), crlf({"Cafe deg - end", "next"}));
}

TEST_F(DbRun, AddFoldsLongLinesAtABlank) {
    std::string line;
    // Ten words of 5 characters and thirty of 6, each with a blank after it, make one line of 270
    // columns.
    for (int w = 0; w < 40; ++w)
        line += "word" + std::to_string(w) + " ";
    // src.txt is laid here as well but not read. As this run is refused, LONG.TXT does not come
    // into being, and the next add needs no --replace.
    ProgramResult result = add(line + "\n", {"--width", "30", "DB", "LONG", "-"});
    // "-" reads standard input, which the fixture leaves empty: a refusal.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.screen.find("the text is empty"), std::string::npos) << result.screen;
    result = add(line + "\n", {"--width", "30", "DB", "LONG", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    std::istringstream in(scratch::contents(dir / "DB/LONG.TXT"));
    int lines = 0;
    // 30 columns and the CR that getline leaves on the line make 31.
    for (std::string l; std::getline(in, l); ++lines)
        EXPECT_LE(l.size(), 31u) << l;
    // An empty or missing file would pass the loop above without a single check. 270 columns
    // folded at 30 give at least nine lines, so more than five is a loose lower bound.
    EXPECT_GT(lines, 5);
    EXPECT_EQ(words_of(text_of_reply(reply("READ LONG.TXT"))), words_of(line));
}

// A text as a sysop may write one: empty lines, an indented title, then
// paragraphs of four lines of 30 numbered words, 149 and 150 columns wide.
// Every word has four characters but the 16th of every second line, which
// has five: folded at 79 columns, a line of the first kind gives one of 79,
// one of the second kind one of 74 (at 80 columns it would give one of 80).
// Each paragraph takes 612 bytes.
std::string wide_source(int paragraphs) {
    // The empty lines and the indent must not reach the index: the title expected there is the
    // first line with words in it, without its three leading blanks.
    std::string text = "\n\n   The RIG-500 service manual\n\n";
    int word = 0;
    for (int p = 0; p < paragraphs; ++p) {
        for (int line = 0; line < 4; ++line) {
            for (int w = 0; w < 30; ++w, ++word) {
                // One letter for the thousands and three digits for the rest keep each word at
                // four characters: word 1007 is 'b' and then "1007" without its first digit, so
                // "b007". 38 paragraphs have 4,560 words and reach the letter e.
                text += static_cast<char>('a' + word / 1000);
                text += std::to_string(1000 + word % 1000).substr(1);
                // 16 words of four characters and the 15 blanks between them make 79 columns. The
                // extra character makes that 80, so the 16th word goes to the next line and 15
                // words stay, 74 columns. This is what tells a fold at 79 from one at 80.
                if (line % 2 == 1 && w == 15)
                    text += "x";
                text += w < 29 ? " " : "\n";
            }
        }
        text += "\n";
    }
    return text;
}

TEST_F(DbRun, AddWithoutOptionsMakesPartsOf8000BytesLinesOf79ColumnsAndTitlesItsFirstLine) {
    // 38 paragraphs of 612 bytes come to 23,256 bytes: more than two parts of 8,000 can hold, less
    // than three. Another number of paragraphs, or words of another length, would upset the checks
    // on the parts below.
    const std::string source = wide_source(38);
    ProgramResult result = add(source, {"--index", "RIGS.IDX", "DB", "RIG500", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_NE(result.output.find("wrote RIGS.IDX: line added: RIG500.TXT    The RIG-500 service "
                                 "manual\n"),
              std::string::npos)
        << result.output;
    // Three parts of at most 8,000 bytes, the middle one so full that no
    // other paragraph would have gone in.
    ASSERT_TRUE(fs::exists(dir / "DB/RIG500.3"));
    EXPECT_FALSE(fs::exists(dir / "DB/RIG500.4"));
    std::size_t widest = 0;
    for (const char* part : {"DB/RIG500.TXT", "DB/RIG500.2", "DB/RIG500.3"}) {
        const std::string bytes = scratch::contents(dir / part);
        EXPECT_LE(bytes.size(), 8000u) << part;
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);) {
            // An assertion, since the next line takes 1 from an unsigned size: once the line is
            // known to end in CR it has at least one character, and an empty one cannot wrap round
            // to a huge width.
            ASSERT_TRUE(line.ends_with('\r')) << part;
            widest = std::max(widest, line.size() - 1);
        }
    }
    // 13 paragraphs take 7,956 bytes and leave 44 for the continuation line to RIG500.3, which
    // needs 23 with its line end. With 12 paragraphs the part would have about 7,370 bytes and
    // fail here.
    EXPECT_GT(scratch::contents(dir / "DB/RIG500.2").size(), 7900u);
    // No line wider than 79 columns, and lines as wide as that.
    EXPECT_EQ(widest, 79u);
    // Folded at blanks: every word comes back whole and in order.
    const std::vector<std::string> expected = words_of(source);
    EXPECT_EQ(words_of(text_of_reply(reply("ALL RIG500.TXT"))), expected);
    EXPECT_EQ(words_of(read_and_next("RIG500.TXT")), expected);
    // The search word is in capitals and the title in small letters, so this also shows that the
    // index line is found whatever its case.
    EXPECT_TRUE(reply_is(with_moments_masked(run("@U1 <N0CALL> *INDEX MANUAL"), "U1.OUT"), "U1.OUT",
                         {searched, contained("MANUAL"), "", "Index RIGS.IDX",
                          "RIG500.TXT    The RIG-500 service manual", "", banner, footer}));
}

// One command that must be refused. The source is laid as src.txt before the run even where the
// command does not read it. Status 1 stands for a refusal because of the text, the name or the
// database, status 2 for a command line that is wrong in itself; in the table the latter all end
// with see_help.
struct Refusal {
    const char* what;
    std::vector<std::string> args;
    std::string source;
    int status;
    std::string screen;  // all that goes to standard error
};

// What a refusal says after its reasons, when it has several.
const std::string nothing_changed = "kelvane-db: nothing was changed\n";
const std::string see_help = " (kelvane-db --help for more)\n";
const std::string continued_why =
    ": kelvane takes every line with CONTINUED in it, in any case and also inside a word, for "
    "a continuation line, and the chain would break there; reword it\n";

// A text of `paragraphs` paragraphs of one line each, every one of which
// fills a part of 256 bytes alone.
std::string one_part_per_paragraph(int paragraphs) {
    // A paragraph takes at least 202 bytes with its line end, so two come to more than 400 and
    // cannot share a part of 256. 1,000 paragraphs therefore make 1,000 parts, one more than the
    // numbers up to 999 allow.
    std::string text;
    for (int p = 0; p < paragraphs; ++p)
        text += std::string(200, 'x') + "\n\n";
    return text;
}

TEST_F(DbRun, EveryRefusalSaysWhyAndLeavesTheDatabaseAsItWas) {
    // A chain of two parts, which the refusal of a second RIG100 reports as "(2 parts)", and which
    // the rename cases try to move onto names that are taken.
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one", "Continued in RIG100.2"});
    lay("DB/RIG100.2", std::vector<std::string>{"Part two"});
    // A second part without a STRAY.TXT before it. It stands in the way of an add that needs two
    // parts and of a rename of the two-part RIG100, though no text of that name exists.
    lay("DB/STRAY.2", std::vector<std::string>{"left over"});
    lay("DB/RIG300.TXT", std::vector<std::string>{"One part"});
    // The chain names BROKEN.2, which is not laid, so a rename has to stop at the first part.
    lay("DB/BROKEN.TXT", std::vector<std::string>{"Part one", "Continued in BROKEN.2"});
    // A continuation line that a longer name makes longer than kelvane
    // follows: 32,763 bytes, then 32,767.
    const std::string long_line = "Continued in LONG.2 ";
    // The line is filled up to 32,763 bytes exactly. LONGNAME is four letters longer than LONG,
    // which makes 32,767, one byte over the 32,766 that the message gives as the limit.
    lay("DB/LONG.TXT", std::vector<std::string>{
                           "Part one", long_line + std::string(32763 - long_line.size(), 'x')});
    lay("DB/LONG.2", std::vector<std::string>{"Part two"});
    // As no case may change the database, all of them work on the layout above and their order
    // does not matter. Some sources are sized for their case: --width 0 leaves the line of 32,768
    // bytes unfolded, so it stays over the limit; the 400 and 100 characters for STRAY cannot fit
    // one part of 256 bytes, so STRAY.2 is needed; in the empty text only blanks stand before the
    // Ctrl-Z, and what follows it does not count.
    const std::vector<Refusal> cases = {
        {"a name too long",
         {"add", "DB", "RIG100ABC", "src.txt"},
         "text\n",
         1,
         "kelvane-db: the name RIG100ABC: longer than 8 characters: a DOS name has at most 8 "
         "before the point\n"},
        {"a character a continuation line cannot name",
         {"add", "DB", "RIG-4", "src.txt"},
         "text\n",
         1,
         "kelvane-db: the name RIG-4: the character '-' in it: a continuation line can name only "
         "letters and digits\n"},
        {"a line kelvane takes for a continuation line",
         {"add", "DB", "RIG500", "src.txt"},
         "Fine\nThe set was discontinued in 1991.\nFine\n",
         1,
         "kelvane-db: src.txt: line 2 holds \"discontinued\"" + continued_why + nothing_changed},
        {"a second such line named too",
         {"add", "DB", "RIG500", "src.txt"},
         "Fine\nThe set was discontinued in 1991.\nFine\nTo be CONTINUED\n",
         1,
         "kelvane-db: src.txt: line 2 holds \"discontinued\"" + continued_why +
             "kelvane-db: src.txt: line 4 holds \"CONTINUED\"" + continued_why + nothing_changed},
        {"a line longer than kelvane reads",
         {"add", "--width", "0", "DB", "R5", "src.txt"},
         "Fine\n" + std::string(32768, 'x') + "\n",
         1,
         "kelvane-db: src.txt: line 2 is longer than 32,767 bytes, more than kelvane reads in a "
         "line; fold it (--width)\n" +
             nothing_changed},
        {"more parts than a part name can number",
         {"add", "--part-size", "256", "DB", "R5", "src.txt"},
         one_part_per_paragraph(1000),
         1,
         "kelvane-db: src.txt: it makes 1000 parts, more than 999: give a larger --part-size\n" +
             nothing_changed},
        {"a name that is there",
         {"add", "DB", "RIG100", "src.txt"},
         "text\n",
         1,
         "kelvane-db: RIG100.TXT is there already (2 parts): --replace replaces it, rename or "
         "remove moves it away\n"},
        {"a part in the way",
         {"add", "--part-size", "256", "DB", "STRAY", "src.txt"},
         std::string(400, 'x') + "\n" + std::string(100, 'y') + "\n",
         1,
         "kelvane-db: the database DB: STRAY.2 is there already and is no part of STRAY.TXT: "
         "remove or rename it first\n" +
             nothing_changed},
        {"an index that kelvane does not search",
         {"add", "--index", "RIGS.TXT", "DB", "R5", "src.txt"},
         "text\n",
         1,
         "kelvane-db: the index RIGS.TXT: not an index file: kelvane searches only files named "
         "*.IDX\n"},
        {"an index that is not a DOS name",
         {"add", "--index", "rigindexes.idx", "DB", "R5", "src.txt"},
         "text\n",
         1,
         "kelvane-db: the index rigindexes.idx: not a DOS name (a base name longer than 8 "
         "characters)\n"},
        {"an empty text",
         {"add", "DB", "R5", "src.txt"},
         "\n  \n\x1a more\n",
         1,
         "kelvane-db: src.txt: the text is empty\n" + nothing_changed},
        {"a source that is not there",
         {"add", "DB", "R5", "nothing.txt"},
         "text\n",
         1,
         "kelvane-db: nothing.txt cannot be read (File NOT found)\n"},
        {"no database directory",
         {"add", "NODB", "R5", "src.txt"},
         "text\n",
         1,
         "kelvane-db: NODB: no such directory\n"},
        {"a database directory that is a file",
         {"add", "DB/RIG300.TXT", "R5", "src.txt"},
         "text\n",
         1,
         "kelvane-db: DB/RIG300.TXT is not a directory\n"},
        {"remove of a text not there",
         {"remove", "DB", "R5"},
         "",
         1,
         "kelvane-db: R5.TXT is not there: nothing was changed\n"},
        {"remove of a name no text can have",
         {"remove", "DB", "RIG_1"},
         "",
         1,
         "kelvane-db: the name RIG_1: the character '_' in it: a continuation line can name only "
         "letters and digits\n"},
        {"rename of a text not there",
         {"rename", "DB", "R5", "R6"},
         "",
         1,
         "kelvane-db: R5.TXT is not there: nothing was changed\n"},
        {"rename onto a text there",
         {"rename", "DB", "RIG100", "RIG300"},
         "",
         1,
         "kelvane-db: rename RIG100 RIG300: RIG300.TXT is there already: remove it or choose "
         "another name\n" +
             nothing_changed},
        {"rename onto a part there",
         {"rename", "DB", "RIG100", "STRAY"},
         "",
         1,
         "kelvane-db: rename RIG100 STRAY: STRAY.2 is there already: remove it or choose another "
         "name\n" +
             nothing_changed},
        {"rename onto the same name, written another way",
         {"rename", "DB", "rig100", "RIG100.TXT"},
         "",
         1,
         "kelvane-db: the names are the same: nothing to do\n"},
        {"rename of a chain that breaks",
         {"rename", "DB", "BROKEN", "B2"},
         "",
         1,
         "kelvane-db: rename BROKEN B2: BROKEN.TXT names the next part BROKEN.2, which is not "
         "there; mend the chain first (kelvane-check)\n" +
             nothing_changed},
        {"rename that would make a continuation line too long",
         {"rename", "DB", "LONG", "LONGNAME"},
         "",
         1,
         "kelvane-db: rename LONG LONGNAME: LONG.TXT: its continuation line cannot be rewritten "
         "to name LONGNAME.2: it would be longer than the 32,766 bytes of a continuation line "
         "that kelvane follows\n" +
             nothing_changed},
        {"list of no database directory",
         {"list", "NODB"},
         "",
         1,
         "kelvane-db: NODB: no such directory\n"},
        {"a part size too small",
         {"add", "--part-size", "100", "DB", "R5", "src.txt"},
         "text\n",
         2,
         "kelvane-db: --part-size 100 leaves no room for the text: 256 at least" + see_help},
        {"a width that is no number",
         {"add", "--width", "7x", "DB", "R5", "src.txt"},
         "text\n",
         2,
         "kelvane-db: --width wants a whole number, not 7x" + see_help},
        {"an unknown subcommand",
         {"copy", "DB", "R5"},
         "",
         2,
         "kelvane-db: unknown subcommand copy" + see_help},
        {"an option of add on remove",
         {"remove", "--replace", "DB", "R5"},
         "",
         2,
         "kelvane-db: unknown option --replace" + see_help},
        {"words missing",
         {"rename", "DB", "R5"},
         "",
         2,
         "kelvane-db: rename wants DBDIR OLD NEW" + see_help},
        {"list of two directories",
         {"list", "DB", "DB"},
         "",
         2,
         "kelvane-db: list wants DBDIR" + see_help},
    };
    for (const Refusal& c : cases) {
        // Laid before the snapshot is taken, or the new source would itself show up as a change.
        lay("src.txt", c.source);
        auto before = snapshot();
        ProgramResult result = db(c.args);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.screen, c.screen) << c.what;
        // Standard output stays empty, so no "wrote" or "removed" line was given out before the
        // refusal.
        EXPECT_EQ(result.output, "") << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
}

TEST_F(DbRun, ReplaceTakesAwayThePartsTheNewTextNoLongerHas) {
    // The old text, about 4,100 bytes, takes at least six parts of 800. The new one of 8
    // paragraphs has about 1,050 bytes and takes two, so the later parts of the old chain are left
    // over and have to go.
    ASSERT_EQ(add(long_source(30, "\r\n"),
                  {"--index", "RIGS.IDX", "--part-size", "800", "DB", "RIG400", "src.txt"})
                  .status,
              0);
    // Makes sure that there is a fourth part to take away; without it the check that RIG400.4 is
    // gone would pass for nothing.
    ASSERT_TRUE(fs::exists(dir / "DB/RIG400.4"));
    ProgramResult result =
        add(long_source(8, "\r\n"), {"--replace", "--index", "RIGS.IDX", "--title", "Shorter now",
                                     "--part-size", "800", "DB", "RIG400", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_NE(result.output.find("removed RIG400.4: a part of the old text"), std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(dir / "DB/RIG400.4"));
    // The source was laid with CR LF and is compared with an LF one: words_of sees no difference.
    // --title changed the index line alone, and the text keeps its own first line.
    EXPECT_EQ(words_of(text_of_reply(reply("ALL RIG400.TXT"))), words_of(long_source(8, "\n")));
    // One index line for the text, the one replaced.
    EXPECT_EQ(scratch::contents(dir / "DB/RIGS.IDX"),
              crlf({"Rigs of this site", "", "RIG100.TXT    Wider receive range",
                    "RIG400.TXT    Shorter now"}));
}

TEST_F(DbRun, AnIndexThatEndsInCtrlZOrWithoutALineEndGetsTheLineInItsPlace) {
    // Three ends of an index: A.IDX closes with a Ctrl-Z, B.IDX with a line that has no line end,
    // and C.IDX is not laid at all and has to be made by the add.
    lay("DB/A.IDX", "A.TXT  first\r\n\x1a");
    lay("DB/B.IDX", "B.TXT  first");
    // The index is given in lower case, and the line must go into A.IDX, not into a new file
    // a.idx.
    ASSERT_EQ(add("Text\n", {"--index", "a.idx", "DB", "NEW1", "src.txt"}).status, 0);
    ASSERT_EQ(add("Text\n", {"--index", "B.IDX", "DB", "NEW2", "src.txt"}).status, 0);
    ASSERT_EQ(add("Text\n", {"--index", "C.IDX", "DB", "NEW3", "src.txt"}).status, 0);
    // The new line stands before the Ctrl-Z, as what follows that mark no longer counts as text.
    // In B.IDX the last line first gets the CR LF it lacks, or both entries would run together.
    EXPECT_EQ(scratch::contents(dir / "DB/A.IDX"), "A.TXT  first\r\nNEW1.TXT  Text\r\n\x1a");
    EXPECT_EQ(scratch::contents(dir / "DB/B.IDX"), "B.TXT  first\r\nNEW2.TXT  Text\r\n");
    EXPECT_EQ(scratch::contents(dir / "DB/C.IDX"), "NEW3.TXT  Text\r\n");
}

TEST_F(DbRun, RemoveTakesTheChainAndTheIndexLinesThatNameIt) {
    // The two continuation lines differ in case and in the word "file"; the chain has to be
    // followed through both to reach the third part.
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one", "Continued in file RIG100.2"});
    lay("DB/RIG100.2", std::vector<std::string>{"Part two", "continued in rig100.3"});
    lay("DB/RIG100.3", std::vector<std::string>{"Part three"});
    lay("DB/RIG300.TXT", std::vector<std::string>{"Stays"});
    // Three kinds of line: one that starts with a part of the chain, in lower case, is to go; one
    // for another text stays; one that has the name only in its description stays too and is
    // reported with a note.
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
    // kelvane itself serves no part of it now, and its index lines are gone
    // from its searches: only the line that merely mentions it is found.
    for (const std::string part : {"RIG100.TXT", "RIG100.2", "RIG100.3"}) {
        EXPECT_TRUE(reply_is(run("@U1 <N0CALL> *READ " + part), "U1.OUT",
                             {part + " is not available", ask_help, banner, footer}));
    }
    // Each word stood in one of the lines taken out, WIDER in RIGS.IDX and ALONE in OTHER.IDX, so
    // both indexes are searched for what they lost.
    for (const std::string word : {"WIDER", "ALONE"}) {
        EXPECT_TRUE(reply_is(with_moments_masked(run("@U1 <N0CALL> *INDEX " + word), "U1.OUT"),
                             "U1.OUT",
                             {searched, "found nothing matching your search criteria of " + word,
                              "", banner, footer}));
    }
    EXPECT_TRUE(reply_is(with_moments_masked(run("@U1 <N0CALL> *INDEX RIG100"), "U1.OUT"), "U1.OUT",
                         {searched, contained("RIG100"), "", "Index OTHER.IDX",
                          "RIG200.TXT  See RIG100.TXT too", "", banner, footer}));
}

TEST_F(DbRun, RenameMovesTheChainItsContinuationLinesAndItsIndexLines) {
    // At 700 bytes a part, 20 paragraphs make a chain of several parts, so there are continuation
    // lines to rewrite and not just a file to move.
    ASSERT_EQ(add(long_source(20, "\n"),
                  {"--index", "RIGS.IDX", "--part-size", "700", "DB", "RIG400", "src.txt"})
                  .status,
              0);
    // The new name has the full 8 characters, two more than the old, so the continuation lines
    // grow and the index line has less room for its blanks.
    ProgramResult result = db({"rename", "DB", "RIG400", "RIG4000A"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_NE(result.output.find("removed RIG400.TXT: now RIG4000A.TXT"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("check: no problem in "), std::string::npos) << result.output;
    // The point belongs to the pattern: RIG4000A.TXT also starts with "RIG400", and without the
    // point the new files would be taken for old ones.
    for (const auto& entry : fs::directory_iterator(dir / "DB"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("RIG400.")) << entry.path();
    EXPECT_EQ(words_of(text_of_reply(reply("ALL RIG4000A.TXT"))), words_of(long_source(20, "\n")));
    EXPECT_EQ(words_of(read_and_next("RIG4000A.TXT")), words_of(long_source(20, "\n")));
    EXPECT_NE(scratch::contents(dir / "DB/RIG4000A.TXT").find("\r\nContinued in RIG4000A.2\r\n"),
              std::string::npos);
    // The name grew by two characters and the blanks after it went from four to two, so the
    // description stays in its column.
    EXPECT_EQ(scratch::contents(dir / "DB/RIGS.IDX"),
              crlf({"Rigs of this site", "", "RIG100.TXT    Wider receive range",
                    "RIG4000A.TXT  The RIG-400 receive filter      mod"}));
    // kelvane's INDEX finds the text under its new name, and under the old
    // one no more.
    EXPECT_TRUE(reply_is(
        with_moments_masked(run("@U1 <N0CALL> *INDEX RECEIVE"), "U1.OUT"), "U1.OUT",
        {searched, contained("RECEIVE"), "", "Index RIGS.IDX", "RIG100.TXT    Wider receive range",
         "RIG4000A.TXT  The RIG-400 receive filter      mod", "", banner, footer}));
    // Searched with .TXT, as RIG400 alone would also match the new name RIG4000A.TXT.
    EXPECT_TRUE(reply_is(with_moments_masked(run("@U1 <N0CALL> *INDEX RIG400.TXT"), "U1.OUT"),
                         "U1.OUT",
                         {searched, "found nothing matching your search criteria of RIG400.TXT", "",
                          banner, footer}));
}

TEST_F(DbRun, RenameRewritesAContinuationLineTheSysopWroteByHand) {
    // The first line has "continued" in it too but names no part of the chain, so it must come
    // through as it is. Only the last line names OLD.2.
    lay("DB/OLD.TXT", std::vector<std::string>{"Discontinued in 1991.", "Part one",
                                               "To be continued in file OLD.2, see there"});
    lay("DB/OLD.2", std::vector<std::string>{"Part two"});
    ASSERT_EQ(db({"rename", "DB", "OLD", "NEW"}).status, 0);
    // The new name takes the place of the old one and of the comma right after it; the sysop's
    // words on both sides stay.
    EXPECT_EQ(
        scratch::contents(dir / "DB/NEW.TXT"),
        crlf({"Discontinued in 1991.", "Part one", "To be continued in file NEW.2 see there"}));
    // This continuation line does not start with "Continued in ", so text_of_reply leaves it in,
    // and its words are expected between those of the two parts.
    EXPECT_EQ(
        words_of(text_of_reply(reply("ALL NEW.TXT"))),
        words_of(
            "Discontinued in 1991. Part one To be continued in file NEW.2 see there Part two"));
}

TEST_F(DbRun, ADryRunSaysWhatWouldChangeAndChangesNothing) {
    // remove and rename refuse a text that is not there, so without this file they would end with
    // status 1 and never come to a dry run.
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one"});
    lay("src.txt", "Text\n");
    // Taken once, after the files are laid, and compared after each command, so that a change is
    // put down to the subcommand that made it.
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
    // The text has about 2,700 bytes and makes at least four parts of 800, so there are parts
    // beyond the blocked second one that can already be in place when the failure comes.
    lay("src.txt", long_source(20, "\n"));
    auto before = snapshot();
    ProgramResult result =
        db({"add", "--index", "RIGS.IDX", "--part-size", "800", "DB", "RIG400", "src.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.screen.find("RIG400.2 cannot be written"), std::string::npos) << result.screen;
    EXPECT_NE(result.screen.find("the database is as it was"), std::string::npos) << result.screen;
    // Takes in the index as well as the parts: neither a part put in place before the failure nor
    // a new line in RIGS.IDX may be left.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DbRun, NothingIsWrittenThroughALink) {
    lay("outside.txt", "not the database's\r\n");
    // The target counts from the directory of the link, so "../outside.txt" in DB is the file laid
    // just above.
    fs::create_symlink("../outside.txt", dir / "DB/LINKED.TXT");
    ProgramResult result = add("New text\n", {"--replace", "DB", "LINKED", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    // Had the new text been written to the name as it stood, it would have gone through the link
    // into this file. The link itself is replaced by a plain file instead, which is_symlink,
    // looking at the name and not at its target, confirms below.
    EXPECT_EQ(scratch::contents(dir / "outside.txt"), "not the database's\r\n");
    EXPECT_FALSE(fs::is_symlink(dir / "DB/LINKED.TXT"));
    EXPECT_EQ(scratch::contents(dir / "DB/LINKED.TXT"), "New text\r\n");
}

// A sysop may run it as root on the BBS's database: it works as the owner of
// the directory, so that a link the owner planted does not reach what only
// root may read, and what it writes is the owner's.
TEST_F(DbRun, StartedAsRootItWorksAsTheDatabasesOwner) {
    // Only root can give files to another user, so for anyone else the test ends here as skipped,
    // not as passed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the database to another user";
    // The number that Linux systems commonly give to nobody; what matters here is that it is not
    // root's.
    const uid_t nobody = 65534;
    // The search bit on both directories lets the other user pass through to DB. Without it the
    // program, once it works as that user, could not reach the database at all, and the rename
    // would fail for the wrong reason.
    fs::permissions(parent, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    lay("secret", "root's alone\r\n");
    // With read and write for root alone, opening it through the link works for root and fails for
    // the owner of the database: the difference the rename below depends on.
    fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../secret", dir / "DB/SECRET.TXT");
    // lchown changes the link itself. For SECRET.TXT a chown would follow it and hand over the
    // secret file, which the owner could then read, and the test would show nothing.
    for (const char* path : {"DB", "DB/RIGS.IDX"})
        ASSERT_EQ(::lchown((dir / path).c_str(), nobody, nobody), 0);
    ::lchown((dir / "DB/SECRET.TXT").c_str(), nobody, nobody);

    // To rename the text the program has to read it, and as the owner it cannot. No PUBLIC.TXT may
    // appear, since that would be a copy of root's file under a name in the database.
    ProgramResult renamed = db({"rename", "DB", "SECRET", "PUBLIC"});
    EXPECT_EQ(renamed.status, 1);
    EXPECT_FALSE(fs::exists(dir / "DB/PUBLIC.TXT"));
    ProgramResult added = add("Text\n", {"--index", "RIGS.IDX", "DB", "R5", "src.txt"});
    ASSERT_EQ(added.status, 0) << added.screen;
    // The word struct is needed, as stat is also the name of the function called below.
    struct stat facts {};
    ASSERT_EQ(::stat((dir / "DB/R5.TXT").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, nobody);
    // The index was there before and belonged to the owner; after the rewrite it must still be the
    // owner's and not root's.
    ASSERT_EQ(::stat((dir / "DB/RIGS.IDX").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, nobody);

    // A directory of root's that anyone may write is refused.
    ASSERT_EQ(::lchown((dir / "DB").c_str(), 0, 0), 0);
    // The owner is now root, so working as the owner would mean working as root, in a directory
    // where any user can put or swap files.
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
    // Opens the same lock file that kelvane-db takes. O_CLOEXEC matters: a flock lock belongs to
    // the open file, and a started program that inherited the descriptor would keep it locked
    // after the close here and wait for itself.
    const int held =
        ::open((dir / "DB/.kelvane-db.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Started without waiting for its end, which is why the source is laid by hand and add(),
    // which runs the program to its end, is not used.
    Started second = start_args({"add", "DB", "R5", "src.txt"}, {}, dir, KELVANE_DB_BINARY, true);
    // Bounded: it is still waiting after a while, and goes on once the lock
    // is given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A program that took no notice of the lock would normally have written the part by now. On a
    // slow machine it may not have got that far, which can hide a mistake but cannot make a
    // correct program fail.
    EXPECT_FALSE(fs::exists(dir / "DB/R5.TXT"));
    ::close(held);
    RunResult result = wait_for(second);
    EXPECT_EQ(result.status, 0) << result.screen;
    EXPECT_TRUE(fs::exists(dir / "DB/R5.TXT"));
    // The one that had to wait also clears the lock file away when it is done, though the file was
    // made by the test.
    EXPECT_FALSE(fs::exists(dir / "DB/.kelvane-db.lock"));
    fs::remove(second.output_path);
}

// Another one that keeps the lock all the while: each change gives up after
// the wait (shortened here from 30 seconds by the fault hook's
// KELVANE_LOCK_WAIT), says so, and changes nothing.
TEST_F(DbRun, AChangeGivesUpWhenAnotherOneKeepsTheDatabase) {
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one"});
    lay("src.txt", "Text\n");
    const int held =
        ::open((dir / "DB/.kelvane-db.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Taken with the lock file already there, so a change that gives up has to leave that file in
    // place too.
    auto before = snapshot();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "--index", "RIGS.IDX", "DB", "R5", "src.txt"},
          std::vector<std::string>{"remove", "DB", "RIG100"},
          std::vector<std::string>{"rename", "DB", "RIG100", "RIG101"}}) {
        // The binary with the fault hook is used here, as the wait is set through its environment.
        // The message still speaks of 30 seconds, whatever the wait was set to.
        Started started =
            start_args(args, {"KELVANE_LOCK_WAIT=200"}, dir, KELVANE_DB_FAULTS_BINARY, true);
        RunResult result = wait_for(started);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_EQ(result.screen,
                  "kelvane-db: another kelvane-db has been changing DB for 30 seconds; try again "
                  "when it is done\n")
            << args[0];
        EXPECT_EQ(scratch::contents(started.output_path), "") << args[0];
        // Removed before the comparison, so the captured output cannot count as a change to the
        // directory.
        fs::remove(started.output_path);
        EXPECT_EQ(snapshot(), before) << args[0];
    }
    ::close(held);
}

// The check after a change looks at the files it touched: an index file
// written on Linux, its lines ended by LF alone, is named with its mend
// once a line is added to it; another file's problem is not kelvane-db's
// to tell.
TEST_F(DbRun, TheCheckAfterAChangeNamesTheProblemsOfTheFilesItTouched) {
    lay("DB/A.TXT", std::vector<std::string>{"First"});
    lay("DB/B.TXT", std::vector<std::string>{"Second"});
    // Both lines name texts that are there, so the line ends are the one thing left to report
    // about this index.
    lay("DB/LF.IDX", "A.TXT  first\nB.TXT  second\n");
    // Has the same LF line ends but is not touched by the add; the expected output must not
    // mention it.
    lay("DB/LOOSE.TXT", "Also LF alone\nhere\n");
    ProgramResult result = add("Text\n", {"--index", "LF.IDX", "DB", "NEW", "src.txt"});
    ASSERT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(result.screen, "");
    // The size is that of "Text" with CR LF. The count stays at 2 because the added line ends in
    // CR LF. The problem goes to standard output and the status is still 0, as the change itself
    // was made.
    EXPECT_EQ(result.output,
              "wrote NEW.TXT: part 1 of 1, 6 bytes\n"
              "wrote LF.IDX: line added: NEW.TXT  Text\n"
              "check: LF.IDX: 2 lines end in LF alone, and only CR ends a line, so the program "
              "reads such lines as one: convert the file to CR LF (kelvane-check --fix)\n");
}

TEST_F(DbRun, ListShowsTheTextsAndWhatTheCheckWouldFind) {
    // With RIGS.IDX from SetUp each finding has one example: RIG100 is whole and indexed, RIG300
    // has no index line, LOST.2 belongs to no chain, and MORE.IDX names a text that is not there.
    lay("DB/RIG100.TXT", std::vector<std::string>{"Part one", "Continued in RIG100.2"});
    lay("DB/RIG100.2", std::vector<std::string>{"Part two"});
    lay("DB/RIG300.TXT", std::vector<std::string>{"No index names it"});
    lay("DB/LOST.2", std::vector<std::string>{"No chain reaches it"});
    lay("DB/MORE.IDX", std::vector<std::string>{"GONE.TXT  a text removed by hand"});
    ProgramResult result = db({"list", "DB"});
    ASSERT_EQ(result.status, 0) << result.screen;
    // Sizes count CR LF: 10 and 23 bytes make the 33 of RIG100.TXT, and 10 more the 43 of the
    // chain. LOST.2 is not counted among the texts. The check's 6 files are the four laid parts
    // and the two indexes; what list itself finds does not count as a problem there.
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
    // Both texts have the same number of words of the same length, so they are cut alike, and one
    // word count serves for a reply from either. The title has no w and stays the same.
    for (char& c : two)
        c = c == 'w' ? 'v' : c;
    lay("one.txt", one);
    lay("two.txt", two);
    ASSERT_EQ(db({"add", "--part-size", "600", "DB", "RIG400", "one.txt"}).status, 0);
    // Odd while the text is being renamed away and back; counts every change.
    std::atomic<int> rename_phase{0};
    std::atomic<bool> done{false};
    std::thread sysop([&] {
        // RIG400 starts out with one.txt, so round 0 puts in two.txt, and from then on each round
        // swaps the text.
        for (int round = 0; round < 40; ++round) {
            EXPECT_EQ(db({"add", "--replace", "--part-size", "600", "DB", "RIG400",
                          round % 2 ? "one.txt" : "two.txt"})
                          .status,
                      0);
            // Raised before the first rename and again after the second, so the number is odd for
            // the whole time in which RIG400 may be missing. A failed expectation does not end the
            // thread, so done is still set at the end.
            ++rename_phase;
            EXPECT_EQ(db({"rename", "DB", "RIG400", "RIG401"}).status, 0);
            EXPECT_EQ(db({"rename", "DB", "RIG401", "RIG400"}).status, 0);
            ++rename_phase;
        }
        done = true;
    });
    int reads = 0;
    int failures = 0;
    // Ends with the sysop's last round; the limits on reads and failures stop it sooner if the
    // runs are very fast or keep going wrong.
    while (!done && reads < 2000 && failures < 5) {
        ++reads;
        const bool all = reads % 2 == 0;
        // Read before the run is started. Read later, it could miss a rename that began in
        // between, and a rightful "not available" would count as a failure.
        const int phase_before = rename_phase;
        // Only the reply and the error log are read back: the rest of the
        // spool directory changes under the reader.
        Started started =
            start(all ? "@U1 <N0CALL> *ALL RIG400.TXT" : "@U1 <N0CALL> *READ RIG400.TXT");
        RunResult result = wait_for(started);
        std::string got = scratch::contents(dir / "U1.OUT");
        const bool error_logged = fs::exists(dir / "ERROR.LOG");
        // An odd number means that a rename was under way at the start. Comparing the numbers also
        // catches one that began and ended within the run: from 4 to 6 both are even, yet the text
        // was away for a time.
        const bool renamed_meanwhile = phase_before % 2 == 1 || rename_phase != phase_before;
        std::vector<std::string> words = words_of(text_of_reply(got));
        bool fine = result.status == 0 && !error_logged;
        // The refusal has to be the start of the reply, the text being missing as a whole, and is
        // accepted only if a rename overlapped the run.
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
            // Otherwise the log of this failure would still be there after the next run and make
            // each later read fail as well.
            fs::remove(dir / "ERROR.LOG");
        }
    }
    // The loop may have ended while the sysop is still at work. The thread uses variables of this
    // function, and a std::thread destroyed before it is joined ends the whole program.
    sysop.join();
    // If the changes were over after a few reads, the two would hardly have overlapped and the
    // test would have shown little.
    EXPECT_GT(reads, 10);
}

}  // namespace
}  // namespace runs
