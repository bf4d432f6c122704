// The job's refusal: its text is the message.
#pragma once

#include <stdexcept>

namespace quorlane {

class FFmpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorlane
