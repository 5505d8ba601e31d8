// What the tests against a real BBS or node share with their telnet users:
// a connection on the loopback, and what came back printed plainly for the
// demonstrations.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace loopback {

// A connection to 127.0.0.1 `port`, or -1. With `receive_buffer`, the
// connection's receiving buffer is made that small first (a slow link).
inline int connect_to(int port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Prints what a user typed after `prompt` and what came back, with plain
// line ends.
inline void show(const std::string& prompt, const std::string& typed, const std::string& answer) {
    std::string plain;
    for (char c : answer) {
        if (c != '\r')
            plain += c;
    }
    std::cout << prompt << typed << "\n" << plain;
    if (!plain.empty() && plain.back() != '\n')
        std::cout << "\n";
    std::cout << std::flush;
}

}  // namespace loopback
