// Raw HTTP over loopback: the bytes sent as they are (no client library tidying the path).
#pragma once

#include <string>

namespace quorlane::test {

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    bool answered = false;
};

// Sends the request and reads the answer to the end; answered is false when none came.
Reply Send(int port, const std::string& request, int timeoutMs = 5000);
// method + " " + target with Host and Connection: close.
Reply Request(int port, const std::string& method, const std::string& target);
// The value of a header of the answer, empty when missing.
std::string Header(const Reply& reply, const std::string& name);

}  // namespace quorlane::test
