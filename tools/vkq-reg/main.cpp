// vkq-reg: prints and edits the registry store that the library, the frame stand-in and the
// tests use (the file named by VKQ_REGISTRY, or by --file).
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage()
{
    std::fputs("usage: vkq-reg [--file PATH] COMMAND ...\n"
               "  print [KEY]                      the whole store, or KEY and what lies below it\n"
               "  set KEY NAME TYPE VALUE...       TYPE: sz, expand_sz, multi_sz (one VALUE per string),\n"
               "                                   dword (decimal or 0x hex), binary (hex bytes, e.g. 0aff)\n"
               "  create KEY                       creates KEY and the keys above it\n"
               "  delete KEY [NAME]                deletes the value NAME, or KEY with everything below it\n"
               "KEY is a full path such as HKLM\\SOFTWARE\\Tavro or HKEY_CLASSES_ROOT\\CLSID; NAME @ is the\n"
               "default value. The store is the file named by --file, else by VKQ_REGISTRY.\n",
               stderr);
}

// Reports a failed registry call and returns 1, so main can return the result directly. Wrong
// usage gives 2 instead.
int fail(const char* what, LSTATUS status)
{
    std::fprintf(stderr, "vkq-reg: %s: error %d\n", what, static_cast<int>(status));
    return 1;
}

// The registry names a key's default value by the empty string, which is awkward to type in a
// shell, so "@" stands for it.
std::string value_name(const char* arg) { return std::strcmp(arg, "@") == 0 ? std::string() : std::string(arg); }

