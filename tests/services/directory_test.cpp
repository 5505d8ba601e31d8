#include "services/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_directory.h"
#include "services/channels.h"
#include "services/host.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class Directory : public ScratchDirectory {
  protected:
    // Every name the search gives for a pattern, in its order.
    static std::vector<std::string> search_all(const std::string& pattern) {
        std::vector<std::string> names;
        // The loop has to stop at the first empty name, since another find_next_file after it
        // fails with 5. Starting a different search inside the loop would replace this one.
        for (std::string name = find_first_file(pattern); !name.empty(); name = find_next_file()) {
            names.push_back(name);
        }
        return names;
    }

    // Channel 3 has to be free. The line read tells which of several similarly named files was
    // reached.
    static std::string read_first_line(const std::string& name) {
        open_file(name, 3, OpenMode::input);
        std::string line = read_line(3);
        close_file(3);
        return line;
    }
};

using Names = std::vector<std::string>;

TEST_F(Directory, FindsLowerCaseNamesInALowerCaseDirectory) {
    put("mods/rig100.txt", "lower\r\n");
    put("mods/Rig200.Txt", "mixed\r\n");
    EXPECT_EQ(find_first_file("MODS\\RIG100.TXT"), "RIG100.TXT");
    EXPECT_EQ(search_all("mods\\rig*.*"), (Names{"RIG100.TXT", "RIG200.TXT"}));
    EXPECT_EQ(read_first_line("MODS\\RIG100.TXT"), "lower");
    EXPECT_EQ(read_first_line("mods/rig200.txt"), "mixed");
}

TEST_F(Directory, AFileIsPresentOnlyUnderItsOwnBareName) {
    put("db/rig100.txt", "x\r\n");
    put("db/RIG100", "x\r\n");
    put("TOP.TXT", "x\r\n");
    struct {
        const char* directory;
        const char* name;
        // A name counts as present only if it is the plain upper-case name that a search gives.
        // Wildcards, a trailing point, small letters or a path in the name therefore make it
        // absent, even where a file could be reached that way.
        bool present;
    } cases[] = {
        {"DB\\", "RIG100.TXT", true},  {"db/", "RIG100.TXT", true},
        {"DB\\", "rig100.txt", false},  // the search gives upper-case names
        {"DB\\", "RIG*.TXT", false},   {"DB\\", "RIG100", true},
        {"DB\\", "RIG100.", false},    {"DB\\", "..\\TOP.TXT", false},
        {"", "TOP.TXT", true},         {"DB\\", "NONE.TXT", false},
        {"NODIR\\", "TOP.TXT", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_present(c.directory, c.name), c.present) << c.directory << c.name;
        // The name is remembered as directory and name joined, whether or not the file is there,
        // and even when the check below fails with 64.
        EXPECT_EQ(file_named_last(), std::string(c.directory) + c.name);
    }
    EXPECT_EQ(error_of([] { file_present("DB\\", "A+B.TXT"); }), 64);
    EXPECT_EQ(file_named_last(), "DB\\A+B.TXT");
}

TEST_F(Directory, OfNamesDifferingInCaseTheLeastHostNameCounts) {
    put("Rig.txt", "Rig\r\n");
    put("rig.txt", "rig\r\n");
    // Both host names become RIG.TXT, and one entry stands for them. "Rig.txt" is the lesser in
    // byte order, since 'R' is 0x52 and 'r' is 0x72, so its content is the one read.
    EXPECT_EQ(search_all("*.*"), Names{"RIG.TXT"});
    EXPECT_EQ(read_first_line("RIG.TXT"), "Rig");
    put("RIG.TXT", "exact\r\n");
    // RIG.TXT was put there from outside after the directory had been read, so the kept entries
    // must go before it can be expected to win.
    reset_directory_cache();
    EXPECT_EQ(read_first_line("rig.txt"), "exact");
}

TEST_F(Directory, TheExactNameWinsEvenWhenItIsNoFile) {
    fs::create_directory("NOTE.TXT");
    put("note.txt", "file\r\n");
    // The directory with the exact name hides note.txt, so the search finds no file and opening
    // gives 75. A dangling link hides its neighbour in the same way, with 53.
    EXPECT_EQ(find_first_file("NOTE.TXT"), "");
    EXPECT_EQ(error_of([] { open_file("NOTE.TXT", 3, OpenMode::input); }), 75);
    fs::create_symlink("nowhere", "GONE.TXT");
    put("gone.txt", "file\r\n");
    EXPECT_EQ(error_of([] { open_file("GONE.TXT", 3, OpenMode::input); }), 53);
}

