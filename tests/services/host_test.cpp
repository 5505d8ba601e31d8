// The fault hook of the host seam: which calls a rule makes fail.
#include "services/host.h"

#include <cerrno>

#include "services/scratch_directory.h"

namespace kelvane {
namespace {

class HostFaults : public ScratchDirectory {
  protected:
    std::string path(const char* name) const { return (root_ / name).string(); }

    int open_code(const char* name, HostOpen mode) const {
        int fd = -1;
        int code = host_open_file(path(name), mode, fd);
        if (fd >= 0)
            host_close(fd);
        return code;
    }
};

TEST_F(HostFaults, FaultRuleWithANameCountsOnlyThatFile) {
    put("A.TXT", "a");
    put("B.TXT", "b");
    inject_faults("open:2:EIO:B.TXT");
    EXPECT_EQ(open_code("B.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("B.TXT", HostOpen::read), EIO);
    EXPECT_EQ(open_code("B.TXT", HostOpen::read), 0);
}

TEST_F(HostFaults, FaultDescriptorCallsGoByTheNameTheFileWasOpenedUnder) {
    put("A.TXT", "a");
    put("B.TXT", "b");
    inject_faults("read:1:EIO:B.TXT,write:*:ENOSPC:B.TXT");
    for (const char* name : {"A.TXT", "B.TXT"}) {
        int fd = -1;
        ASSERT_EQ(host_open_file(path(name), HostOpen::append, fd), 0);
        char byte = 0;
        std::size_t got = 0;
        bool is_b = name[0] == 'B';
        EXPECT_EQ(host_read_at(fd, &byte, 1, 0, got), is_b ? EIO : 0) << name;
        EXPECT_EQ(host_write(fd, "x"), is_b ? ENOSPC : 0) << name;
        EXPECT_EQ(host_write(fd, "y"), is_b ? ENOSPC : 0) << name;
        EXPECT_EQ(host_close(fd), 0);
    }
    EXPECT_EQ(contents(root_ / "A.TXT"), "axy");
    EXPECT_EQ(contents(root_ / "B.TXT"), "b");
}

TEST_F(HostFaults, FaultCreateFailsOnlyNamesWithoutAnEntry) {
    put("OLD.TXT", "old");
    inject_faults("create:*:EACCES");
    EXPECT_EQ(open_code("OLD.TXT", HostOpen::append), 0);
    EXPECT_EQ(open_code("OLD.TXT", HostOpen::create), 0);
    EXPECT_EQ(open_code("NEW.TXT", HostOpen::create), EACCES);
    EXPECT_EQ(open_code("NEW.TXT", HostOpen::append), EACCES);
    EXPECT_EQ(open_code("NEW.TXT", HostOpen::read), ENOENT);
    EXPECT_EQ(host_names(), (std::set<std::string>{"OLD.TXT"}));
}

TEST_F(HostFaults, FaultRulesWithoutANameKeepTheirOldCounting) {
    put("A.TXT", "a");
    inject_faults("open:2:EIO,open:3:EMFILE");
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), EIO);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), EMFILE);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
}

}  // namespace
}  // namespace kelvane
