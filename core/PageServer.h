// The loopback server that shows an example page in a browser: pages opened from file:// cannot
// load the Flash emulator's WebAssembly, so the page's folder is served over http instead.
// Only 127.0.0.1, only GET and HEAD of plain files inside the page's folder, and of the
// emulator's folder under "ruffle/"; every path starts with a random token.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quorlane::core {

class PageServer {
public:
    // pageFolder: the folder of the page; ruffleFolder: Data/ruffle/ (may be missing).
    PageServer(std::filesystem::path pageFolder, std::filesystem::path ruffleFolder);
    ~PageServer();  // stops and joins
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Binds 127.0.0.1 on the port (0: a free one) and serves on a thread of its own.
    // False when the port cannot be bound.
    bool Start(int port = 0);
    void Stop();
    int Port() const;
    const std::string& Token() const;
    // http://127.0.0.1:PORT/TOKEN/ + the file's name, percent-encoded.
    std::string UrlFor(const std::string& fileName) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The type sent for a file name's extension.
std::string PageContentType(const std::string& fileName);

}  // namespace quorlane::core