// A name given in full is found on the host as written when it is there;
// whatever the directory holds beside it, the search, the lookup and the path
// are what they are when the whole directory is read and kept first.
TEST_F(Directory, ANameGivenInFullIsFoundAsWhenTheWholeDirectoryIsRead) {
    put("DB/PLAIN.TXT", "plain\r\n");
    put("DB/TWIN.TXT", "upper\r\n");
    put("DB/twin.txt", "lower\r\n");
    put("DB/lower.txt", "lower only\r\n");
    put("DB/Mixed.Txt", "mixed\r\n");
    put("DB/mixed.txt", "least of the small\r\n");
    fs::create_directory("DB/DIR.TXT");
    put("DB/dir.txt", "file beside a directory\r\n");
    ASSERT_EQ(::mkfifo("DB/PIPE.TXT", 0600), 0);
    put("DB/pipe.txt", "file beside a pipe\r\n");
    fs::create_symlink("nowhere", "DB/GONE.TXT");
    put("DB/gone.txt", "file beside a dangling link\r\n");
    fs::create_symlink("PLAIN.TXT", "DB/LINK.TXT");
    // The four-letter extension is no DOS name, so asking for LONGNAME.TXT must not lead to this
    // file.
    put("DB/LONGNAME.TXTX", "");
    fs::create_directory("db2");
    put("db2/IN.TXT", "in a lower-case directory\r\n");
    // Everything a caller can learn about one name, compared as a whole so that a difference in
    // any part shows.
    struct Seen {
        std::string found, path;
        HostKind kind;
        int error;  // opening for input
        bool operator==(const Seen&) const = default;
    };
    auto seen = [](const std::string& name) {
        Seen what{find_first_file(name), found_file_path(), HostKind::missing, 0};
        // The first call only fetches the error number. It is repeated for the kind when it
        // succeeds, so a name that cannot be resolved keeps HostKind::missing.
        what.error = error_of([&name] { resolve_file(name, "test"); });
        if (what.error == 0)
            what.kind = resolve_file(name, "test").kind;
        int opened = error_of([&name] { open_file(name, 3, OpenMode::input); });
        // If the opening failed, channel 3 is not open and closing it is ignored.
        close_file(3);
        // The failure of resolving comes before that of opening. A directory, for example,
        // resolves well and gives its number only when opened.
        what.error = what.error != 0 ? what.error : opened;
        return what;
    };
    for (const char* name : {"DB\\PLAIN.TXT", "DB\\TWIN.TXT", "DB\\LOWER.TXT", "DB\\MIXED.TXT",
                             "DB\\DIR.TXT", "DB\\PIPE.TXT", "DB\\GONE.TXT", "DB\\LINK.TXT",
                             "DB\\NONE.TXT", "DB\\LONGNAME.TXT", "DB2\\IN.TXT", "NODIR\\X.TXT"}) {
        // Each name is looked up twice from a known state: once with nothing kept, and once after
        // both the DB directory and the one above it have been read.
        reset_directory_cache();
        Seen alone = seen(name);
        reset_directory_cache();
        find_first_file("DB\\*.*");  // the whole directories kept first
        // The upper directory matters too, because DB2 is found there under its lower-case name
        // db2.
        find_first_file("*.*");
        Seen after_reading = seen(name);
        EXPECT_EQ(alone, after_reading)
            << name << ": found " << alone.found << " at " << alone.path << " against "
            << after_reading.found << " at " << after_reading.path;
    }
    reset_directory_cache();
    EXPECT_EQ(seen("DB\\TWIN.TXT").path, host_current_directory() + "/DB/TWIN.TXT");
    // With no file spelt MIXED.TXT, the least host name wins: 'M' is 0x4D and 'm' is 0x6D, so
    // Mixed.Txt comes before mixed.txt.
    EXPECT_EQ(seen("DB\\MIXED.TXT").path, host_current_directory() + "/DB/Mixed.Txt");
    EXPECT_EQ(seen("DB\\DIR.TXT").found, "");
    EXPECT_EQ(read_first_line("DB\\LOWER.TXT"), "lower only");
}

