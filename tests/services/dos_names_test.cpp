/*
 * Checks how DOS path text becomes a base directory, upper-case 8.3 directories and a last name,
 * and how such names are matched and validated. Names go through normalise_path with a NameUse,
 * which decides whether wildcards pass and what an empty last part becomes. Refusals are read
 * through error_of as numbers, 0 meaning that the name was accepted. Expected bases depend on the
 * process: its current directory for relative names on drive C, an environment variable for drive
 * D.
 */
#include "services/dos_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_directory.h"
#include "services/failure.h"
#include "services/host.h"

namespace kelvane {
namespace {

// An accepted name and its expected parts. The use matters: "DB\" leaves file empty for open and
// remove, but gives "*.*" for search.
struct NameCase {
    const char* name;
    NameUse use;
    std::vector<std::string> directories;
    std::string file;
};

class NormalisePath : public ::testing::TestWithParam<NameCase> {};

TEST_P(NormalisePath, GivesComponents) {
    const NameCase& c = GetParam();
    DosName dos = normalise_path(c.name, c.use);
    EXPECT_EQ(dos.directories, c.directories) << c.name;
    EXPECT_EQ(dos.file, c.file) << c.name;
    // Must hold even for "DB\SUB\..\X", where the climb only takes back SUB.
    EXPECT_FALSE(dos.above_root) << c.name;
}

// Each part is cut by itself: "longdirectory" gets a point after eight characters and keeps three
// more, giving "LONGDIRE.CTO". The bytes E9 and C9 stay as they are while the t between them
// becomes T. Wildcards pass for search, even in a directory, and in the last part for remove.
INSTANTIATE_TEST_SUITE_P(
    Rules, NormalisePath,
    ::testing::Values(NameCase{"abcdefghij", NameUse::open, {}, "ABCDEFGH.IJ"},
                      NameCase{"ABCDEFGHIJKLMN", NameUse::open, {}, "ABCDEFGH.IJK"},
                      NameCase{"rig100.text", NameUse::open, {}, "RIG100.TEX"},
                      NameCase{"ABCDEFGH.TXT", NameUse::open, {}, "ABCDEFGH.TXT"},
                      NameCase{"NOTE.", NameUse::open, {}, "NOTE"},
                      NameCase{"\xE9t\xC9.txt", NameUse::open, {}, "\xE9T\xC9.TXT"},
                      NameCase{"db\\\\sub//x.txt", NameUse::open, {"DB", "SUB"}, "X.TXT"},
                      NameCase{"longdirectory\\x", NameUse::open, {"LONGDIRE.CTO"}, "X"},
                      NameCase{"DB\\.\\X", NameUse::open, {"DB"}, "X"},
                      NameCase{"DB\\SUB\\..\\X", NameUse::open, {"DB"}, "X"},
                      NameCase{"DB\\", NameUse::open, {"DB"}, ""},
                      NameCase{"DB\\", NameUse::remove, {"DB"}, ""},
                      NameCase{"DB\\", NameUse::search, {"DB"}, "*.*"},
                      NameCase{"DB\\.", NameUse::search, {"DB"}, "*.*"},
                      NameCase{"DB\\SUB\\..", NameUse::search, {"DB"}, "*.*"},
                      NameCase{"", NameUse::search, {}, "*.*"},
                      NameCase{"C:", NameUse::search, {}, "*.*"},
                      NameCase{"db\\*.txt", NameUse::search, {"DB"}, "*.TXT"},
                      NameCase{"d?\\x*", NameUse::search, {"D?"}, "X*"},
                      NameCase{"*.*", NameUse::remove, {}, "*.*"}));

// Holds no expected code, because the whole table shares 64.
struct BadName {
    const char* name;
    NameUse use;
};

class RefusedName : public ::testing::TestWithParam<BadName> {};

TEST_P(RefusedName, Raises64) {
    EXPECT_EQ(error_of([] { normalise_path(GetParam().name, GetParam().use); }), 64)
        << GetParam().name;
}

// Neither "AB:C" nor "1:X" has a drive letter before its colon. The control character and the B
// after it are separate literals because B is a hex digit and would otherwise be read as part of
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedName,
    ::testing::Values(BadName{"A<B", NameUse::search}, BadName{"A>B", NameUse::open},
                      BadName{"A\"B", NameUse::open}, BadName{"A+B", NameUse::open},
                      BadName{"A,B", NameUse::open}, BadName{"AB:C", NameUse::open},
                      BadName{"1:X", NameUse::open}, BadName{"A;B", NameUse::open},
                      BadName{"A=B", NameUse::open}, BadName{"A[B", NameUse::open},
                      BadName{"A]B", NameUse::open}, BadName{"A|B", NameUse::open},
                      BadName{"A\x1F"
                              "B",
                              NameUse::open},
                      BadName{"A\tB", NameUse::open}, BadName{".PROFILE", NameUse::open},
                      BadName{"DB\\.X\\Y", NameUse::search}, BadName{"...", NameUse::open},
                      BadName{"A.B.C", NameUse::open},
                      // the point put in before the 9th character makes the
                      // written one a second point
                      BadName{"ABCDEFGHI.TXT", NameUse::open}, BadName{"*.TXT", NameUse::open},
                      BadName{"DB?\\X", NameUse::open}));

// A name from the root with 13 directories of 8 characters: "C:\" and 13 times
// "ABCDEFGH\" are 120 characters of the DOS form.
std::string deep(const char* prefix, const char* last) {
    std::string name = prefix;
    for (int i = 0; i < 13; ++i)
        name += "ABCDEFGH\\";
    return name + last;
}

// Length is counted with the drive in front and after parts are cut or given their point. A
// relative name counts "C:" without a separator, so "ABCDEF.TXT" behind the 13 directories makes 2
// + 117 + 10 = 129.
TEST(NameLength, CountsTheDosFormUpTo129) {
    struct Case {
        std::string name;
        NameUse use;
        bool accepted;
    };
    // In the last two rows "..\.\A.TX" adds 3 + 2 + 4 to the 120 and reaches 129, while
    // "..\..\A.TX" adds 3 + 3 + 4 and reaches 130. Climbing gives no characters back.
    const Case cases[] = {
        {deep("\\", "ABCDE.TXT"), NameUse::open, true},    // 129
        {deep("\\", "ABCDEF.TXT"), NameUse::open, false},  // 130
        {deep("C:\\", "ABCDEF.TXT"), NameUse::open, false},
        {deep("\\", "ABCDE.TXTXX"), NameUse::open, true},      // cut to 129
        {deep("\\", "ABCDEFGHI"), NameUse::open, false},       // point put in: 130
        {deep("\\\\", "ABCDE.TXT"), NameUse::open, true},      // repeated separator
        {deep("", "ABCDEF.TXT"), NameUse::open, true},         // relative: 129
        {deep("", "ABCDEFG.TXT"), NameUse::open, false},       // relative: 130
        {deep("\\", "ABCDEFGH\\"), NameUse::search, true},     // 129 before "*.*"
        {deep("\\", "ABCDE.TXT\\"), NameUse::search, false},   // the trailing "\" counts
        {deep("\\", "..\\.\\A.TX"), NameUse::search, true},    // 129
        {deep("\\", "..\\..\\A.TX"), NameUse::search, false},  // ".." counts as written
    };
    for (const Case& c : cases) {
        int error = error_of([&] { normalise_path(c.name, c.use); });
        EXPECT_EQ(error, c.accepted ? 0 : 64) << c.name.size() << " " << c.name;
    }
}

TEST(NormalisePathBase, RelativeNamesStartAtTheCurrentDirectory) {
    std::string cwd = host_current_directory();
    EXPECT_EQ(normalise_path("X", NameUse::open).base, cwd);
    EXPECT_EQ(normalise_path("c:x", NameUse::open).base, cwd);
    // "/home/bbs" gives "/home". For "/tmp" the last slash is at position 0 and the result is
    // empty, so the root is put back below.
    std::string parent = cwd.substr(0, cwd.rfind('/'));
    if (parent.empty())
        parent = "/";
    DosName up = normalise_path("..\\X", NameUse::open);
    EXPECT_EQ(up.base, parent);
    EXPECT_EQ(up.file, "X");
    DosName rooted = normalise_path("/db/x", NameUse::open);
    EXPECT_TRUE(rooted.from_root);
    EXPECT_EQ(rooted.base, "/");
    EXPECT_EQ(rooted.directories, std::vector<std::string>{"DB"});
}

// Climbing too far raises no error here: the name is returned with above_root set, so a caller has
// to test that flag.
TEST(NormalisePathBase, ClimbingAboveTheRootNamesNothing) {
    EXPECT_TRUE(normalise_path("\\..\\X", NameUse::open).above_root);
    EXPECT_TRUE(normalise_path("C:\\DB\\..\\..\\*.*", NameUse::search).above_root);
    std::string climbs;
    // Adds one "..\" for each slash: from "/a/b" two of them land exactly on the root, which is
    // still allowed, and one more goes past it.
    for (char c : host_current_directory()) {
        if (c == '/')
            climbs += "..\\";
    }
    EXPECT_FALSE(normalise_path(climbs + "X", NameUse::open).above_root);
    EXPECT_TRUE(normalise_path(climbs + "..\\X", NameUse::open).above_root);
}

// The environment belongs to the whole process. Clearing it first keeps out values inherited from
// the shell, and clearing it afterwards keeps a test's values from the next one.
class Drives : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        ::unsetenv("KELVANE_DRIVE_C");
        ::unsetenv("KELVANE_DRIVE_D");
    }
};

