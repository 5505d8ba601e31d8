// The banner. See banner.h.
#include "state/banner.h"

#include <cstdint>
#include <string_view>

#include "services/channels.h"
#include "state/configuration.h"

namespace kelvane {

const std::string program_name = "Kelvane";
std::string banner;

namespace {

// The authorship notice is held once, with its checksum beside it, so that a
// patched notice in the binary is noticed before any reply carries it.
constexpr std::string_view authorship_notice =
    " - written by the Kelvane developers for the host BBS of this site";
constexpr std::uint32_t authorship_checksum = 0x86c4e6f7u;

std::uint32_t checksum(std::string_view text) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

bool notice_intact() {
    // Read through a volatile pointer so the check looks at the bytes that are
    // really in the program, not at a value folded in by the compiler.
    const char* volatile bytes = authorship_notice.data();
    return checksum(std::string_view(bytes, authorship_notice.size())) == authorship_checksum;
}

void build_banner() {
    banner = "Kelvane V2.13E, Real time server";
    banner += authorship_notice;
}

void write_closing_block(int channel) {
    write_line(channel, banner);
    if (!config.footer_line.empty())
        write_line(channel, config.footer_line);
}

}  // namespace kelvane
