#include "PageServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace quorlane::core {

namespace {

constexpr size_t MaxPathLength = 1024;  // our pages' paths are short; anything longer is refused

std::string MakeToken()
{
    std::random_device device;  // getrandom() on Linux
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += digits[device() % 16];
    return token;
}

// Equal without telling how much of the token matched by the time taken.
bool SameToken(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '/')) parts.push_back(part);
    if (!path.empty() && path.back() == '/') parts.emplace_back();
    return parts;
}

bool ReadFile(const fs::path& path, std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool Inside(const fs::path& root, const fs::path& target)
{
    auto r = root.begin(), t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // a trailing separator
        if (t == target.end() || *r != *t) return false;
    }
    return true;
}

}  // namespace

std::string PageContentType(const std::string& fileName)
{
    std::string ext = fs::path(fileName).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<const char*, const char*> types[] = {
        {".htm", "text/html; charset=utf-8"},  {".html", "text/html; charset=utf-8"},
        {".wasm", "application/wasm"},         {".swf", "application/x-shockwave-flash"},
        {".flv", "video/x-flv"},               {".xml", "text/xml"},
        {".css", "text/css"},                  {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},               {".js", "text/javascript"},
        {".json", "application/json"},         {".png", "image/png"},
        {".txt", "text/plain; charset=utf-8"}, {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    };
    for (const auto& [e, type] : types)
        if (ext == e) return type;
    return "application/octet-stream";
}

struct PageServer::Impl {
    fs::path pageFolder;
    fs::path ruffleFolder;
    std::string token = MakeToken();
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> loopEnded{false};
    int port = 0;

    // The file a request names, or an empty path with the status to answer.
    fs::path Resolve(const std::string& path, int& status) const
    {
        status = 404;
        if (path.size() > MaxPathLength || path.empty() || path[0] != '/') return {};
        if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return {};
        std::vector<std::string> parts = Split(path.substr(1));
        if (parts.empty() || !SameToken(parts[0], token)) {
            status = 403;
            return {};
        }
        parts.erase(parts.begin());
        fs::path root = pageFolder;
        if (parts.size() > 1 && parts[0] == "ruffle") {
            root = ruffleFolder;
            parts.erase(parts.begin());
        }
        if (parts.empty()) return {};
        fs::path target = root;
        for (const std::string& part : parts) {
            // No listing (empty names), no way up, no hidden files.
            if (part.empty() || part == "." || part == ".." || part[0] == '.') return {};
            target /= part;
        }
        std::error_code ec;
        const fs::path realRoot = fs::canonical(root, ec);
        if (ec) return {};
        const fs::path realTarget = fs::canonical(target, ec);
        if (ec) return {};
        // A symbolic link leading out of the folder is refused like a path leading out.
        if (!Inside(realRoot, realTarget)) {
            status = 403;
            return {};
        }
        if (!fs::is_regular_file(realTarget, ec)) return {};
        status = 200;
        return realTarget;
    }

    void Answer(const httplib::Request& req, httplib::Response& res) const
    {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("Method not allowed\n", "text/plain");
            return;
        }
        int status = 404;
        const fs::path file = Resolve(req.path, status);
        std::string data;
        if (status != 200 || !ReadFile(file, data)) {
            res.status = status == 200 ? 404 : status;
            res.set_content(res.status == 403 ? "Forbidden\n" : "Not found\n", "text/plain");
            return;
        }
        // The library cuts the body to the asked range (a video player's seek) but leaves the
        // status to us: a part sent as 200 would be taken for the whole file.
        res.status = req.ranges.empty() ? 200 : 206;
        res.set_content(std::move(data), PageContentType(file.filename().string()).c_str());
    }
};

PageServer::PageServer(fs::path pageFolder, fs::path ruffleFolder) : impl_(std::make_unique<Impl>())
{
    impl_->pageFolder = std::move(pageFolder);
    impl_->ruffleFolder = std::move(ruffleFolder);
    Impl* impl = impl_.get();
    // The library's default also sets SO_REUSEPORT, which would let a second server share the
    // port and take some of the page's requests: a taken port must be refused instead.
    impl_->server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Every request is answered here, before the library's own routing and file handling.
    impl_->server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        impl->Answer(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
}

PageServer::~PageServer() { Stop(); }

bool PageServer::Start(int port)
{
    if (impl_->thread.joinable()) return true;
    if (port == 0) {
        impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
        if (impl_->port <= 0) return false;
    } else {
        if (!impl_->server.bind_to_port("127.0.0.1", port)) return false;
        impl_->port = port;
    }
    impl_->loopEnded = false;
    impl_->thread = std::thread([impl = impl_.get()] {
        impl->server.listen_after_bind();
        impl->loopEnded = true;
    });
    return true;
}

void PageServer::Stop()
{
    if (!impl_->thread.joinable()) return;
    // stop() is lost when it comes before the loop has started: wait for the loop first.
    while (!impl_->server.is_running() && !impl_->loopEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server.stop();
    impl_->thread.join();
}

int PageServer::Port() const { return impl_->port; }

const std::string& PageServer::Token() const { return impl_->token; }

std::string PageServer::UrlFor(const std::string& fileName) const
{
    std::string url = "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->token + "/";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : fileName) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace quorlane::core
