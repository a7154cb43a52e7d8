/*
 * Turns a data set into a five-line text file and back, writing byte vectors as hexadecimal digits
 * and decoding them again on reading. The writer fills a sibling file and renames it over the
 * target only after a flush has succeeded. The reader collects into a local data set and hands it
 * over only once each line was accepted and all four keys were seen, so a failed read leaves the
 * caller's data untouched. Both report through a false return and a message.
 */
#include "project_file.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace vkq::frame_run {

namespace {

constexpr const char* kFirstLine = "vkq-frame project 1";

// Two upper-case digits per byte, high half first: 0x0C becomes "0C". An empty vector gives an
// empty text, which bytes_of turns back into an empty vector.
std::string hex_of(const std::vector<BYTE>& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const BYTE b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Takes digits of either letter case. On a bad digit the bytes decoded so far stay in `bytes`;
// read_project throws them away with its local data set.
bool bytes_of(const std::string& text, std::vector<BYTE>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit_value(text[i]);
        const int low = digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<BYTE>((high << 4) | low));
    }
    return true;
}

}  // namespace

bool write_project(const std::string& path, const project_data& data, std::string& error)
{
    // Written beside the target and renamed over it, so that a failed write leaves the old file.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
        out << kFirstLine << "\n"
            << "class " << platform::guid_to_string(data.dtmClass, true) << "\n"
            << "tag " << data.systemTag << "\n"
            << "stream " << hex_of(data.stream) << "\n"
            << "bag.DTM_DATA " << hex_of(data.bagData) << "\n";
        // Output is buffered, so a full disk may show only here. The check that follows has to
        // come before the rename, or a cut file would replace the old one.
        out.flush();
        if (!out) {
            error = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool read_project(const std::string& path, project_data& data, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg answers -1 on failure, so the sign is tested before the cast, which would turn -1 into
    // a huge size.
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxProjectFileBytes) {
        error = path + " is larger than " + std::to_string(kMaxProjectFileBytes) + " bytes";
        return false;
    }
    in.seekg(0);
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) {
        error = path + " is no vkq-frame project file (first line)";
        return false;
    }
    project_data read;
    std::set<std::string> seen;
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        // Only the first blank separates, so a tag may itself hold blanks. A line without a blank
        // is a key with an empty value: "stream" alone means zero bytes.
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!seen.insert(key).second) {
            error = where + "'" + key + "' given twice";
            return false;
        }
        bool ok = true;
        if (key == "class")
            ok = platform::try_parse_guid(value, read.dtmClass, platform::guid_form_braced);
        else if (key == "tag")
            read.systemTag = value;
        else if (key == "stream")
            ok = bytes_of(value, read.stream);
        else if (key == "bag.DTM_DATA")
            ok = bytes_of(value, read.bagData);
        else {
            error = where + "unknown key '" + key + "'";
            return false;
        }
        if (!ok) {
            error = where + "'" + key + "' has no valid value";
            return false;
        }
    }
    for (const char* key : {"class", "tag", "stream", "bag.DTM_DATA"})
        if (seen.count(key) == 0) {
            error = path + " lacks '" + key + "'";
            return false;
        }
    data = std::move(read);
    return true;
}

}  // namespace vkq::frame_run
