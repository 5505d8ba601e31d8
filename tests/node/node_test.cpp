// kelvane-fbb's line mode under the real node program: a throw-away uronode
// with kelvane-fbb as its external command MOD, users logged in over telnet,
// and what they get compared byte for byte with what kelvane itself replies
// to the same requests.
//
// Where uronode is not installed (Debian package uronode), or the process is
// not root (the node needs namespaces of its own), the test says so and is
// skipped (exit status 77).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "direct_replies.h"
#include "node/node_instance.h"

namespace {

namespace fs = std::filesystem;

// A text with "$" and "%" marks in it, which must reach the user as they are.
const std::string price_text =
    "PRICE LIST\r\nPrice $5, 10% off; $W and %W stay as they are, $$ and %% too.\r\n";

// A text long enough that a node passing it on at once would lose most of it.
std::string long_text() {
    std::string text;
    for (int i = 0; i < 4200; ++i) {
        char line[100];
        std::snprintf(line, sizeof line,
                      "Line %04d of a long text about the RIG-900 front end, padded out to 80.\r\n",
                      i);
        text += line;
    }
    return text;
}

const std::map<std::string, std::string>& database_extra() {
    static const std::map<std::string, std::string> files{{"PRICE.TXT", price_text},
                                                          {"LONG.TXT", long_text()}};
    return files;
}

std::unique_ptr<node::Node> instance;
const int instance_slow_seconds = 3;

const std::string apology =
    "*** Sorry, MOD could not serve your request just now; please try again later.\r\n";

const std::string greeting =
    "MOD, the modifications database: send a request such as HELP; BYE ends.\r\n";

std::string masked(std::string text) {
    return scratch::mask_moments(std::move(text), "MM-DD-YYYY at HH:MM:SS");
}

std::vector<std::string> kelvane_replies(const std::string& caller,
                                         const std::vector<std::vector<std::string>>& requests) {
    return scratch::direct_replies(KELVANE_BINARY, KELVANE_EXAMPLES, database_extra(), caller,
                                   requests);
}

// Starts MOD at the node's prompt and takes the greeting.
void start_mod(node::NodeUser& user) {
    user.send("MOD");
    EXPECT_EQ(user.until(greeting), node::executing + greeting);
}

// Types a line in MOD and gives as many bytes as `expected` holds.
std::string ask(node::NodeUser& user, const std::string& line, const std::string& expected) {
    user.send(line);
    return user.bytes(expected.size());
}

// Ends MOD and gives what came between the last reply and the node's prompt.
std::string leave_mod(node::NodeUser& user) {
    return user.command("BYE");
}

// What a command at the node's prompt gives when MOD wrote `output`.
std::string at_prompt(const std::string& output) {
    return node::executing + output + node::command_end + "\r\n";
}

std::string request_log() {
    return scratch::contents(fs::path(instance->spool()) / "REQUEST.LOG");
}

// Whether `holds` comes true within a few seconds (a killed process takes
// a moment to go, a started one to run).
bool soon(const std::function<bool()>& holds) {
    for (int tries = 0; tries < 250; ++tries) {
        if (holds())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Whether soon none of kelvane's programs runs; none in the spool
// directory (a request being served) with `requests`.
bool nothing_runs(bool requests = false) {
    return soon([requests] {
        return (requests ? instance->requests_running() : instance->programs_running()).empty();
    });
}

// Whether soon a request of the node's users runs.
bool request_runs() {
    return soon([] { return !instance->requests_running().empty(); });
}

class RealNode : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        node::NodeOptions options;
        options.uronode = node::find_uronode();
        options.kelvane = KELVANE_BINARY;
        options.adapter = KELVANE_FBB_BINARY;
        options.examples = KELVANE_EXAMPLES;
        options.database_extra = database_extra();
        options.failing_name = "BROKEN.TXT";
        options.slow_names = {"SLOW.TXT"};
        options.slow_seconds = instance_slow_seconds;
        try {
            instance = std::make_unique<node::Node>(options);
        } catch (const node::NodeError& error) {
            std::fprintf(stderr, "The node could not be laid out: %s\n", error.what());
        }
    }
    static void TearDownTestSuite() { instance.reset(); }

    void SetUp() override { ASSERT_TRUE(instance) << "the node was not laid out"; }
    void TearDown() override {
        // Whatever the users did, nothing of kelvane's is left running.
        EXPECT_TRUE(nothing_runs());
    }
};

TEST_F(RealNode, ASessionReadsEveryPartThenListsSearchesAndHelps) {
    std::vector<std::string> expected = kelvane_replies("N0CALL", {{"READ", "RIG100.TXT"},
                                                                   {"NEXT"},
                                                                   {"NEXT"},
                                                                   {"NEXT"},
                                                                   {"W", "RIG*.*", "FILTER"},
                                                                   {"INDEX", "RECEIVE"},
                                                                   {"HELP"},
                                                                   {"READ", "PRICE.TXT"}});
    ASSERT_EQ(expected.size(), 8u);
    ASSERT_NE(expected[3].find("No more found"), std::string::npos);
    node::NodeUser user(*instance, "N0CALL");
    start_mod(user);
    EXPECT_EQ(ask(user, "READ RIG100.TXT", expected[0]), expected[0]);
    EXPECT_EQ(ask(user, "next", expected[1]), expected[1]);
    EXPECT_EQ(ask(user, "NEXT", expected[2]), expected[2]);
    EXPECT_EQ(ask(user, "NEXT", expected[3]), expected[3]);
    EXPECT_EQ(masked(ask(user, "W RIG*.* FILTER", expected[4])), masked(expected[4]));
    EXPECT_EQ(masked(ask(user, "INDEX RECEIVE", expected[5])), masked(expected[5]));
    EXPECT_EQ(ask(user, "HELP", expected[6]), expected[6]);
    ASSERT_NE(expected[7].find("$W and %W"), std::string::npos);
    EXPECT_EQ(ask(user, "READ PRICE.TXT", expected[7]), expected[7]);
    EXPECT_EQ(leave_mod(user), node::command_end + "\r\n") << user.transcript();
}

TEST_F(RealNode, WordsTypedAfterModAreOneRequestAndTheNodeComesBack) {
    std::vector<std::string> expected =
        kelvane_replies("N1CALL", {{"READ", "RIG100.TXT"}, {"NEXT"}, {"W", "RIG*.*", "FILTER"}});
    node::NodeUser user(*instance, "N1CALL");
    EXPECT_EQ(user.command("MOD READ RIG100.TXT"), at_prompt(expected[0]));
    EXPECT_EQ(user.command("mod next"), at_prompt(expected[1]));
    EXPECT_EQ(masked(user.command("MOD W RIG*.* FILTER")), masked(at_prompt(expected[2])));
    EXPECT_NE(request_log().find(" N1CALL line \"next\" "), std::string::npos) << request_log();
}

TEST_F(RealNode, ControlLinesAskForNothing) {
    std::vector<std::string> expected = kelvane_replies("N2CALL", {{"I"}});
    node::NodeUser user(*instance, "N2CALL");
    start_mod(user);
    user.send("\x03");              // Ctrl-C, then Enter
    user.send("\x1b[A");            // an arrow key
    user.send("\x1bOB \x1b[1;5C");  // more keys and a blank
    EXPECT_EQ(ask(user, "I", expected[0]), expected[0]);
    EXPECT_EQ(leave_mod(user), node::command_end + "\r\n") << user.transcript();
}

TEST_F(RealNode, AFailedRequestShowsTheApologyAloneAndTheLogSaysWhy) {
    node::NodeUser user(*instance, "N3CALL");
    EXPECT_EQ(user.command("MOD READ BROKEN.TXT"), at_prompt(apology));
    EXPECT_NE(request_log().find(" N3CALL line \"READ BROKEN.TXT\" 0 lines 0 bytes failed: "
                                 "kelvane ended with status 255: kelvane: the program files are "
                                 "damaged "),
              std::string::npos)
        << request_log();
}

TEST_F(RealNode, AReplyOf300KilobytesArrivesWhole) {
    std::vector<std::string> expected = kelvane_replies("N4CALL", {{"READ", "LONG.TXT"}});
    ASSERT_GT(expected.at(0).size(), 300000u);
    node::NodeUser user(*instance, "N4CALL");
    std::string got = user.command("MOD READ LONG.TXT");
    EXPECT_EQ(got.size(), at_prompt(expected[0]).size());
    EXPECT_TRUE(got == at_prompt(expected[0]));
}

TEST_F(RealNode, ACtrlCTypedWhileARequestRunsStopsIt) {
    std::vector<std::string> expected = kelvane_replies("N7CALL", {{"I"}});
    node::NodeUser user(*instance, "N7CALL");
    start_mod(user);
    user.send("READ SLOW.TXT");
    ASSERT_TRUE(request_runs());
    user.send_bytes("\x03");
    EXPECT_EQ(user.until("\r\n"), "*** Stopped.\r\n");
    EXPECT_TRUE(nothing_runs(true));
    // The Enter after the Ctrl-C asks for nothing; the session goes on.
    user.send("");
    EXPECT_EQ(ask(user, "I", expected[0]), expected[0]);
    EXPECT_EQ(leave_mod(user), node::command_end + "\r\n") << user.transcript();
    EXPECT_NE(request_log().find(" N7CALL line \"READ SLOW.TXT\" 0 lines 0 bytes stopped: the user "
                                 "typed Ctrl-C "),
              std::string::npos)
        << request_log();
    EXPECT_FALSE(fs::exists(fs::path(instance->spool()) / "N7CALL.OUT"));
}

TEST_F(RealNode, AUserWhoLeavesWhileARequestRunsLeavesNothingBehind) {
    {
        node::NodeUser user(*instance, "N8CALL");
        start_mod(user);
        user.send("READ SLOW.TXT");
        ASSERT_TRUE(request_runs());
        user.hang_up();
    }
    // The node has killed MOD, and MOD's end took the request with it. Had
    // it gone on, kelvane would have started after the wait and left a reply.
    EXPECT_TRUE(nothing_runs());
    std::this_thread::sleep_for(std::chrono::seconds(instance_slow_seconds + 1));
    EXPECT_TRUE(instance->programs_running().empty());
    EXPECT_FALSE(fs::exists(fs::path(instance->spool()) / "N8CALL.OUT"));
}

TEST_F(RealNode, TwoUsersAtOnceReadTheirOwnParts) {
    std::vector<std::string> first = kelvane_replies("N5CALL", {{"READ", "RIG100.TXT"}, {"NEXT"}});
    std::vector<std::string> second =
        kelvane_replies("N6CALL", {{"READ", "RIG100.TXT"}, {"NEXT"}, {"NEXT"}});
    node::NodeUser one(*instance, "N5CALL");
    node::NodeUser two(*instance, "N6CALL");
    start_mod(one);
    start_mod(two);
    // Both requests are typed before either reply is read.
    one.send("READ RIG100.TXT");
    two.send("READ RIG100.TXT");
    EXPECT_EQ(one.bytes(first[0].size()), first[0]);
    EXPECT_EQ(two.bytes(second[0].size()), second[0]);
    EXPECT_EQ(ask(two, "NEXT", second[1]), second[1]);
    EXPECT_EQ(ask(one, "NEXT", first[1]), first[1]);
    EXPECT_EQ(ask(two, "NEXT", second[2]), second[2]);
    EXPECT_EQ(leave_mod(one), node::command_end + "\r\n");
    EXPECT_EQ(leave_mod(two), node::command_end + "\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (node::find_uronode().empty()) {
        std::printf(
            "uronode is not installed (Debian package uronode): the test against the real node "
            "is skipped\n");
        return 77;
    }
    std::string why = node::enter_node_namespaces();
    if (!why.empty()) {
        std::printf(
            "The node needs namespaces of its own (%s): the test against the real node "
            "is skipped\n",
            why.c_str());
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
