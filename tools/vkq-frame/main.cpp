// vkq-frame: stands in for the FDT frame application that hosts the terminal's device DTM.
//
// It loads the DTM library as a frame does, through its four exports, against the registry file
// named by VKQ_REGISTRY (a store in memory when unset). Without a command it runs the default
// session (session.h).
#include "frame_library.h"
#include "session.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "param/koParamInterfaces.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Printed to stdout for --help and to stderr after a parse error. The options are matched in
// parse_arguments and the commands in kCommands, so a change there needs one here as well.
constexpr const char* kUsage =
    "usage: vkq-frame [--library PATH] [--terminal ADDRESS [--allow-non-loopback]] [COMMAND [ARGS]]\n"
    "       vkq-frame [session options]\n"
    "\n"
    "The frame stand-in for the VKQ terminal DTM. It loads libvkq_udp_dtm.so and calls its exports,\n"
    "against the registry file named by VKQ_REGISTRY (kept in memory when unset).\n"
    "\n"
    "Without a command it runs the default session: it starts vkq-terminal on 127.0.0.2, registers\n"
    "the library and takes one device DTM through its life as a frame does, printing one line per\n"
    "step; it exits with 0 only when every step succeeded (vkq-frame --list-steps shows them).\n"
    "\n"
    "session options:\n"
    "  --step NAME                      run this step alone (with the setup before it and the\n"
    "                                   teardown after it); a step number does as well\n"
    "  --from NAME, --to NAME           run a range of steps\n"
    "  --list-steps                     list the steps and stop\n"
    "  --project PATH                   the project file to write and load, kept (default: a\n"
    "                                   temporary one, removed at the end)\n"
    "  --terminal ADDRESS               use the terminal at this address instead of starting the\n"
    "                                   simulator\n"
    "  --real-time                      the simulator keeps the HART wire times (default: divided\n"
    "                                   by 10)\n"
    "  --verbose                        show every datagram the simulator receives and sends\n"
    "  --svg DIR                        write the pictures of the dialogs (SVG) into DIR (default:\n"
    "                                   the folder pictures beside vkq-frame)\n"
    "\n"
    "commands:\n"
    "  register                         register the library's classes (DllRegisterServer)\n"
    "  unregister                       unregister them (DllUnregisterServer)\n"
    "  classes                          list the registered classes and check that each can be created\n"
    "  udp REQUEST                      send one terminal command through a device DTM, print the reply\n"
    "  hart MODULE CHANNEL FRAME        send one HART frame (hexadecimal) through a device DTM to the\n"
    "                                   device on that module's HART channel, print the response frame\n"
    "\n"
    "options:\n"
    "  --library PATH                   the DTM library (default: the one built beside vkq-frame)\n"
    "  --terminal ADDRESS               the terminal's IPv4 address (parameter 1006 of the device DTM);\n"
    "                                   needed by udp and hart, and inside 127.0.0.0/8 unless\n"
    "  --allow-non-loopback             allows an address outside 127.0.0.0/8\n";

// The library's classes, as a frame finds them: by their ProgIDs in the registry.
constexpr const char* kProgIds[] = {
    "Tavro.VKQ_Dtm.1",           "Tavro.VkqUdp_DtmThread.1",      "Tavro.VkqUdp_HARTCommChannel.1",
    "Tavro.VkqUdp_ConfigAx.1",   "Tavro.VkqUdp_SetAddressCtrl.1", "Tavro.VkqUdp_SlaveConfigCtrl.1",
};

using vkq::frame_run::Library;

std::string read_value(const std::string& key, const char* name)
{
    return vkq::frame_run::read_registry_text(key, name);
}

