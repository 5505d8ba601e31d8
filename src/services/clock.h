// Today's date and the time of day, in the host's local time.
#pragma once

#include <string>

#include "services/host.h"

namespace kelvane {

// "MM-DD-YYYY" (7 May 1994 gives "05-07-1994").
std::string date_text();

// "HH:MM:SS" on the 24-hour clock, rounded to the nearest second (hundredths
// of 50 or more add a second, carrying into minutes and hours).
std::string time_text();

// The same for a given moment, for tests.
std::string date_text(const HostTime& moment);
std::string time_text(const HostTime& moment);

// "YYYY-MM-DD" (7 May 1994 gives "1994-05-07"), as the logs and memories of
// the sysop's tools write a day; each field cut to its width.
std::string day_text(const HostTime& moment);

}  // namespace kelvane