TEST_F(Drives, AnotherLetterNeedsItsVariable) {
    EXPECT_EQ(error_of([] { normalise_path("D:X", NameUse::open); }), 68);
    EXPECT_EQ(error_of([] { normalise_path("d:\\*.*", NameUse::search); }), 68);
    ::setenv("KELVANE_DRIVE_D", "", 1);
    // An empty value counts as no variable.
    EXPECT_EQ(error_of([] { normalise_path("D:X", NameUse::open); }), 68);
    // the drive is judged before the characters of the name
    EXPECT_EQ(error_of([] { normalise_path("D:<", NameUse::open); }), 68);

    ::setenv("KELVANE_DRIVE_D", "/srv/bbs/", 1);
    // The value's trailing slash is dropped from the base, and the lower-case letter comes back as
    // D.
    DosName relative = normalise_path("d:db\\x", NameUse::open);
    EXPECT_EQ(relative.drive, 'D');
    EXPECT_EQ(relative.base, "/srv/bbs");
    EXPECT_EQ(relative.directories, std::vector<std::string>{"DB"});
    DosName rooted = normalise_path("D:\\X", NameUse::open);
    // On this drive a rooted name has the same base as a relative one, unlike on drive C.
    EXPECT_EQ(rooted.base, "/srv/bbs");
    EXPECT_FALSE(rooted.above_root);
    // the drive's directory is its root: nothing lies above it
    EXPECT_TRUE(normalise_path("D:..\\X", NameUse::open).above_root);
}