// The shorter path reaches the same file: relative below the current
// directory, the full path elsewhere.
TEST_F(Directory, FoundFileShortPathIsRelativeBelowTheCurrentDirectory) {
    put("db/rig.txt", "here\r\n");
    put("drive/X.TXT", "below\r\n");
    // This directory lies outside the current one, so there is no relative path to shorten to, and
    // the test removes it itself at the end.
    std::filesystem::path elsewhere = scratch::make_directory("elsewhere");
    scratch::put(elsewhere / "Y.TXT", "elsewhere\r\n");
    EXPECT_EQ(find_first_file("DB\\RIG.TXT"), "RIG.TXT");
    // The short path keeps the host's spelling, db/rig.txt, although the search was given
    // capitals.
    EXPECT_EQ(found_file_short_path(), "db/rig.txt");
    EXPECT_EQ(found_file_path(), host_current_directory() + "/db/rig.txt");
    ::setenv("KELVANE_DRIVE_E", (root_ / "drive").c_str(), 1);
    EXPECT_EQ(find_first_file("E:\\X.TXT"), "X.TXT");
    // Drive E stands for a directory below the current one here, so the path becomes relative even
    // though the name was given with a drive.
    EXPECT_EQ(found_file_short_path(), "drive/X.TXT");
    ::setenv("KELVANE_DRIVE_E", elsewhere.c_str(), 1);
    EXPECT_EQ(find_first_file("E:\\Y.TXT"), "Y.TXT");
    EXPECT_EQ(found_file_short_path(), elsewhere.string() + "/Y.TXT");
    ::unsetenv("KELVANE_DRIVE_E");
    std::filesystem::remove_all(elsewhere);
}

TEST_F(Directory, SeesOnlyOrdinaryFilesWithDosNames) {
    put("A.TXT", "");
    put(".hidden", "");
    put(".X", "");
    put("longname.text", "");
    put("toolongname", "");
    put("a b.txt", "");
    put("a+b.txt", "");
    put("sub/INNER.TXT", "");
    fs::create_directory("DIR.TXT");
    ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
    fs::create_symlink("A.TXT", "link.txt");
    fs::create_symlink("sub", "sublink");
    fs::create_symlink("missing", "dangling.txt");
    // Left out are names that start with a point, names with more than eight letters or more than
    // three in the extension, and names with a blank or a plus sign. A link counts as what it
    // leads to: link.txt reaches a file and is listed, while sublink and dangling.txt are not.
    EXPECT_EQ(search_all("*.*"), (Names{"A.TXT", "LINK.TXT"}));
    // Without a point the pattern matches only names without an extension, and there are none
    // here.
    EXPECT_EQ(search_all("*"), Names{});
    // An empty name after the directory stands for every file in it.
    EXPECT_EQ(search_all("sub\\"), Names{"INNER.TXT"});
    EXPECT_EQ(search_all("sublink\\*.TXT"), Names{"INNER.TXT"});
}

TEST_F(Directory, GivesNamesInByteOrderOfTheirUpperCase) {
    for (const char* name : {"b.txt", "A.TXT", "c", "AB", "_X", "a1", "\xE9.TXT", "Z"}) {
        put(name, "");
    }
    // The order is that of unsigned bytes after raising to capitals. '.' (0x2E) comes before '1'
    // (0x31), so A.TXT precedes A1. '_' (0x5F) comes after 'Z' (0x5A), though it would come before
    // small letters, and 0xE9 is last.
    EXPECT_EQ(search_all("*.*"), (Names{"A.TXT", "A1", "AB", "B.TXT", "C", "Z", "_X", "\xE9.TXT"}));
    EXPECT_EQ(search_all("A*"), (Names{"A1", "AB"}));
    // One character before the point, with or without an extension: C and Z match, but AB, A1 and
    // _X are too long.
    EXPECT_EQ(search_all("?.*"), (Names{"A.TXT", "B.TXT", "C", "Z", "\xE9.TXT"}));
    EXPECT_EQ(search_all("AB"), Names{"AB"});
}

TEST_F(Directory, SearchEndsAfterTheLastName) {
    put("ONE.TXT", "");
    EXPECT_EQ(error_of([] { find_next_file(); }), 5);
    EXPECT_EQ(find_first_file("*.TXT"), "ONE.TXT");
    // The end is told once with an empty name. After that there is no search to carry on, and
    // asking again fails with 5, as it does before any search or after one that found nothing.
    EXPECT_EQ(find_next_file(), "");
    EXPECT_EQ(error_of([] { find_next_file(); }), 5);
    EXPECT_EQ(find_first_file("*.DOC"), "");
    EXPECT_EQ(error_of([] { find_next_file(); }), 5);
}

