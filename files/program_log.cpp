#include "files/program_log.h"

#include "files/private_file.h"
#include "image/local_time.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kelvane {

namespace {

bool spaceOrQuote(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsAt(const std::string& text, std::size_t at, const char* word) {
    for (std::size_t i = 0; word[i]; ++i)
        if (at + i >= text.size() || lower(text[at + i]) != word[i]) return false;
    return true;
}

// Where the secrets are: [begin, end) of each.
std::vector<std::pair<std::size_t, std::size_t>> secretSpans(const std::string& text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // postgresql://user:password@host (the password may hold '@' and '/': the last '@' of the word ends it).
        for (const char* scheme : {"postgresql://", "postgres://"}) {
            if (!startsAt(text, at, scheme)) continue;
            const std::size_t from = at + std::string(scheme).size();
            std::size_t end = from;
            while (end < text.size() && !spaceOrQuote(text[end])) ++end;
            const std::size_t atSign = text.rfind('@', end == 0 ? 0 : end - 1);
            if (atSign == std::string::npos || atSign < from) break;
            const std::size_t colon = text.find(':', from);
            if (colon < atSign) spans.emplace_back(colon + 1, atSign);
            break;
        }
        // password=value, sslpassword = 'quoted \' value'
        const bool boundary = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        if (!boundary || !(startsAt(text, at, "password") || startsAt(text, at, "sslpassword"))) continue;
        std::size_t i = at + (startsAt(text, at, "ssl") ? 11 : 8);
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t end = i;
        if (i < text.size() && text[i] == '\'') {
            for (end = i + 1; end < text.size() && text[end] != '\''; ++end)
                if (text[end] == '\\') ++end;
            end = std::min(end + 1, text.size());
        } else {
            while (end < text.size() && !spaceOrQuote(text[end])) ++end;
        }
        if (end > i) spans.emplace_back(i, end);
        at = end == 0 ? at : end - 1;
    }
    return spans;
}

}  // namespace

std::vector<std::string> connectionSecrets(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& [from, to] : secretSpans(text))
        if (to > from) out.push_back(text.substr(from, to - from));
    return out;
}

std::string maskConnectionSecrets(const std::string& text) {
    auto spans = secretSpans(text);
    std::string out = text;
    // From the end, so the earlier places stay where they were; an overlap is masked once.
    std::sort(spans.begin(), spans.end());
    std::size_t limit = std::string::npos;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        const std::size_t from = it->first, to = std::min(it->second, limit);
        if (to <= from) continue;
        out.replace(from, to - from, "***");
        limit = from;
    }
    return out;
}

void ProgramLog::add(const std::string& level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    namespace fs = std::filesystem;
    std::error_code error;
    if (static_cast<long long>(fs::file_size(path_, error)) >= maxBytes_ && !error)
        fs::rename(path_, path_ + ".1", error);
    PrivateFile file;
    if (!file.open(path_, true)) return;
    std::string line = logTime() + " " + level + ": " + maskConnectionSecrets(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    file.write(line + "\n");
}

}  // namespace kelvane
