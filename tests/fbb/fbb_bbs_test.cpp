// kelvane-fbb against the real BBS: a throw-away xfbbd with kelvane-fbb
// installed as mod, users logged in over telnet, and what they get compared
// byte for byte with what kelvane itself replies to the same requests.
//
// Where xfbbd is not installed (Debian package fbb) the test says so and is
// skipped (exit status 77).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "direct_replies.h"
#include "fbb/fbb_instance.h"

namespace {

namespace fs = std::filesystem;

// A text with the BBS's variable marks in it, which must reach the user as
// they are.
const std::string price_text =
    "PRICE LIST\r\nPrice $5, 10% off; $W and %W stay as they are, $$ and %% too.\r\n";

// One BBS serves all tests of the suite. Its log and messages stay from test to test, so each test
// logs in under a call sign of its own. The pointer stays null when the start fails.
std::unique_ptr<fbb::Bbs> bbs;

// A file that cannot be opened reads as an empty string, so the request log can be asked for
// before it exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every "MM-DD-YYYY at HH:MM:SS" replaced, for replies that carry the time.
std::string masked(std::string text) {
    return scratch::mask_moments(std::move(text), "MM-DD-YYYY at HH:MM:SS");
}

// kelvane's own replies to a caller's requests, run one after the other in a
// spool directory of their own laid out like the BBS's.
std::vector<std::string> kelvane_replies(const std::string& caller,
                                         const std::vector<std::vector<std::string>>& requests) {
    return scratch::direct_replies(KELVANE_BINARY, KELVANE_EXAMPLES, {{"PRICE.TXT", price_text}},
                                   caller, requests);
}

// The number of the newest message LM lists with this title, or empty; asks
// again for a few seconds, since the BBS imports a reply on its own time.
std::string listed_message(fbb::Session& session, const std::string& title) {
    // Fifty tries with a tenth of a second between them wait about five seconds, plus the time the
    // LM commands take.
    for (int tries = 0; tries < 50; ++tries) {
        std::string list = session.command("LM");
        std::size_t at = list.find(title);
        if (at != std::string::npos) {
            // Goes back from the title to the start of its line, then takes what stands before the
            // first blank: a line that begins "12 " gives "12". A title on the very first line has
            // no line feed before it, so the line starts at 0.
            std::size_t line = list.rfind('\n', at);
            line = line == std::string::npos ? 0 : line + 1;
            return list.substr(line, list.find(' ', line) - line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

std::string request_log() {
    return read_file(fs::path(bbs->spool()) / "REQUEST.LOG");
}

class RealBbs : public ::testing::Test {
  protected:
    // Runs once before the first test. A failed start is printed here and not thrown, and SetUp
    // then fails each test with a plain message.
    static void SetUpTestSuite() {
        fbb::BbsOptions options;
        options.xfbbd = fbb::find_xfbbd();
        options.kelvane = KELVANE_BINARY;
        options.adapter = KELVANE_FBB_BINARY;
        options.examples = KELVANE_EXAMPLES;
        options.users = {"N0CALL", "N2CALL", "N3CALL", "N4CALL", "N5CALL", "N6CALL", "N7CALL"};
        options.database_extra = {{"PRICE.TXT", price_text}};
        try {
            bbs = std::make_unique<fbb::Bbs>(options);
        } catch (const fbb::BbsError& error) {
            std::fprintf(stderr, "The BBS could not be started: %s\n", error.what());
        }
    }
    static void TearDownTestSuite() { bbs.reset(); }

    // A fatal failure in SetUp skips the body of the test, so the bodies may use *bbs unchecked.
    // TearDown still runs and therefore checks the pointer itself.
    void SetUp() override { ASSERT_TRUE(bbs) << "the BBS did not start"; }
    void TearDown() override {
        // Whatever the users asked, the BBS is still up.
        if (bbs) {
            // Signal 0 delivers nothing; the call just asks whether the process exists.
            EXPECT_EQ(::kill(bbs->pid(), 0), 0) << "the BBS went down; it said:\n"
                                                << bbs->daemon_output();
        }
    }
};

TEST_F(RealBbs, PgReadThenNextGivesPartTwo) {
    std::vector<std::string> expected =
        kelvane_replies("N0CALL", {{"READ", "RIG100.TXT"}, {"NEXT"}});
    ASSERT_EQ(expected.size(), 2u);
    // The first part must name its continuation, or the NEXT below would have nothing to fetch and
    // the comparison would prove little.
    ASSERT_NE(expected[0].find("RIG100.2"), std::string::npos);
    fbb::Session user(*bbs, "N0CALL");
    EXPECT_EQ(user.command("MOD READ RIG100.TXT"), expected[0]);
    EXPECT_EQ(user.command("mod next"), expected[1]);
    // The log quotes the request as it was typed, so the lower case of "next" is part of the
    // check.
    EXPECT_NE(request_log().find(" N0CALL-0 pg \"next\" "), std::string::npos) << request_log();
}

TEST_F(RealBbs, PgListingIndexAndHelp) {
    std::vector<std::string> expected =
        kelvane_replies("N2CALL", {{"W", "RIG*.*"}, {"INDEX", "RECEIVE"}, {"HELP"}});
    fbb::Session user(*bbs, "N2CALL");
    // The two sides run at different moments, so the times in both are masked before they are
    // compared. The help text below carries none and is compared as it is.
    EXPECT_EQ(masked(user.command("MOD W RIG*.*")), masked(expected.at(0)));
    EXPECT_EQ(masked(user.command("MOD INDEX RECEIVE")), masked(expected.at(1)));
    EXPECT_EQ(user.command("MOD HELP"), expected.at(2));
}

TEST_F(RealBbs, AMessageToModIsAnsweredByAMessage) {
    std::vector<std::string> expected = kelvane_replies("N3CALL", {{"READ", "RIG100.TXT"}});
    fbb::Session user(*bbs, "N3CALL");
    user.send_message("MOD", "read rig100.txt", {"Please send the first part."});
    // The answer bears the request as its title in capitals, though the request was sent in small
    // letters.
    std::string number = listed_message(user, "MOD: READ RIG100.TXT");
    ASSERT_FALSE(number.empty()) << user.transcript();
    std::string message = user.command("R " + number);
    EXPECT_NE(message.find("From        : MOD\r\n"), std::string::npos) << message;
    // The blank line ends the message's headers; kelvane's reply must follow it directly and
    // unchanged.
    EXPECT_NE(message.find("\r\n\r\n" + expected.at(0)), std::string::npos)
        << fbb::printable(message);
    // The request file is gone, and the request is in the log.
    for (const auto& entry : fs::directory_iterator(fs::path(bbs->directory()) / "data"))
        EXPECT_NE(entry.path().filename().string().rfind("l_serv", 0), 0u) << entry.path();
    EXPECT_NE(request_log().find(" N3CALL message \"read rig100.txt\" "), std::string::npos)
        << request_log();
}

TEST_F(RealBbs, DollarAndPercentArriveLiterally) {
    std::vector<std::string> expected = kelvane_replies("N4CALL", {{"READ", "PRICE.TXT"}});
    // Makes sure that kelvane itself lets the marks through. Otherwise both sides could lack them
    // and still be equal.
    ASSERT_NE(expected.at(0).find("$W and %W"), std::string::npos);
    fbb::Session user(*bbs, "N4CALL");
    EXPECT_EQ(user.command("MOD READ PRICE.TXT"), expected.at(0));
    user.send_message("MOD", "READ PRICE.TXT", {});
    std::string number = listed_message(user, "MOD: READ PRICE.TXT");
    ASSERT_FALSE(number.empty()) << user.transcript();
    EXPECT_NE(user.command("R " + number).find(expected.at(0)), std::string::npos);
}

// Both users are logged in at once and their requests interleave. If the BBS kept one pending part
// for everybody, N5CALL's NEXT would fetch the part that follows N6CALL's.
TEST_F(RealBbs, TwoUsersAtOnceReadTheirOwnParts) {
    std::vector<std::string> first = kelvane_replies("N5CALL", {{"READ", "RIG100.TXT"}, {"NEXT"}});
    std::vector<std::string> second =
        kelvane_replies("N6CALL", {{"READ", "RIG100.TXT"}, {"NEXT"}, {"NEXT"}, {"NEXT"}});
    fbb::Session one(*bbs, "N5CALL");
    fbb::Session two(*bbs, "N6CALL");
    EXPECT_EQ(one.command("MOD READ RIG100.TXT"), first.at(0));
    EXPECT_EQ(two.command("MOD READ RIG100.TXT"), second.at(0));
    EXPECT_EQ(two.command("MOD NEXT"), second.at(1));
    EXPECT_EQ(one.command("MOD NEXT"), first.at(1));
    EXPECT_EQ(two.command("MOD NEXT"), second.at(2));
    // Part 3 was the last: nothing is pending for N6CALL any more.
    EXPECT_EQ(two.command("MOD NEXT"), second.at(3));
    EXPECT_NE(second.at(3).find("No more found"), std::string::npos);
}

TEST_F(RealBbs, AReplyFromModIsNotAnswered) {
    fbb::Session user(*bbs, "N7CALL");
    user.send_message("MOD", "MOD: READ RIG100.TXT", {});
    std::string refused =
        " N7CALL message \"MOD: READ RIG100.TXT\" 0 lines 0 bytes refused: "
        "already a reply from MOD ";
    // Waits for the refusal to be logged. The LM afterwards then shows that no answer was made,
    // and not merely that the request had not been handled yet.
    for (int tries = 0; tries < 50 && request_log().find(refused) == std::string::npos; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(request_log().find(refused), std::string::npos) << request_log();
    EXPECT_EQ(user.command("LM").find("MOD:"), std::string::npos);
}

// kelvane-fbb --check as the sysop runs it on this BBS: what it prints and
// its exit status.
struct Checked {
    int status = -1;
    std::string output;
};
Checked check_the_bbs() {
    const std::string command = "KELVANE_FBB_CONF=" + bbs->directory() + "/kelvane-fbb.conf " +
                                std::string(KELVANE_FBB_BINARY) + " --check 2>&1";
    Checked checked;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return checked;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        checked.output.append(buffer, got);
    int status = ::pclose(pipe);
    checked.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return checked;
}

// Last, since it breaks the BBS for a moment: the check passes on the BBS as
// it is, and names each thing that would keep users from being served, with
// its mend; after the mend it passes again.
TEST_F(RealBbs, TheCheckPassesAndNamesWhatWouldKeepUsersFromBeingServed) {
    Checked good = check_the_bbs();
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("MOD I typed at the prompt"), std::string::npos) << good.output;
    EXPECT_NE(good.output.find("a message to MOD titled I is answered by a message from MOD"),
              std::string::npos)
        << good.output;
    EXPECT_NE(good.output.find("every step passed; users are served\n"), std::string::npos)
        << good.output;
    // The trial message went to a scratch import file, not the BBS's.
    EXPECT_EQ(read_file(bbs->directory() + "/mail/mail.in").find("MOD: I\n"), std::string::npos);

    const fs::path pg_mod = fs::path(bbs->directory()) / "pg" / "mod";
    const fs::path target = fs::read_symlink(pg_mod);
    fs::remove(pg_mod);
    const fs::path error_log = fs::path(bbs->spool()) / "ERROR.LOG";
    { std::ofstream(error_log) << ""; }  // root's, as an editor run as root leaves it
    fs::permissions(error_log, fs::perms(0644));
    Checked broken = check_the_bbs();
    fs::create_symlink(target, pg_mod);
    fs::remove(error_log);
    EXPECT_EQ(broken.status, 1) << broken.output;
    EXPECT_NE(broken.output.find("  FAILED: " + pg_mod.string() +
                                 " is missing, so the BBS does not offer the MOD command at the "
                                 "prompt\n          mend: kelvane-fbb --hook-fbb"),
              std::string::npos)
        << broken.output;
    EXPECT_NE(broken.output.find("ERROR.LOG: "), std::string::npos) << broken.output;
    EXPECT_NE(broken.output.find("may not write it"), std::string::npos) << broken.output;
    EXPECT_NE(broken.output.find("2 steps failed"), std::string::npos) << broken.output;

    Checked mended = check_the_bbs();
    EXPECT_EQ(mended.status, 0) << mended.output;
}

}  // namespace

int main(int argc, char** argv) {
    std::string xfbbd = fbb::find_xfbbd();
    if (xfbbd.empty()) {
        std::printf(
            "xfbbd is not installed (Debian package fbb): the test against the real BBS is "
            "skipped\n");
        return 77;
    }
    try {
        // Has to come before any thread or child is started, since they take over the network
        // namespace of the thread that starts them. Without the right to make one the test goes
        // on; a namespace whose loopback fails ends it.
        if (!fbb::enter_own_network())
            std::printf(
                "No network namespace of its own: the BBS listens on the host's network "
                "while the test runs\n");
    } catch (const fbb::BbsError& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