TEST_F(Directory, PatternsThatReachNoDirectoryFindNothing) {
    put("DB/SUB/X.TXT", "");
    put("DB/Y.TXT", "");
    put("FILE.TXT", "");
    EXPECT_EQ(search_all("NODIR\\*.*"), Names{});
    EXPECT_EQ(search_all("D?\\*.*"), Names{});  // no wildcard in a directory
    EXPECT_EQ(search_all("D*\\Y.TXT"), Names{});
    EXPECT_EQ(search_all("FILE.TXT\\*.*"), Names{});
    EXPECT_EQ(search_all("\\..\\*.*"), Names{});
    // A forbidden character or an unknown drive raises a failure, unlike a directory that is
    // merely missing, which gives an empty search.
    EXPECT_EQ(error_of([] { find_first_file("DB\\<"); }), 64);
    EXPECT_EQ(error_of([] { find_first_file("Q:*.*"); }), 68);
    // A last part of "." or ".." names a directory, and the search then covers that directory's
    // files. DB\SUB\.. leads back to DB and gives Y.TXT; the directory SUB itself is not listed.
    EXPECT_EQ(search_all("DB\\."), Names{"Y.TXT"});
    EXPECT_EQ(search_all("DB\\SUB\\.."), Names{"Y.TXT"});
    EXPECT_EQ(search_all("db\\sub\\..\\sub\\"), Names{"X.TXT"});
}

TEST_F(Directory, OtherDrivesStandForTheirDirectories) {
    put("drive/DB/X.TXT", "drive\r\n");
    ::setenv("KELVANE_DRIVE_E", (root_ / "drive").c_str(), 1);
    // With and without the backslash after the colon, the path starts at the directory that stands
    // for the drive.
    EXPECT_EQ(search_all("E:DB\\*.*"), Names{"X.TXT"});
    EXPECT_EQ(search_all("e:\\db\\*.*"), Names{"X.TXT"});
    EXPECT_EQ(read_first_line("E:\\DB\\X.TXT"), "drive");
    ::setenv("KELVANE_DRIVE_E", (root_ / "nowhere").c_str(), 1);
    // A drive whose directory does not exist searches as empty, but creating a file there fails
    // with 76.
    EXPECT_EQ(search_all("E:*.*"), Names{});
    EXPECT_EQ(error_of([] { open_file("E:X.TXT", 3, OpenMode::output); }), 76);
    ::unsetenv("KELVANE_DRIVE_E");
}

TEST_F(Directory, SearchIsNotDisturbedByDeleting) {
    put("A.TXT", "");
    put("B.TXT", "");
    put("C.TXT", "");
    EXPECT_EQ(find_first_file("*.TXT"), "A.TXT");
    delete_files("B.TXT");
    // The names are settled when the search starts, so a name can still be given after its file
    // has been deleted. Only a new search leaves it out.
    EXPECT_EQ(find_next_file(), "B.TXT");
    EXPECT_EQ(find_next_file(), "C.TXT");
    EXPECT_EQ(find_next_file(), "");
    EXPECT_EQ(search_all("*.TXT"), (Names{"A.TXT", "C.TXT"}));
}

TEST_F(Directory, DeleteFilesRemovesEveryVisibleMatch) {
    put("A.TXT", "");
    put("b.txt", "");
    put("Dup.txt", "");
    put("dup.txt", "");
    put("C.DOC", "");
    put(".x.txt", "");
    fs::create_directory("D.TXT");
    // Of Dup.txt and dup.txt only the first is visible, 'D' coming before 'd', so only that one is
    // removed. The other then becomes visible as DUP.TXT. The directory D.TXT and the name
    // starting with a point match nothing.
    delete_files("*.TXT");
    EXPECT_EQ(host_names(), (std::set<std::string>{".x.txt", "C.DOC", "D.TXT", "dup.txt"}));
    EXPECT_EQ(search_all("*.*"), (Names{"C.DOC", "DUP.TXT"}));
}

TEST_F(Directory, DeleteFilesErrors) {
    put("DB/A.TXT", "");
    put("DB/B.TXT", "");
    fs::create_directory("DIR");
    EXPECT_EQ(error_of([] { delete_files("DB\\*.DOC"); }), 53);
    EXPECT_EQ(error_of([] { delete_files("NODIR\\*.*"); }), 53);
    EXPECT_EQ(error_of([] { delete_files("DIR"); }), 53);
    // A search for "DB\" lists the whole directory, but deleting with the same text removes
    // nothing and gives 53.
    EXPECT_EQ(error_of([] { delete_files("DB\\"); }), 53);
    EXPECT_EQ(error_of([] { delete_files("DB\\A|B"); }), 64);
    EXPECT_EQ(error_of([] { delete_files("R:*.*"); }), 68);
    open_file("db\\b.txt", 3, OpenMode::input);
    // A.TXT comes before the open B.TXT and is still there afterwards: the whole set is checked
    // for open files before the first one is removed.
    EXPECT_EQ(error_of([] { delete_files("DB\\*.TXT"); }), 55);
    EXPECT_EQ(host_names("DB"), (std::set<std::string>{"A.TXT", "B.TXT"}));
    close_file(3);
    delete_files("DB\\*.TXT");
    EXPECT_EQ(host_names("DB"), std::set<std::string>{});
}