// Turns the command's words into the registry type and the raw bytes to store. False means an
// unknown type, a wrong number of values or malformed text; data may then hold part of the result
// and must not be used.
bool parse_value(const std::string& type, const std::vector<std::string>& args, DWORD& reg_type,
                 std::vector<BYTE>& data)
{
    // The terminating zero counts as part of the stored data, so "ab" becomes three bytes.
    auto add_text = [&data](const std::string& text) {
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    };
    if (type == "sz" || type == "expand_sz") {
        if (args.size() != 1)
            return false;
        reg_type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        add_text(args[0]);
    } else if (type == "multi_sz") {
        reg_type = REG_MULTI_SZ;
        for (const std::string& a : args)
            add_text(a);
        // A second zero closes the list: the values a and b give the five bytes 'a', 0, 'b', 0, 0.
        // With no values at all, just this one zero is stored.
        data.push_back(0);
    } else if (type == "dword") {
        if (args.size() != 1)
            return false;
        char* end = nullptr;
        // strtoull reports overflow through errno but never clears it, so an old error would
        // otherwise reject a good number.
        errno = 0;
        const unsigned long long v = std::strtoull(args[0].c_str(), &end, 0);
        // *end must be the final zero, so "12x" fails. The bound is needed because the parsed type
        // is wider than a DWORD: 0xFFFFFFFF passes and 0x100000000 does not.
        if (errno || !end || *end || v > 0xFFFFFFFFull || args[0].empty())
            return false;
        reg_type = REG_DWORD;
        const auto d = static_cast<DWORD>(v);
        data.resize(4);
        // Copies the number in the machine's own byte order; on a little-endian machine 0x1F is
        // stored as 1F 00 00 00.
        std::memcpy(data.data(), &d, 4);
    } else if (type == "binary") {
        // Two digits make one byte, so an odd count is refused. An empty argument passes and gives
        // a value without data.
        if (args.size() != 1 || args[0].size() % 2 != 0)
            return false;
        reg_type = REG_BINARY;
        // "0aff" is cut into "0a" and "ff" and gives the bytes 10 and 255. In "0g" the parse stops
        // at the g, and the whole value is refused.
        for (size_t i = 0; i < args[0].size(); i += 2) {
            char* end = nullptr;
            const std::string byte = args[0].substr(i, 2);
            const unsigned long b = std::strtoul(byte.c_str(), &end, 16);
            if (!end || *end)
                return false;
            data.push_back(static_cast<BYTE>(b));
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string file;
    // The option counts only as the very first argument, and it wins over the environment. Its two
    // words are removed so that args[0] is the command from here on.
    if (args.size() >= 2 && args[0] == "--file") {
        file = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else if (const char* env = std::getenv("VKQ_REGISTRY")) {
        file = env;
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        usage();
        // Help that was asked for is a success; a missing command is a usage error, although both
        // print the same text.
        return args.empty() ? 2 : 0;
    }
    if (file.empty()) {
        std::fputs("vkq-reg: no store: set VKQ_REGISTRY or pass --file PATH\n", stderr);
        return 2;
    }
    // The store has to be chosen before the load error is asked for, and both come before any
    // command touches a key.
    platform::registry_reset_for_test(file);
    const std::string error = platform::registry_load_error();
    if (!error.empty()) {
        std::fprintf(stderr, "vkq-reg: %s\n", error.c_str());
        return 1;
    }

    const std::string& command = args[0];
    if (command == "print" && args.size() <= 2) {
        std::string text;
        const LSTATUS st = platform::registry_dump(args.size() == 2 ? args[1] : std::string(), text);
        if (st != ERROR_SUCCESS)
            return fail(args.size() == 2 ? args[1].c_str() : "print", st);
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (command == "create" && args.size() == 2) {
        platform::unique_hkey key;
        const LSTATUS st = platform::registry_open_path(args[1], true, KEY_ALL_ACCESS, key.put());
        return st == ERROR_SUCCESS ? 0 : fail(args[1].c_str(), st);
    }
    // Four words are enough to get in, as multi_sz may have no values; parse_value turns the other
    // types away when theirs is missing.
    if (command == "set" && args.size() >= 4) {
        DWORD type = 0;
        std::vector<BYTE> data;
        // Parsing comes before the key is opened, so a malformed value ends the run before the
        // store is touched.
        if (!parse_value(args[3], {args.begin() + 4, args.end()}, type, data)) {
            usage();
            return 2;
        }
        platform::unique_hkey key;
        LSTATUS st = platform::registry_open_path(args[1], true, KEY_ALL_ACCESS, key.put());
        if (st != ERROR_SUCCESS)
            return fail(args[1].c_str(), st);
        const std::string name = value_name(args[2].c_str());
        st = RegSetValueEx(key.get(), name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
        return st == ERROR_SUCCESS ? 0 : fail(args[2].c_str(), st);
    }
    if (command == "delete" && (args.size() == 2 || args.size() == 3)) {
        if (args.size() == 3) {
            platform::unique_hkey key;
            // Passes false where create and set pass true: deleting a value is no reason to make
            // its key.
            LSTATUS st = platform::registry_open_path(args[1], false, KEY_ALL_ACCESS, key.put());
            if (st != ERROR_SUCCESS)
                return fail(args[1].c_str(), st);
            const std::string name = value_name(args[2].c_str());
            st = RegDeleteValue(key.get(), name.c_str());
            return st == ERROR_SUCCESS ? 0 : fail(args[2].c_str(), st);
        }
        const std::string& path = args[1];
        // A tree is deleted through its parent, so the path is split at the last backslash:
        // HKLM\SOFTWARE\Tavro opens HKLM\SOFTWARE and deletes Tavro below it. A path without a
        // backslash has no parent to open and is refused.
        const size_t slash = path.rfind('\\');
        if (slash == std::string::npos)
            return fail("a predefined key cannot be deleted", ERROR_ACCESS_DENIED);
        platform::unique_hkey parent;
        LSTATUS st = platform::registry_open_path(path.substr(0, slash), false, KEY_ALL_ACCESS, parent.put());
        if (st != ERROR_SUCCESS)
            return fail(path.c_str(), st);
        st = RegDeleteTree(parent.get(), path.substr(slash + 1).c_str());
        return st == ERROR_SUCCESS ? 0 : fail(path.c_str(), st);
    }
    // Reached by an unknown command and also by a known one with the wrong number of arguments,
    // since each test above checks both.
    usage();
    return 2;
}