int list_classes(Library& library)
{
    // Counts the ProgIDs without a usable CLSID; a single one turns the result into 1, though the
    // loop still goes on to report the rest.
    int missing = 0;
    for (const char* progid : kProgIds) {
        const std::string clsidText = read_value(std::string("HKEY_CLASSES_ROOT\\") + progid + "\\CLSID", nullptr);
        CLSID clsid{};
        if (clsidText.empty() || !platform::try_parse_guid(clsidText, clsid, platform::guid_form_braced)) {
            std::printf("  %-32s not registered\n", progid);
            ++missing;
            continue;
        }
        // The registry text is reused as the key name, braces included, since that is how the
        // classes are filed under CLSID.
        const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + clsidText;
        const std::string threading = read_value(key + "\\InprocServer32", "ThreadingModel");
        IClassFactory* factory = nullptr;
        // The export is called directly rather than through Library::create, so that the listing
        // can tell a refused factory from a factory whose creation fails.
        const HRESULT hr = library.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        const char* state = "class factory refused";
        if (SUCCEEDED(hr)) {
            IUnknown* object = nullptr;
            state = SUCCEEDED(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)))
                        ? "creates"
                        : "creation fails";
            // The object was made only to see that it can be. It stays null when creation failed,
            // and a reference kept here could stop the library from being unloaded.
            if (object)
                object->Release();
            factory->Release();
        }
        std::printf("  %-32s %s  %-9s  \"%s\"  %s\n", progid, clsidText.c_str(), threading.c_str(),
                    read_value(key, nullptr).c_str(), state);
    }
    return missing == 0 ? 0 : 1;
}

// The command line: options anywhere, then the command and its arguments in order.
struct Arguments {
    // The default path is a macro set by the build; --library replaces it.
    std::string libraryPath = VKQ_DTM_LIBRARY;
    std::string terminal;
    bool allowNonLoopback = false;
    bool help = false;
    bool listSteps = false;
    // The parser fills only the session's own options here. main copies the library, the terminal
    // and the loopback permission in before it starts the session.
    vkq::frame_run::session_options session;
    std::string command;
    std::vector<std::string> operands;
};

// The number of operands each command takes.
struct CommandForm {
    const char* name;
    size_t operands;
};
// parse_arguments checks the operand count against this table, and run_terminal_command indexes
// the operands relying on it. A new command needs an entry here and a branch in main.
constexpr CommandForm kCommands[] = {{"register", 0}, {"unregister", 0}, {"classes", 0}, {"udp", 1}, {"hart", 3}};

// False with a message on stderr when the line does not parse.
bool parse_arguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg == "--library" || arg == "--terminal" || arg == "--step" || arg == "--from" || arg == "--to" ||
                   arg == "--project" || arg == "--svg") {
            // The value is whatever comes next, even if it looks like an option: "--step
            // --verbose" takes "--verbose" as the step.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vkq-frame: %s needs a value\n", arg.c_str());
                return false;
            }
            const std::string value = argv[++i];
            if (arg == "--library")
                args.libraryPath = value;
            else if (arg == "--terminal")
                args.terminal = value;
            else if (arg == "--project")
                args.session.project = value;
            else if (arg == "--svg")
                args.session.svgFolder = value;
            // --step sets both ends of the range, --from and --to one each. So "--step 3" runs
            // from 3 to 3, and "--from 2 --to 5" sets the ends separately. A later option
            // overwrites an earlier one, as in "--step 3 --to 5", which gives 3 to 5.
            if (arg == "--step" || arg == "--from")
                args.session.firstStep = value;
            if (arg == "--step" || arg == "--to")
                args.session.lastStep = value;
        } else if (arg == "--allow-non-loopback") {
            args.allowNonLoopback = true;
        } else if (arg == "--real-time") {
            args.session.realTime = true;
        } else if (arg == "--verbose") {
            args.session.verbose = true;
        } else if (arg == "--list-steps") {
            args.listSteps = true;
        } else if (arg.size() > 1 && arg[0] == '-' && args.command != "udp") {
            // Reached only for a dash argument that matched none of the options above. Once the
            // command is udp, such an argument falls through to the operands instead, so a
            // terminal request may begin with a dash. A lone "-" is never taken for an option.
            std::fprintf(stderr, "vkq-frame: unknown option '%s'\n", arg.c_str());
            return false;
        } else if (args.command.empty()) {
            // The first plain word is the command and later ones are its operands. Options may
            // stand before, between or after them.
            args.command = arg;
        } else {
            args.operands.push_back(arg);
        }
    }
    // Without a command there are no operands to check, and help needs none. The whole line has
    // been scanned by now, so an unknown option next to --help is still an error.
    if (args.help || args.command.empty())
        return true;
    for (const CommandForm& form : kCommands) {
        if (args.command != form.name)
            continue;
        if (args.operands.size() != form.operands) {
            std::fprintf(stderr, "vkq-frame: %s takes %zu argument(s)\n", form.name, form.operands);
            return false;
        }
        return true;
    }
    std::fprintf(stderr, "vkq-frame: unknown command '%s'\n", args.command.c_str());
    return false;
}

