// The banner and the closing block that ends the served replies.
#pragma once

#include <string>

namespace kelvane {

// "Kelvane": the program name that some reply lines carry.
extern const std::string program_name;

// The banner line of the run; empty until build_banner.
extern std::string banner;

// True when the built-in authorship notice still matches its checksum.
bool notice_intact();

// Builds the banner from the program's title and its authorship notice.
void build_banner();

// Writes the banner, then footer_line when it is not empty, to the channel.
void write_closing_block(int channel);

}  // namespace kelvane