TEST_F(Directory, TheProgramsOwnChangesAreSeenAtOnce) {
    put("OLD.TXT", "");
    EXPECT_EQ(search_all("*.*"), Names{"OLD.TXT"});
    put("OUTSIDE.TXT", "");  // not the program's doing: the kept entries stand
    EXPECT_EQ(search_all("*.*"), Names{"OLD.TXT"});

    open_file("new.txt", 1, OpenMode::output);
    close_file(1);
    EXPECT_EQ(host_names(), (std::set<std::string>{"NEW.TXT", "OLD.TXT", "OUTSIDE.TXT"}));
    // Creating NEW.TXT renews the kept entries of the directory, which brings OUTSIDE.TXT to light
    // as well.
    EXPECT_EQ(search_all("*.*"), (Names{"NEW.TXT", "OLD.TXT", "OUTSIDE.TXT"}));

    delete_files("OLD.TXT");
    EXPECT_EQ(search_all("*.*"), (Names{"NEW.TXT", "OUTSIDE.TXT"}));

    // Replacing a file that did not exist counts as a change of the directory just as creating one
    // does.
    replace_file("MORE.MOR", "x");
    EXPECT_EQ(search_all("*.*"), (Names{"MORE.MOR", "NEW.TXT", "OUTSIDE.TXT"}));
}

TEST_F(Directory, ReplaceFileWritesWholeAndLeavesNoTemporaryFile) {
    replace_file("U123.MOR", "N0CALL\r\nRIG100.2\r\n");
    EXPECT_EQ(contents("U123.MOR"), "N0CALL\r\nRIG100.2\r\n");
    // The directory is listed on the host, so a temporary file left beside the result would show
    // here.
    EXPECT_EQ(host_names(), std::set<std::string>{"U123.MOR"});

    put("u7.mor", "old contents, longer than the new\r\n");
    replace_file("U7.MOR", "new\r\n");
    EXPECT_EQ(contents("u7.mor"), "new\r\n");
    // The existing file keeps its host spelling u7.mor although it was replaced under U7.MOR.
    // Otherwise there would now be two files with one DOS name.
    EXPECT_EQ(host_names(), (std::set<std::string>{"U123.MOR", "u7.mor"}));
}

// Prepared, the replacement is written whole beside the file under a hidden
// name and the file is still as it was; completed, it is in place. One that
// is abandoned, or dropped unfinished, leaves the file as it was and nothing
// beside it.
TEST_F(Directory, ReplacementInTwoStepsMovesOnlyWhenCompleted) {
    put("U1.MOR", "old\r\n");
    {
        FileReplacement replacement;
        replacement.prepare("U1.MOR", "new\r\n");
        EXPECT_TRUE(replacement.prepared());
        EXPECT_EQ(contents("U1.MOR"), "old\r\n");
        EXPECT_EQ(host_names().size(), 3u);  // the temporary and its mark beside
        EXPECT_TRUE(host_names().count(".U1.MOR"));
        EXPECT_EQ(search_all("*.*"), Names{"U1.MOR"});  // the search never sees them
        replacement.complete();
        EXPECT_FALSE(replacement.prepared());
    }
    EXPECT_EQ(contents("U1.MOR"), "new\r\n");
    EXPECT_EQ(host_names(), std::set<std::string>{"U1.MOR"});
    {
        FileReplacement replacement;
        replacement.prepare("U1.MOR", "newer\r\n");
        replacement.abandon();
        replacement.prepare("U2.MOR", "never\r\n");
    }
    EXPECT_EQ(contents("U1.MOR"), "new\r\n");
    EXPECT_EQ(host_names(), std::set<std::string>{"U1.MOR"});
    // The checks come with the preparing: nothing is made for a file that
    // cannot be replaced.
    fs::create_directory("U3.MOR");
    FileReplacement refused;
    EXPECT_EQ(error_of([&refused] { refused.prepare("U3.MOR", "x"); }), 75);
    EXPECT_FALSE(refused.prepared());
    EXPECT_EQ(host_names(), (std::set<std::string>{"U1.MOR", "U3.MOR"}));
}