// A dotted IPv4 address in host order; false with a message for anything else, and for an
// address outside 127.0.0.0/8 unless allowed.
bool parse_terminal(const std::string& text, bool allowNonLoopback, ULONG& address)
{
    unsigned parts[4];
    char end = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4 ||
        parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255) {
        std::fprintf(stderr, "vkq-frame: '%s' is no IPv4 address (a.b.c.d)\n", text.c_str());
        return false;
    }
    address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    // The address is already stored when this refuses it, so a caller must go by the result and
    // not by the value.
    if (parts[0] != 127 && !allowNonLoopback) {
        std::fprintf(stderr, "vkq-frame: %s is outside 127.0.0.0/8; give --allow-non-loopback to use it\n",
                     text.c_str());
        return false;
    }
    return true;
}

// A number 0 to 255 for a module index or a HART channel.
bool parse_byte(const std::string& text, const char* what, BYTE& value)
{
    unsigned n = 0;
    char end = 0;
    // Exactly one conversion means digits with nothing after them: "12" passes, "12a" converts two
    // fields, and an empty text converts none. The range test comes before the cast, which would
    // otherwise turn 256 into 0.
    if (std::sscanf(text.c_str(), "%u%c", &n, &end) != 1 || n > 255) {
        std::fprintf(stderr, "vkq-frame: the %s must be a number from 0 to 255, not '%s'\n", what, text.c_str());
        return false;
    }
    value = static_cast<BYTE>(n);
    return true;
}