TEST_F(Drives, DriveCIsTheHostRootWhateverItsVariable) {
    ::setenv("KELVANE_DRIVE_C", "/elsewhere", 1);
    EXPECT_EQ(normalise_path("C:\\X", NameUse::open).base, "/");
    EXPECT_EQ(normalise_path("\\X", NameUse::open).base, "/");
    EXPECT_EQ(normalise_path("X", NameUse::open).base, host_current_directory());
}

// A pattern without a point asks for an empty extension, so "*" matches README but not README.TXT.
TEST(WildcardMatch, MatchesBaseAndExtensionApart) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A "?" may stand for the blank past the end of a part, but a letter may not: "X.T?" matches
    // X.T, while "X.T*" fails on X because T meets a blank. In "A*B.TXT" the "*" takes the rest of
    // the base, the B is ignored, and comparison resumes at the extension.
    const Case cases[] = {
        {"AB*", "AB12", true},
        {"AB*", "AB12.TXT", false},
        {"AB*.*", "AB12", true},
        {"AB*.*", "AB12.TXT", true},
        {"*", "README", true},
        {"*", "README.TXT", false},
        {"*.*", "X", true},
        {"A?", "A", true},  // "?" against the blank that fills the base
        {"A?", "AB", true},
        {"A?", "ABC", false},
        {"A?.TXT", "A.TXT", true},
        {"X.T?", "X.T", true},
        {"X.T?", "X.TX", true},
        {"X.T?", "X.TXT", false},
        {"X.T*", "X", false},
        {"????????.???", "ABCDEFGH.TXT", true},
        {"ABC", "ABC", true},
        {"ABC", "ABC.TXT", false},
        {"ABC", "ABCD", false},
        {"ABC.TXT", "ABC.TX", false},
        {"A*B.TXT", "AXYZ.TXT", true},  // "*" ends its part
        {"*.TXT", "RIG.DOC", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

// Nothing is shortened or repaired here: "A.TEXT" and "A." are refused, although normalise_path
// cuts a long extension and drops a closing point.
TEST(IsDosName, AcceptsOnly83Names) {
    for (const char* name :
         {"A", "ABCDEFGH", "ABCDEFGH.TXT", "A.B", "RIG-100.$$$", "\xE9\xFF.\x80", "_~!#.@%&"}) {
        EXPECT_TRUE(is_dos_name(name)) << name;
    }
    for (const char* name :
         {"",    ".",    "..",  ".PROFILE", "ABCDEFGHI", "A.TEXT", "A.",  ".A",   "A.B.C",
          "A B", "A*",   "A?",  "A+B",      "A,B",       "A;B",    "A=B", "A[B",  "A]B",
          "A|B", "A\"B", "A<B", "A>B",      "A:B",       "A\\B",   "A/B", "A\x01"}) {
        EXPECT_FALSE(is_dos_name(name)) << name;
    }
}

}  // namespace
}  // namespace kelvane