TEST_F(Directory, ReplaceFileErrors) {
    fs::create_directory("U1.MOR");
    ASSERT_EQ(::mkfifo("U2.MOR", 0600), 0);
    EXPECT_EQ(error_of([] { replace_file("U1.MOR", "x"); }), 75);
    EXPECT_EQ(error_of([] { replace_file("U2.MOR", "x"); }), 75);
    EXPECT_EQ(error_of([] { replace_file("NODIR\\U3.MOR", "x"); }), 76);
    EXPECT_EQ(error_of([] { replace_file("U*.MOR", "x"); }), 64);
    EXPECT_EQ(error_of([] { replace_file("", "x"); }), 52);
    open_file("U4.MOR", 1, OpenMode::output);
    // A file open on a channel cannot be replaced, and the lower-case spelling does not hide that
    // it is the same file.
    EXPECT_EQ(error_of([] { replace_file("u4.mor", "x"); }), 55);
    close_file(1);
    // None of the failures above may leave a temporary file or create the file that was asked for.
    EXPECT_EQ(host_names(), (std::set<std::string>{"U1.MOR", "U2.MOR", "U4.MOR"}));
    EXPECT_TRUE(fs::is_fifo("U2.MOR"));
}

// A link under the name is replaced itself; a link planted under a
// temporary name is never written through. Once replaced, the name holds a
// file of its own.
TEST_F(Directory, ReplaceFileNeverWritesThroughALink) {
    put("OUTSIDE.TXT", "outside\r\n");
    fs::create_symlink(root_ / "OUTSIDE.TXT", "U1.MOR");
    fs::create_symlink(root_ / "NOWHERE.TXT", "U2.MOR");
    replace_file("U1.MOR", "one\r\n");
    replace_file("U2.MOR", "two\r\n");
    EXPECT_FALSE(fs::is_symlink("U1.MOR"));
    EXPECT_FALSE(fs::is_symlink("U2.MOR"));
    EXPECT_EQ(contents("U1.MOR"), "one\r\n");
    EXPECT_EQ(contents("U2.MOR"), "two\r\n");
    EXPECT_EQ(contents("OUTSIDE.TXT"), "outside\r\n");
    // The absence of NOWHERE.TXT shows that the dangling link was replaced and its target was not
    // created.
    EXPECT_EQ(host_names(), (std::set<std::string>{"OUTSIDE.TXT", "U1.MOR", "U2.MOR"}));
}

// Stale temporaries are looked for where a run that made one left the mark
// (.U1.MOR), in any letter case; the mark goes with the last of them.
TEST_F(Directory, StaleReplacementsAreRemovedAndOthersLeft) {
    const std::vector<std::string> stale = {".U1.MOR.0123456789ab", ".u1.mor.zzzzzzzzzzzz",
                                            ".U1.MOR.7"};
    const std::vector<std::string> kept = {".U1.MOR.fresh0000000", ".U1.MOR.no-ours", ".U1.MOR.",
                                           ".U2.MOR.0123456789ab", "U1.MOR"};
    auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    auto lay_all = [&] {
        for (const std::string& name : stale) {
            put(name, "x");
            fs::last_write_time(name, old);
        }
        for (const std::string& name : kept) {
            put(name, "x");
            if (name != ".U1.MOR.fresh0000000")
                fs::last_write_time(name, old);
        }
    };
    lay_all();
    fs::create_symlink(root_ / "NOWHERE.TXT", ".U1.MOR.link00000000");
    // Without the mark nothing is looked for.
    remove_stale_replacements("U1.MOR");
    std::set<std::string> all(kept.begin(), kept.end());
    all.insert(stale.begin(), stale.end());
    all.insert(".U1.MOR.link00000000");
    EXPECT_EQ(host_names(), all);
    reset_directory_cache();

    // A link is judged by its own age, which is fresh here; so is the fresh
    // temporary, and the mark stays for them.
    // Ten minutes is the bound: nine is not yet stale.
    put(".U1.MOR.nine00000000", "x");
    fs::last_write_time(".U1.MOR.nine00000000",
                        fs::file_time_type::clock::now() - std::chrono::minutes(9));
    put(".U1.MOR", "");
    fs::last_write_time(".U1.MOR", old);
    remove_stale_replacements("U1.MOR");
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({".U1.MOR.link00000000", ".U1.MOR", ".U1.MOR.nine00000000"});
    EXPECT_EQ(host_names(), expected);
    fs::remove(".U1.MOR.link00000000");
    fs::remove(".U1.MOR.nine00000000");
    fs::last_write_time(".U1.MOR.fresh0000000", old);
    remove_stale_replacements("U1.MOR");
    expected = {".U1.MOR.no-ours", ".U1.MOR.", ".U2.MOR.0123456789ab", "U1.MOR"};
    EXPECT_EQ(host_names(), expected);
    // Nothing to tidy where the directory or the name leads nowhere.
    remove_stale_replacements("NODIR\\U1.MOR");
    remove_stale_replacements("U*.MOR");
}