std::string narrow(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

// Creates a device DTM through the library's class factory, as a frame does, and sets its
// terminal address.
HRESULT create_device_dtm(Library& library, ULONG terminal, IVKQ_UDP_Dtm** dtm)
{
    // The class id is the compiled-in constant, not one looked up by ProgID, so udp and hart do
    // not read a registration here.
    IClassFactory* factory = nullptr;
    HRESULT hr = library.getClassObject(CLSID_VKQ_UDP_Dtm, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, IID_IVKQ_UDP_Dtm, reinterpret_cast<void**>(dtm));
    factory->Release();
    if (FAILED(hr))
        return hr;
    // The address is set through a second interface of the same object. That reference is released
    // here, while the one in *dtm passes to the caller on success.
    IkoFdtParameterHandler4* handler = nullptr;
    hr = (*dtm)->QueryInterface(IID_IkoFdtParameterHandler4, reinterpret_cast<void**>(&handler));
    if (SUCCEEDED(hr)) {
        // Both variants hold plain integers, a signed id and an unsigned address, so neither owns
        // memory that would need VariantClear.
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_I4;
        id.lVal = 1006;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI4;
        value.ulVal = terminal;
        hr = handler->SetParameterValue(id, value);
        handler->Release();
    }
    // Covers a missing parameter interface as well as a refused value. The half-configured object
    // is released and the pointer set to null, so a failed call leaves the caller nothing to
    // release.
    if (FAILED(hr)) {
        (*dtm)->Release();
        *dtm = nullptr;
    }
    return hr;
}

// The udp and hart commands: 0 when the terminal answered, 1 otherwise.
int run_terminal_command(Library& library, const Arguments& args)
{
    ULONG terminal = 0;
    // Everything up to the creation of the DTM checks the command line and returns 2; failures
    // after that return 1. These early returns come before anything is allocated, so they have
    // nothing to free.
    if (args.terminal.empty()) {
        std::fprintf(stderr, "vkq-frame: %s needs --terminal ADDRESS\n", args.command.c_str());
        return 2;
    }
    if (!parse_terminal(args.terminal, args.allowNonLoopback, terminal))
        return 2;
    BYTE module = 0;
    // Stays 0, like the module, for the udp command, which uses neither.
    BYTE channel = 0;
    if (args.command == "hart" &&
        (!parse_byte(args.operands[0], "module", module) || !parse_byte(args.operands[1], "channel", channel)))
        return 2;

    IVKQ_UDP_Dtm* dtm = nullptr;
    HRESULT hr = create_device_dtm(library, terminal, &dtm);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vkq-frame: cannot create a device DTM: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The last operand is the payload in both forms: the request of udp, or the frame that follows
    // module and channel in hart. The operand count was checked during parsing, so the list is not
    // empty.
    const std::u16string text = platform::to_utf16(args.operands.back());
    BSTR request = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    BSTR reply = nullptr;
    int rc = 0;
    if (args.command == "udp") {
        hr = dtm->UDP(request, &reply);
        const std::string answer = narrow(reply);
        // An empty answer counts as no reply even when the call itself succeeded, so the code
        // printed beside the message can be a success code.
        if (FAILED(hr) || answer.empty()) {
            std::fprintf(stderr, "vkq-frame: no reply from %s (0x%08X)\n", args.terminal.c_str(), static_cast<unsigned>(hr));
            rc = 1;
        } else {
            std::printf("%s\n", answer.c_str());
        }
    } else {
        hr = dtm->HartCommand(module, channel, request, &reply);
        if (FAILED(hr)) {
            // E_UNEXPECTED is reported as a transaction that never started; other failures share
            // the second message.
            const char* why = hr == E_UNEXPECTED ? "the terminal did not start the transaction"
                                                 : "the transaction failed or was not answered in time";
            std::fprintf(stderr, "vkq-frame: %s (0x%08X)\n", why, static_cast<unsigned>(hr));
            rc = 1;
        } else {
            std::printf("%s\n", narrow(reply).c_str());
        }
    }
    // Both branches end here, so the strings and the DTM are released on success and failure
    // alike. The reply may still be null, which SysFreeString accepts. The DTM has to go before
    // main's Library is destroyed, as that is when the library is asked whether it can be
    // unloaded.
    SysFreeString(reply);
    SysFreeString(request);
    dtm->Release();
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    // Exit code 2 stands for a command line that cannot be used; a library that does not load or a
    // command that fails gives 1.
    if (!parse_arguments(argc, argv, args)) {
        std::fputs("\n", stderr);
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Help and the step list are answered before any library is loaded, and they take precedence
    // over a command on the same line.
    if (args.listSteps) {
        vkq::frame_run::print_steps();
        return 0;
    }
    if (args.command.empty()) {
        // The session gets the library as a path, not a loaded Library, since none has been loaded
        // in this function yet.
        vkq::frame_run::session_options options = args.session;
        options.library = args.libraryPath;
        options.terminal = args.terminal;
        options.allowNonLoopback = args.allowNonLoopback;
        return vkq::frame_run::run_session(options);
    }
    const std::string& libraryPath = args.libraryPath;
    const std::string& command = args.command;

    Library library;
    if (!library.load(libraryPath))
        return 1;
    // Returns before the line about the library and registry is printed, so stdout carries just
    // the reply and can be read by a script.
    if (command == "udp" || command == "hart")
        return run_terminal_command(library, args);
    const char* registryFile = std::getenv("VKQ_REGISTRY");
    std::printf("vkq-frame: %s, registry %s\n", libraryPath.c_str(), registryFile ? registryFile : "in memory");

    if (command == "register") {
        const HRESULT hr = library.registerServer();
        std::printf("DllRegisterServer: 0x%08X\n", static_cast<unsigned>(hr));
        // After a successful registration control goes on to the listing below, which shows what
        // was registered. Unregistering returns at once, and the classes command comes straight to
        // the listing.
        if (FAILED(hr))
            return 1;
    } else if (command == "unregister") {
        const HRESULT hr = library.unregisterServer();
        std::printf("DllUnregisterServer: 0x%08X\n", static_cast<unsigned>(hr));
        return FAILED(hr) ? 1 : 0;
    }
    std::printf("classes:\n");
    const int rc = list_classes(library);
    // Printed after the listing for both register and classes. It does not affect the exit code,
    // and a missing value shows as empty text.
    std::printf("catalog-update marker: %s\n",
                read_value("HKEY_LOCAL_MACHINE\\SOFTWARE\\FDT\\DTMCatalogUpdates", "ModificationFlag").c_str());
    return rc;
}
