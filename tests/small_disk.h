// A small tmpfs for the tests that fill a disk for real: the directory named
// by KELVANE_TEST_TMPFS (an empty one on a file system of at most 64 MB;
// .ci/run mounts one) or, when that is unset and the test runs as root, a
// tmpfs of 4 MB that the test process mounts for itself, in a mount namespace
// of its own: nobody else sees it, and it goes when the process ends.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "scratch.h"

namespace scratch {

struct SmallDisk {
    std::filesystem::path path;  // empty when there is none
    std::string why_not;         // then why, for the skip message
};

namespace small_disk_detail {

// Where this process mounted its tmpfs, and which process it is: a child
// forked from it shares the namespace, and its exit must not take the tmpfs.
struct Mounted {
    std::string path;
    pid_t by = 0;
};

inline Mounted& mounted_here() {
    static Mounted* mounted = new Mounted;
    return *mounted;
}

inline void unmount_at_exit() {
    const Mounted& mounted = mounted_here();
    if (!mounted.path.empty() && mounted.by == ::getpid() &&
        ::umount2(mounted.path.c_str(), MNT_DETACH) == 0)
        ::rmdir(mounted.path.c_str());
}

inline SmallDisk find() {
    const char* named = std::getenv("KELVANE_TEST_TMPFS");
    if (named != nullptr && *named != '\0') {
        struct statvfs disk {};
        if (::statvfs(named, &disk) != 0 ||
            static_cast<double>(disk.f_blocks) * disk.f_frsize > 64.0 * 1024 * 1024)
            return {{},
                    "KELVANE_TEST_TMPFS (" + std::string(named) +
                        ") is not a file system of at most 64 MB"};
        return {named, {}};
    }
    const std::string unset =
        "no small tmpfs to fill: KELVANE_TEST_TMPFS is unset (set it to an empty directory "
        "on one; .ci/run mounts one)";
    if (::geteuid() != 0)
        return {{}, unset + ", and only root mounts one of its own"};
    auto refused = [&](const char* what) {
        const int code = errno;
        return SmallDisk{{}, unset + ", and " + what + " was refused: " + std::strerror(code)};
    };
    // The new namespace's mounts must not reach the machine's.
    if (::unshare(CLONE_NEWNS) != 0)
        return refused("a mount namespace of its own");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return refused("making its mounts private");
    std::filesystem::path dir = make_directory("tmpfs");
    if (dir.empty())
        return refused("a directory to mount it on");
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0777") != 0) {
        SmallDisk none = refused("mounting a tmpfs");
        ::rmdir(dir.c_str());
        return none;
    }
    mounted_here() = {dir.string(), ::getpid()};
    std::atexit(unmount_at_exit);
    return {dir, {}};
}

}  // namespace small_disk_detail

// The small tmpfs, found or mounted once per process.
inline const SmallDisk& small_disk() {
    static const SmallDisk disk = small_disk_detail::find();
    return disk;
}

}  // namespace scratch