TEST_F(Directory, RemoveLinkRemovesOnlyALink) {
    put("OUTSIDE.TXT", "outside");
    fs::create_directory("SUB");
    // The links lead to nothing, to a file and to a directory, and this one is in lower case. Each
    // is removed itself, and what it leads to stays.
    fs::create_symlink(root_ / "NOWHERE.TXT", "u1.out");
    fs::create_symlink(root_ / "OUTSIDE.TXT", "U2.OUT");
    fs::create_symlink(root_ / "SUB", "U3.OUT");
    put("U4.OUT", "a file");
    // U4.OUT is an ordinary file, U5.OUT does not exist, and NODIR has no directory. None of these
    // is a failure; the call simply does nothing.
    for (const char* name : {"U1.OUT", "U2.OUT", "U3.OUT", "U4.OUT", "U5.OUT", "NODIR\\U1.OUT"})
        remove_link(name);
    EXPECT_EQ(host_names(), (std::set<std::string>{"OUTSIDE.TXT", "SUB", "U4.OUT"}));
    EXPECT_EQ(contents("OUTSIDE.TXT"), "outside");
}

TEST_F(Directory, ResolveFileGivesTheHostPath) {
    put("db/rig.txt", "");
    std::string cwd = host_current_directory();
    HostFile found = resolve_file("DB\\RIG.TXT", "test");
    EXPECT_EQ(found.path, cwd + "/db/rig.txt");
    EXPECT_EQ(found.directory, cwd + "/db");
    EXPECT_EQ(found.kind, HostKind::regular);
    HostFile fresh = resolve_file("db\\new.txt", "test");
    // For a missing file the directory part is spelt as on the host, while the new name is in
    // capitals. This is the path a created file gets.
    EXPECT_EQ(fresh.path, cwd + "/db/NEW.TXT");
    EXPECT_EQ(fresh.kind, HostKind::missing);
    EXPECT_EQ(resolve_file("DB\\", "test").kind, HostKind::directory);
    // Only the last part may be missing. A missing directory, a file used as one, or a step above
    // the root fails with 76.
    EXPECT_EQ(error_of([] { resolve_file("NODIR\\X", "test"); }), 76);
    EXPECT_EQ(error_of([] { resolve_file("DB\\RIG.TXT\\X", "test"); }), 76);
    EXPECT_EQ(error_of([] { resolve_file("\\..\\X", "test"); }), 76);
}

TEST_F(Directory, FaultAFailingReplacementKeepsTheOldFile) {
    put("U1.MOR", "old\r\n");
    // The new text goes to a temporary file first, so a full disk strikes before the old file is
    // touched.
    inject_faults("write:1:ENOSPC");
    EXPECT_EQ(error_of([] { replace_file("U1.MOR", "new\r\n"); }), 61);
    EXPECT_EQ(contents("U1.MOR"), "old\r\n");
    EXPECT_EQ(host_names(), std::set<std::string>{"U1.MOR"});
    // Here the text is written and only the last step, the renaming, fails. U2.MOR must not
    // appear, and the temporary file must be gone.
    inject_faults("rename:1:EIO");
    EXPECT_EQ(error_of([] { replace_file("U2.MOR", "new\r\n"); }), 57);
    EXPECT_EQ(host_names(), std::set<std::string>{"U1.MOR"});
    // A failed look at the old file, or a temporary that cannot be made,
    // keeps the old file, and no temporary is left.
    inject_faults("kind:*:EIO:U1.MOR");
    EXPECT_EQ(error_of([] { replace_file("U1.MOR", "new\r\n"); }), 57);
    EXPECT_EQ(contents("U1.MOR"), "old\r\n");
    inject_faults("open:1:EACCES:U1.MOR");
    EXPECT_EQ(error_of([] { replace_file("U1.MOR", "new\r\n"); }), 75);
    EXPECT_EQ(contents("U1.MOR"), "old\r\n");
    EXPECT_EQ(host_names(), std::set<std::string>{"U1.MOR"});
    // Every temporary name taken: the attempts end, and nothing is left.
    inject_faults("create:*:EEXIST");
    EXPECT_EQ(error_of([] { replace_file("U1.MOR", "new\r\n"); }), 75);
    EXPECT_EQ(host_names(), std::set<std::string>{"U1.MOR"});
}

TEST_F(Directory, FaultAnUnreadableDirectorySearchesAsEmpty) {
    put("A.TXT", "a\r\n");
    inject_faults("list:1:EACCES");
    // An unreadable directory gives an empty result, not a failure, so the caller cannot tell it
    // from one without matching files.
    EXPECT_EQ(find_first_file("*.*"), "");
    // a name given whole still reaches the file
    EXPECT_EQ(read_first_line("A.TXT"), "a");
}

