// JSON text for the machine-readable output of the command line: one object per line.
#pragma once

#include <string>
#include <string_view>

namespace quorlane::core {

// bytes as a quoted JSON string. Valid UTF-8 passes as it is; quotes, backslashes and control
// characters are escaped; a byte that is not part of valid UTF-8 (file names may hold any
// byte) becomes "\udcXX" with XX its value, so that readers which know this convention (Python's
// "surrogateescape") get the exact bytes back and every other reader still parses the line.
std::string JsonQuoted(std::string_view bytes);

}  // namespace quorlane::core
