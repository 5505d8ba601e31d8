// Today's date and the time of day. See clock.h.
#include "services/clock.h"

#include <cstdio>
#include <string>

namespace kelvane {

namespace {

// At least `width` digits, with leading zeros.
std::string padded(int value, std::size_t width) {
    std::string digits = std::to_string(value < 0 ? 0 : value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

}  // namespace

std::string date_text(const HostTime& moment) {
    return padded(moment.month, 2) + "-" + padded(moment.day, 2) + "-" + padded(moment.year, 4);
}

std::string day_text(const HostTime& moment) {
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", moment.year % 10000, moment.month % 100,
                  moment.day % 100);
    return day;
}

std::string time_text(const HostTime& moment) {
    int hour = moment.hour;
    int minute = moment.minute;
    int second = moment.second;
    // Rounded to the nearest second. Only the clock turns over at midnight;
    // the date is read separately and stays as it is.
    if (moment.hundredths >= 50 && ++second >= 60) {
        second = 0;
        if (++minute >= 60) {
            minute = 0;
            if (++hour >= 24)
                hour = 0;
        }
    }
    return padded(hour, 2) + ":" + padded(minute, 2) + ":" + padded(second, 2);
}

std::string date_text() {
    return date_text(host_local_time());
}

std::string time_text() {
    return time_text(host_local_time());
}

}  // namespace kelvane