// A name that is on the host as given is found without reading its
// directory; one that is there in other letters only needs the reading.
// The look at a name given in full is a shortcut: when it fails on the
// host, the directory is read instead, and the name is found as before.
TEST_F(Directory, FaultANameFoundByTheShortcutIsFoundByReadingWhenTheShortcutFails) {
    put("DB/RIG100.TXT", "upper\r\n");
    EXPECT_EQ(find_first_file("DB\\RIG100.TXT"), "RIG100.TXT");
    for (const char* fault : {"kind:1:EIO:RIG100.TXT", "kind:1:EACCES:RIG100.TXT"}) {
        reset_directory_cache();
        inject_faults(fault);
        EXPECT_EQ(find_first_file("DB\\RIG100.TXT"), "RIG100.TXT") << fault;
        EXPECT_TRUE(file_present("DB\\", "RIG100.TXT")) << fault;
        EXPECT_EQ(read_first_line("DB\\RIG100.TXT"), "upper") << fault;
    }
}

// A name that is on the host as given is found without reading its
// directory; one that is there in other letters only needs the reading.
TEST_F(Directory, FaultANameGivenInFullNeedsNoReadingOfItsDirectory) {
    put("DB/RIG100.TXT", "upper\r\n");
    put("DB/rig200.txt", "lower\r\n");
    inject_faults("list:*:EIO");
    EXPECT_EQ(find_first_file("DB\\RIG100.TXT"), "RIG100.TXT");
    EXPECT_EQ(read_first_line("DB\\RIG100.TXT"), "upper");
    // rig200.txt is there, but matching it to capitals needs the listing, which fails, so it
    // counts as not found.
    EXPECT_EQ(find_first_file("DB\\RIG200.TXT"), "");
    EXPECT_EQ(find_first_file("DB\\RIG*.TXT"), "");
}

// In a directory of many entries a name in other letters is found by asking
// for its spellings, not by reading the directory; the least of them counts.
TEST_F(Directory, FaultANameInOtherLettersNeedsNoReadingOfALargeDirectory) {
    for (int i = 0; i < 3000; ++i)
        put("DB/F" + std::to_string(i) + ".TXT", "");
    put("DB/rig200.txt", "lower\r\n");
    put("DB/Rig200.txt", "mixed\r\n");
    fs::create_symlink(root_ / "NOWHERE.TXT", "DB/rig300.TXT");
    put("DB/rig300.txt", "after a dangling link\r\n");
    // The least name has its first small letter furthest to the right.
    put("DB/rIG500.TXT", "first letter small\r\n");
    put("DB/RiG500.txt", "least\r\n");
    put("DB/rig500.txt", "all small\r\n");
    // The least a directory: it hides the file, and opening gives 75.
    fs::create_directory("DB/RIg600.TXT");
    put("DB/rig600.txt", "behind a directory\r\n");
    // The least a link to a file: the file is found through it.
    put("DB/OTHER.TXT", "through a link\r\n");
    fs::create_symlink("OTHER.TXT", "DB/RIG70A.txt");
    put("DB/rig70a.txt", "not the least\r\n");
    inject_faults("list:*:EIO");
    EXPECT_EQ(find_first_file("DB\\RIG200.TXT"), "RIG200.TXT");
    EXPECT_EQ(read_first_line("DB\\RIG200.TXT"), "mixed");
    EXPECT_EQ(find_first_file("DB\\RIG300.TXT"), "");
    EXPECT_EQ(find_first_file("DB\\RIG400.TXT"), "");
    EXPECT_EQ(find_first_file("DB\\RIG500.TXT"), "RIG500.TXT");
    EXPECT_EQ(read_first_line("DB\\RIG500.TXT"), "least");
    EXPECT_EQ(find_first_file("DB\\RIG600.TXT"), "");
    EXPECT_EQ(error_of([] { read_first_line("DB\\RIG600.TXT"); }), 75);
    EXPECT_EQ(find_first_file("DB\\RIG70A.TXT"), "RIG70A.TXT");
    EXPECT_EQ(read_first_line("DB\\RIG70A.TXT"), "through a link");
    EXPECT_EQ(find_first_file("DB\\RIG*.TXT"), "");
}

TEST_F(Directory, FaultDeleteFilesReportsAccessDenied) {
    put("A.TXT", "");
    // A refusal by the host becomes 75, the number that opening a directory gives too.
    inject_faults("remove:1:EPERM");
    EXPECT_EQ(error_of([] { delete_files("A.TXT"); }), 75);
}

}  // namespace
}  // namespace kelvane
