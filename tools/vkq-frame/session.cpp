// The default session. Each step is one row of kSteps: a name, what it does, its kind and
// whether its part is built. Steps run in table order; a run of a range prepares with the setup
// steps before it and always ends with the teardown steps, so that the terminal, the DTMs and
// the registry are left as they were found, a failed run too.
#include "session.h"

#include "control_host.h"
#include "dialog_driver.h"
#include "discovery_link.h"
#include "frame_library.h"
#include "project_file.h"
#include "ui_thread.h"
#include "terminal_process.h"
#include "transcript.h"

#include "ModuleData.h"
#include "VKQ_UDP_DTMInterfaces.h"
#include "HARTAddressCodes.h"
#include "VKQ_UDP_DTM_ids.h"
#include "VKQ_UDP_DtmTables.h"
#include "frame_standin/frame_standin.h"
#include "hart_dtm_standin/hart_dtm_standin.h"
#include "netns/network_namespace.h"
#include "runtime/koFdtTranslation.h"

#include "platform/commctrl.h"
#include "platform/display.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <cctype>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

namespace vkq::frame_run {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The registry name by which step_register and step_create find the class and by which
// step_unregister checks that it is gone. step_save stores CLSID_VKQ_UDP_Dtm instead, so the two
// have to lead to the same class for step_reload to compare like with like.
constexpr const char* kDtmProgId = "Tavro.VKQ_Dtm.1";
constexpr const char* kSimulatorAddress = "127.0.0.2";
// The tag under which the first DTM gets its environment. The open handler in start_ui refuses a
// request with another tag, and step_reload gives its own DTMs the tags DTM2 and DTM3, so the
// three stay apart in the frame.
constexpr char16_t kFirstSystemTag[] = u"DTM1";
// The terminal's reply time-out: a step that waits for a reply names it.
constexpr int kReplyTimeoutMs = 3000;
// How long a channel may take to report the DTM online after SetCommunication returned.
constexpr milliseconds kOnlineBound{10000};
// How long the DTM may take to report that it is ready to release its communication (its own
// wait for the go-offline job is 10 x 500 ms).
constexpr milliseconds kOfflineBound{10000};
// How long the HART device DTM waits for each answer of the channel.
constexpr DWORD kHartAnswerBound = 20000;
// Longer than the simulator's log period, so that a step's datagrams are shown with it.
constexpr milliseconds kSimulatorLogDelay{150};

// The DTM states, as the toolkit numbers them.
enum dtm_state : LONG {
    // state_name uses these numbers as indexes into its table, and step_offline compares them by
    // size, so a value may not be moved. The numbers 10 and 11 between communication set and
    // online are the passing states "goingOnline" and "goingOffline" of that table; the steps poll
    // past them and need no name for them.
    DtmStateCreated = 1,
    DtmStatePreparedToDelete = 2,
    DtmStatePreparedToRelease = 3,
    DtmStateNewDataSet = 4,
    DtmStateLoaded = 5,
    DtmStateAwaitingDeviceType = 6,
    DtmStateInitialized = 7,
    DtmStateConfigured = 8,
    DtmStateCommunicationSet = 9,
    DtmStateOnline = 12,
};

// ---------------------------------------------------------------------------------------------
// Small COM helpers
// ---------------------------------------------------------------------------------------------
std::string narrow(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

// The cast to unsigned makes a negative failure code print as its usual eight digits: -2147467262
// becomes 0x80004002. Prefix, digits and terminator take 11 of the 16 characters.
std::string hr_text(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Expects the first part of the address in the highest byte, the order parse_ipv4 builds:
// 0x7F000002 gives 127.0.0.2. The same text is typed into the IP field and looked up in the list
// of found terminals, so it carries no padding.
std::string address_text(ULONG a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// The position in the table is the state's number, from 0 "none" to 12 "online". A number outside
// it, such as the -1 that state_of gives for an unreadable state, becomes "unknown" instead of an
// access beyond the table.
const char* state_name(LONG state)
{
    static constexpr const char* names[] = {"none",          "created",     "preparedToDelete", "preparedToRelease",
                                            "newDataSet",    "loaded",      "awaitingDeviceType", "initialized",
                                            "configured",    "communicationSet", "goingOnline",   "goingOffline",
                                            "online"};
    return state >= 0 && state < static_cast<LONG>(std::size(names)) ? names[state] : "unknown";
}

// Gives -1 when the object is null, lacks IkoFdtBaseDTM or refuses the call. No DTM state has that
// number, so a step that compares with the state it expects fails by itself and needs no separate
// error path.
LONG state_of(IUnknown* dtm)
{
    CComQIPtr<IkoFdtBaseDTM> base(dtm);
    LONG state = 0;
    if (!base || FAILED(base->GetState(&state)))
        return -1;
    return state;
}

std::string state_text(LONG state) { return "state " + std::to_string(state) + " (" + state_name(state) + ")"; }

// A number owns no memory, so the VARIANT can be returned by value and dropped by the caller
// without VariantClear.
VARIANT id_variant(ULONG id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(id);
    return v;
}

// The value goes into the caller's VARIANT, which has to be empty on entry and is the caller's to
// clear; the callers pass a unique_variant for that. An object without the handler interface, a
// null one included, gives E_NOINTERFACE, so a caller sees one kind of failure only.
HRESULT get_parameter(IUnknown* dtm, ULONG id, VARIANT* value)
{
    CComQIPtr<IkoFdtParameterHandler4> handler(dtm);
    if (!handler)
        return E_NOINTERFACE;
    return handler->GetParameterValue(id_variant(id), value);
}

// The counterpart of get_parameter. A success code alone is not taken as proof by the steps:
// step_address and step_modules read the parameter back and compare it with what they sent.
HRESULT set_parameter(IUnknown* dtm, ULONG id, const VARIANT& value)
{
    CComQIPtr<IkoFdtParameterHandler4> handler(dtm);
    if (!handler)
        return E_NOINTERFACE;
    return handler->SetParameterValue(id_variant(id), value);
}

// A value as one comparable text: its type and value, arrays element by element.
std::string value_text(const VARIANT& v, int depth = 0)
{
    // Arrays are told by a flag bit beside the element type, so they have to be taken out before
    // the switch, which compares whole type numbers. The depth bound ends the recursion for arrays
    // nested in arrays: a ninth nested level is given as "array(null)".
    if ((v.vt & VT_ARRAY) != 0) {
        if (v.parray == nullptr || depth > 8)
            return "array(null)";
        // These start values describe an empty range. If a bound cannot be read, the loop runs no
        // further than the range known so far, and an array without elements gives "[]".
        LONG low = 0;
        LONG high = -1;
        SafeArrayGetLBound(v.parray, 1, &low);
        SafeArrayGetUBound(v.parray, 1, &high);
        std::string text = "[";
        for (LONG i = low; i <= high; ++i) {
            platform::unique_variant element;
            LONG index = i;
            // An array of VARIANTs copies a whole VARIANT into the element, type included. For the
            // other arrays SafeArrayGetElement writes the bare value, so the type has to be set by
            // hand first; otherwise the recursive call would see VT_EMPTY and the unique_variant
            // would not free a copied string.
            if ((v.vt & VT_TYPEMASK) == VT_VARIANT) {
                if (FAILED(SafeArrayGetElement(v.parray, &index, element.get())))
                    return "array(unreadable)";
            } else {
                // An element of a typed array lands in the value part of a VARIANT of that type.
                element.get()->vt = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
                if (FAILED(SafeArrayGetElement(v.parray, &index, &element.get()->lVal)))
                    return "array(unreadable)";
            }
            // The recursion formats an element just like a single value. An array of the bytes 1,
            // 2 and 3 becomes "[1,2,3]", and strings keep their quotes, so that a comma inside a
            // string is not the same text as two elements.
            text += (i == low ? "" : ",") + value_text(*element.get(), depth + 1);
        }
        return text + "]";
    }
    switch (v.vt) {
    case VT_EMPTY:
        return "empty";
    case VT_BSTR:
        return "\"" + narrow(v.bstrVal) + "\"";
    case VT_BOOL:
        return v.boolVal ? "TRUE" : "FALSE";
    case VT_UI1:
        return std::to_string(v.bVal);
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_UI4:
        return std::to_string(v.ulVal);
    case VT_R8: {
        char text[40];
        // Seventeen significant digits are enough to tell any two different doubles apart, so
        // equal texts mean equal values. A shorter format could hide a small change between the
        // saved and the reloaded parameter.
        std::snprintf(text, sizeof text, "%.17g", v.dblVal);
        return text;
    }
    // Other types are turned into text by the system, with the type number in front so that equal
    // looking values of two types still differ. A type without a text form keeps only its number,
    // and then two different values of it compare as equal.
    default: {
        platform::unique_variant copy;
        if (SUCCEEDED(VariantChangeType(copy.get(), &v, 0, VT_BSTR)))
            return "vt" + std::to_string(v.vt) + ":" + narrow(copy.get()->bstrVal);
        return "vt" + std::to_string(v.vt);
    }
    }
}

// Every persistent parameter of a DTM, by id, as texts: what its data set carries. (The others,
// such as the tick count of the last scan, are run-time marks.)
bool parameters_of(IUnknown* dtm, std::vector<std::pair<ULONG, std::string>>& out, std::string& error)
{
    // The list keeps the order in which the DTM counts its parameters, and reload_one compares two
    // such lists position by position. The first problem ends the walk with false; `out` may then
    // hold the entries read before it.
    out.clear();
    CComQIPtr<IkoFdtParameterInfo> info(dtm);
    if (!info) {
        error = "no IkoFdtParameterInfo";
        return false;
    }
    platform::unique_variant count;
    // The type is checked together with the result because the union member ulVal is read directly
    // below. A count of another type is refused and not converted.
    if (FAILED(info->GetParameterCountInfo(count.get())) || count.get()->vt != VT_UI4) {
        error = "no parameter count";
        return false;
    }
    for (ULONG i = 0; i < count.get()->ulVal; ++i) {
        platform::unique_variant id;
        // Index and field number are plain numbers that own nothing, so ordinary VARIANTs do for
        // them. The values that come back may own memory and sit in unique_variant, which clears
        // them at the end of each round.
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_UI4;
        index.ulVal = i;
        if (FAILED(info->GetParameterIdAt(index, id.get())) || id.get()->vt != VT_UI4) {
            error = "no parameter id at " + std::to_string(i);
            return false;
        }
        VARIANT field;
        VariantInit(&field);
        field.vt = VT_UI4;
        field.ulVal = PIF_PERSISTENT;
        platform::unique_variant persistent;
        if (FAILED(info->GetParameterAttribute(*id.get(), field, persistent.get()))) {
            error = "parameter " + std::to_string(id.get()->ulVal) + " has no persistent field";
            return false;
        }
        platform::unique_variant flag;
        // The attribute's own type is left open: it is converted to a number, and 0 or a value
        // that cannot be converted counts as not persistent. Such a parameter is skipped without
        // an error, since the data set does not carry it.
        if (FAILED(VariantChangeType(flag.get(), persistent.get(), 0, VT_I4)) || flag.get()->lVal == 0)
            continue;
        platform::unique_variant value;
        const HRESULT hr = get_parameter(dtm, id.get()->ulVal, value.get());
        if (FAILED(hr)) {
            error = "parameter " + std::to_string(id.get()->ulVal) + " unreadable (" + hr_text(hr) + ")";
            return false;
        }
        // The value is kept as text, not as a VARIANT, so that the list outlives the DTM's memory
        // and the comparison after a reload also covers the value's form.
        out.emplace_back(id.get()->ulVal, value_text(*value.get()));
    }
    return true;
}

// A HART channel as the frame lists it.
struct channel_entry {
    std::string name;
    // -1 stands for "not told": it stays when the entry is no HART channel or when GetChannelInfo
    // fails. expected_channels yields numbers from 0 up, so such an entry cannot compare as equal
    // to an expected one.
    LONG module = -1;
    LONG channel = -1;
    // Name, module and channel all count in the comparison, so a channel with the right name but a
    // wrong number is found as well. Comparing two vectors of entries also compares their length
    // and order.
    bool operator==(const channel_entry&) const = default;
};

// Asks the DTM anew on each call and does not use the list kept in the session, because the
// channel set follows parameter 1007 and can change between steps. An empty list is a success;
// what it means is for the caller to decide.
bool channels_of(IUnknown* dtm, std::vector<channel_entry>& out, std::string& error)
{
    out.clear();
    CComQIPtr<IDtmChannel> owner(dtm);
    if (!owner) {
        error = "the DTM has no IDtmChannel";
        return false;
    }
    CComPtr<IFdtChannelCollection> collection;
    const HRESULT hr = owner->GetChannels(&collection);
    // Only S_OK is accepted here: a success code such as S_FALSE, or S_OK with a null collection,
    // counts as no answer. The later calls on the collection rely on the pointer being set.
    if (hr != S_OK || !collection) {
        error = "GetChannels answered " + hr_text(hr) + " without a collection";
        return false;
    }
    LONG count = 0;
    if (FAILED(collection->Count(&count))) {
        error = "the collection has no count";
        return false;
    }
    // The collection counts from 1 to its count inclusive, unlike the device list of a channel,
    // which devices_of reads from 0.
    for (LONG i = 1; i <= count; ++i) {
        VARIANT key;
        VariantInit(&key);
        key.vt = VT_I4;
        key.lVal = i;
        CComPtr<IDispatch> item;
        if (FAILED(collection->Item(key, &item)) || !item) {
            error = "channel " + std::to_string(i) + " cannot be read";
            return false;
        }
        channel_entry entry;
        // The query fails quietly for an object of another kind. The entry is then still listed,
        // under a text no expected channel has, so that step_channels shows it in its failure
        // message and does not merely report a wrong count.
        CComQIPtr<IHARTCommChannel> hart(item);
        if (hart) {
            CComBSTR name;
            if (SUCCEEDED(hart->GetChannelName(&name.m_str)))
                entry.name = narrow(name.m_str);
            hart->GetChannelInfo(&entry.module, &entry.channel);
        } else {
            entry.name = "(not a HART channel)";
        }
        out.push_back(entry);
    }
    return true;
}

// Gives the verdict and fills `found` in each case, so that step_namespace can name the interfaces
// in its success line and in its refusal. An unreadable list counts as a refusal.
bool interfaces_are_loopback_only(std::string& found)
{
    std::vector<std::string> names;
    if (!vkq::netns::read_interfaces(vkq::netns::process_interfaces, names)) {
        found = std::string(vkq::netns::process_interfaces) + " cannot be read";
        return false;
    }
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ", ") + n;
    found = "interfaces: " + (list.empty() ? std::string("none") : list);
    return vkq::netns::only_loopback(names);
}

bool parse_ipv4(const std::string& text, ULONG& address)
{
    unsigned parts[4];
    char end = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4 ||
        parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255)
        return false;
    address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    return true;
}

// ---------------------------------------------------------------------------------------------
// The session's state
// ---------------------------------------------------------------------------------------------
struct step_result {
    // The text belongs to the outcome whichever it is: what was found on success, the reason on
    // failure or on a skip. run_session prints it with the step and repeats the first failed one
    // in the last line.
    step_outcome outcome = so_ok;
    std::string found;
};
step_result ok(std::string found) { return {so_ok, std::move(found)}; }
step_result failed(std::string found) { return {so_failed, std::move(found)}; }
step_result skipped(std::string found) { return {so_skipped, std::move(found)}; }

// Everything the steps hand on to each other. A step reads what earlier ones left here, so the
// table's order is also the order in which these members become usable. The teardown steps read
// the same members to learn what there is to undo, which is why a member is set as soon as the
// thing it stands for exists.
struct session {
    // Both are references: the options and the transcript have to outlive the session. run_session
    // makes the transcript before the session, so it is destroyed after it.
    const session_options& options;
    transcript& out;
    Library library;
    terminal_process simulator;
    // First part in the highest byte, as parse_ipv4 gives it. run_session sets it before the first
    // step, for the simulator's address as well as for a given one.
    ULONG terminalAddress = 0;
    bool outsideLoopback = false;
    // Set right after DllRegisterServer succeeded, before the checks that may still fail the step,
    // so that step_unregister also undoes a registration whose step failed. translationPathSet
    // works the same way and keeps step_unregister from deleting a value that was there before the
    // run.
    bool registered = false;
    bool translationPathSet = false;
    std::string schemaFolder = VKQ_SCHEMA_FOLDER;
    std::string translationFolder = VKQ_TRANSLATION_FOLDER;
    std::string projectPath;
    bool projectTemporary = false;
    bool projectWritten = false;
    vkq::frame::frame_callback_ptr frame;
    CComPtr<IUnknown> dtm;
    // The DTMs that reload_one made, kept here from their creation on. They are released together
    // in step_release, so a reload that fails halfway leaves none without its PrepareToRelease.
    std::vector<CComPtr<IUnknown>> reloaded;
    // The module list as step_modules read it from the terminal. step_channels derives the
    // expected channels from it, and since step_modules is a setup step it is filled in a run of a
    // later range too.
    std::vector<CModuleData> modules;
    std::vector<channel_entry> channels;
    // The frame's user-interface thread and the controls it shows (made, used and ended there).
    ui_thread ui;
    std::unique_ptr<control_host> host;
    std::string svgFolder;
    std::vector<std::string> pictures;

    session(const session_options& o, transcript& t) : options(o), out(t) {}

    // One exchange through the DTM, as the configuration page makes it; the reply, "" for none.
    std::string udp(const std::string& request)
    {
        // An empty text stands for a missing interface, a failed call and a reply that did not
        // come alike; the callers treat the three as "no reply". The call blocks until the
        // terminal answers or the transport gives up.
        CComQIPtr<IVKQ_UDP_Dtm> terminal(dtm);
        if (!terminal)
            return {};
        CComBSTR text(platform::to_utf16(request));
        CComBSTR reply;
        if (FAILED(terminal->UDP(text.m_str, &reply.m_str)))
            return {};
        const std::string answer = narrow(reply.m_str);
        // While the simulator runs, its own log already shows the datagrams, and printing them
        // here would list each twice. With a terminal this run did not start there is no such log,
        // so the exchange is shown from this side.
        if (options.verbose && !simulator.running())
            out.datagram(request + " -> " + (answer.empty() ? "(no reply)" : answer));
        return answer;
    }
};

// ---------------------------------------------------------------------------------------------
// The steps
// ---------------------------------------------------------------------------------------------
step_result step_namespace(session& s)
{
    if (s.outsideLoopback)
        return skipped("a terminal outside 127.0.0.0/8 was allowed: the run uses the machine's network");
    std::string found;
    if (!interfaces_are_loopback_only(found))
        return failed("not inside a private network namespace (" + found +
                      "); run it through scripts/run.sh or scripts/in-netns.sh");
    return ok("private network namespace, " + found);
}

// With a given terminal nothing is started, and step_stop_terminal later sees that no simulator is
// running and leaves it alone. Otherwise the simulator gets ten seconds to start before the step
// fails.
step_result step_terminal(session& s)
{
    if (!s.options.terminal.empty())
        return ok("the terminal at " + address_text(s.terminalAddress) + ", not started by this run");
    // The divisor shortens the simulator's HART wire times. channel_scan_bound computes its time
    // limit from the same choice, so a change here has to be made there as well, or scans would be
    // given too little time.
    const int divisor = s.options.realTime ? 1 : kWireTimeDivisor;
    std::function<void(const std::string&)> on_line;
    // The callback keeps a reference to the session, which lives until the end of run_session; the
    // simulator it serves is a member of that session. Without verbose it stays empty.
    if (s.options.verbose)
        on_line = [&s](const std::string& line) { s.out.datagram(line); };
    std::string error;
    if (!s.simulator.start(VKQ_TERMINAL_PROGRAM, divisor, s.options.verbose, on_line, milliseconds(10000), error))
        return failed(error);
    return ok("vkq-terminal (pid " + std::to_string(s.simulator.pid()) + ") serves default.conf on " +
              kSimulatorAddress + ", HART wire times " +
              (divisor == 1 ? std::string("as on the wire") : "divided by " + std::to_string(divisor)));
}

// Runs in three parts that depend on each other: load the library, let it register its classes,
// then look the class up in the registry. The lookup is there because a success code from
// DllRegisterServer does not show that the entry can be found.
step_result step_register(session& s)
{
    std::string error;
    if (!s.library.load(s.options.library, &error))
        return failed(error);
    const HRESULT hr = s.library.registerServer();
    if (FAILED(hr))
        return failed("DllRegisterServer answered " + hr_text(hr));
    s.registered = true;
    CLSID clsid{};
    if (!clsid_of_progid(kDtmProgId, clsid))
        return failed(std::string("DllRegisterServer succeeded but ") + kDtmProgId + " is not in the registry");
    // The translation folder the build provides, unless the registry names one already.
    std::u16string key(kTranslationFilesKey);
    std::string found = std::string(kDtmProgId) + " is " + platform::guid_to_string(clsid, true);
    // A folder that is registered already stays in use, and translationPathSet then stays false.
    // Only when the value is missing or empty is the build's folder written, and only then does
    // the teardown remove it.
    if (read_registry_text("HKEY_LOCAL_MACHINE\\" + platform::to_utf8(key), "TranslationPath").empty()) {
        HKEY hkey = nullptr;
        const std::u16string folder = platform::to_utf16(s.translationFolder + "/");
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTranslationFilesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hkey,
                            nullptr) == ERROR_SUCCESS) {
            // Takes over the key right after it was opened, so that it is closed on each way out
            // of the block. A failure of either registry call leaves the flag false and is
            // reported once below.
            platform::unique_hkey holder(hkey);
            // The registry counts a text value in bytes and includes the terminating zero: a
            // folder of 10 characters is stored as 11 times 2, that is 22 bytes.
            if (RegSetValueExW(hkey, kTranslationPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                               static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS)
                s.translationPathSet = true;
        }
        if (!s.translationPathSet)
            return failed("the translation folder cannot be written to the registry");
    }
    return ok("DllRegisterServer " + hr_text(hr) + ", " + found);
}

// Looks the class up again by its name and does not rely on step_register having kept it. The DTM
// made here is the one all later steps work on; step_release gives it up.
step_result step_create(session& s)
{
    CLSID clsid{};
    if (!clsid_of_progid(kDtmProgId, clsid))
        return failed(std::string(kDtmProgId) + " is not registered");
    const HRESULT hr = s.library.create(clsid, &s.dtm);
    // A success code with a null pointer is treated as a failure as well, since the steps that
    // follow query interfaces from this pointer.
    if (FAILED(hr) || !s.dtm)
        return failed("the class factory did not create the DTM (" + hr_text(hr) + ")");
    const LONG state = state_of(s.dtm);
    // The first of a chain of state checks: created, new data set, awaiting device type,
    // initialized, configured. Each setup step verifies the state the next one starts from, so a
    // wrong transition is reported at the step that caused it.
    if (state != DtmStateCreated)
        return failed("the new DTM is in " + state_text(state));
    return ok("a device DTM in " + state_text(state));
}

// Takes the place that Load has for a stored DTM: a new DTM needs either this or a loaded data set
// before it is given its environment. reload_one goes the other way and calls Load.
step_result step_init_data_set(session& s)
{
    CComQIPtr<IPersistStreamInit> persist(s.dtm);
    if (!persist)
        return failed("the DTM has no IPersistStreamInit");
    const HRESULT hr = persist->InitNew();
    const LONG state = state_of(s.dtm);
    if (hr != S_OK || state != DtmStateNewDataSet)
        return failed("InitNew answered " + hr_text(hr) + ", " + state_text(state));
    return ok("IPersistStreamInit::InitNew, " + state_text(state));
}

// Hands the frame's callback object and the system tag to the DTM. Success needs a good result
// code, the TRUE answer and the new state together. run_session has to have put the schema folder
// into the frame's script before this, because the DTM loads its schemas during the call.
step_result step_environment(session& s)
{
    const auto r = vkq::frame::DriveEnvironment(s.dtm, s.frame->GetControllingUnknown(), kFirstSystemTag, false);
    const LONG state = state_of(s.dtm);
    if (!r.succeeded() || state != DtmStateAwaitingDeviceType)
        return failed("Environment answered " + hr_text(r.hr) + (r.ok ? " TRUE" : " FALSE") + ", " + state_text(state));
    return ok("system tag " + platform::to_utf8(kFirstSystemTag) + ", schema cache loaded, " + state_text(state));
}

// The attribute `name` of the first element that has it in `xml`; "" when none has.
std::string attribute_in(const std::string& xml, const std::string& name)
{
    // The leading blank makes the match start at a whole attribute name: a search for "name" does
    // not stop at fileName="x". It also means that the attribute has to follow a blank and that no
    // blank may stand before the equals sign. For `<a name="Pump"/>` the text between the quotes,
    // Pump, is returned.
    const std::string mark = " " + name + "=\"";
    const size_t at = xml.find(mark);
    if (at == std::string::npos)
        return {};
    const size_t begin = at + mark.size();
    // A value without its closing quote gives an empty text, the same as a missing attribute.
    // Entities such as &amp; are returned as they stand, which is enough for messages.
    const size_t end = xml.find('"', begin);
    return end == std::string::npos ? std::string() : xml.substr(begin, end - begin);
}

// Reads the information document before InitNew, because a DTM that offers no device type cannot
// be initialized with one. The device type taken out here serves the check and the step's result
// line; DriveInitNew is given only the DTM.
step_result step_device_type(session& s)
{
    CComQIPtr<IDtmInformation> information(s.dtm);
    CComBSTR text;
    CComBSTR deviceType;
    if (!information || FAILED(information->GetInformation(&text.m_str)) ||
        FAILED(vkq::frame::DeviceTypeDocument(text.m_str, &deviceType.m_str)))
        return failed("no device type in the DTM's information document");
    const auto r = vkq::frame::DriveInitNew(s.dtm);
    const LONG state = state_of(s.dtm);
    if (!r.succeeded() || state != DtmStateInitialized)
        return failed("InitNew answered " + hr_text(r.hr) + (r.ok ? " TRUE" : " FALSE") + ", " + state_text(state));
    const std::string xml = narrow(deviceType.m_str);
    return ok("device type " + attribute_in(xml, "deviceTypeId") + " \"" + attribute_in(xml, "name") + "\", " +
              state_text(state));
}

// The last state change before parameters are set. reload_one uses the same user level, so that
// the first DTM and the reloaded ones are configured alike when their parameters are compared.
step_result step_config(session& s)
{
    const auto r = vkq::frame::DriveConfig(s.dtm, u"planningEngineer");
    const LONG state = state_of(s.dtm);
    if (!r.succeeded() || state != DtmStateConfigured)
        return failed("Config answered " + hr_text(r.hr) + (r.ok ? " TRUE" : " FALSE") + ", " + state_text(state));
    return ok("user level planningEngineer, " + state_text(state));
}

// Writes the address as an unsigned number and reads it back, comparing type and value. The
// address has to be in place before step_modules, whose requests go out through the DTM to the
// terminal this parameter names.
step_result step_address(session& s)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = s.terminalAddress;
    const HRESULT hr = set_parameter(s.dtm, PARAM_TERMINAL_IP, value);
    platform::unique_variant back;
    if (FAILED(hr) || FAILED(get_parameter(s.dtm, PARAM_TERMINAL_IP, back.get())) || back.get()->vt != VT_UI4 ||
        back.get()->ulVal != s.terminalAddress)
        return failed("parameter 1006 was not set to " + address_text(s.terminalAddress) + " (" + hr_text(hr) + ")");
    return ok("parameter 1006 = " + address_text(s.terminalAddress));
}

// A number after the leading "=", as the configuration page reads it; nullopt for no value.
std::optional<long> reply_number(const std::string& reply)
{
    // Reads the leading number and ignores what follows it: "=16" and "=16,3" both give 16. "="
    // alone or "=x" moves the end pointer nowhere and gives no value, which keeps it apart from a
    // real "=0".
    if (reply.empty() || reply[0] != '=')
        return std::nullopt;
    char* end = nullptr;
    const long n = std::strtol(reply.c_str() + 1, &end, 10);
    if (end == reply.c_str() + 1)
        return std::nullopt;
    return n;
}

// Rebuilds the module list from the terminal's answers and stores it in the DTM. Three tables come
// together: the numbers of the modules with HART, their channel counts in the same order, and the
// module descriptions by number. The list stays in the session for step_channels.
step_result step_modules(session& s)
{
    // The configuration page's order: the HART module list, its channel counts, the module
    // count, each module. A request without a reply ends the step: the page would show an
    // empty or wrong list.
    const auto no_reply = [](const std::string& request, const std::string& reply) {
        return failed(reply.empty() ? "no reply to \"" + request + "\" within " + std::to_string(kReplyTimeoutMs) +
                                          " ms"
                                    : "the reply \"" + reply + "\" to \"" + request + "\" carries no value");
    };
    const std::string ht = s.udp("ht");
    if (ht.empty() || ht[0] != '=')
        return no_reply("ht", ht);
    std::vector<BYTE> hartModules;
    {
        // The search starts after the first character, which is the equals sign checked above, and
        // so finds the second one; the module numbers follow it. With "=2=0,3" the list is "0,3"
        // and the modules are 0 and 3.
        const size_t second = ht.find('=', 1);
        const std::string list = second == std::string::npos ? std::string() : ht.substr(second + 1);
        BYTE value = 0;
        for (const char c : list) {
            if (c == ',') {
                hartModules.push_back(value);
                value = 0;
            } else {
                // Collects a number digit by digit until a comma ends it: "1" then "2" gives 1 *
                // 10 + 2 = 12. The last number has no comma behind it and is added after the loop.
                value = static_cast<BYTE>(value * 10 + (c - '0'));
            }
        }
        hartModules.push_back(value);
    }
    std::vector<BYTE> counts;
    for (const BYTE m : hartModules) {
        const std::string request = "ht" + std::to_string(m);
        const std::string reply = s.udp(request);
        const auto n = reply_number(reply);
        if (!n)
            return no_reply(request, reply);
        // counts has to stay as long as hartModules, because the two are read with the same index
        // below. A count that does not fit into a byte is therefore entered as 0, "no HART", and
        // not left out.
        counts.push_back(*n >= 0 && *n <= 255 ? static_cast<BYTE>(*n) : 0);
    }
    const std::string dm = s.udp("dm");
    const auto count = reply_number(dm);
    if (!count)
        return no_reply("dm", dm);
    // Emptied only after the terminal has told its module count. The loop then adds one entry for
    // each number from 0, so that an entry's position is its module number, on which the matching
    // below and expected_channels rely.
    s.modules.clear();
    for (long i = 0; i < *count; ++i) {
        const std::string request = "dm" + std::to_string(i);
        const std::string reply = s.udp(request);
        if (reply.empty() || reply[0] != '=')
            return no_reply(request, reply);
        s.modules.emplace_back(std::string_view(reply).substr(1));
    }
    // Joins the two lists by module number. With hartModules {0, 3} and counts {16, 8}, module 0
    // gets 16 channels and module 3 gets 8; a module that is not named keeps the count its
    // constructor gave it.
    for (size_t i = 0; i < s.modules.size(); ++i)
        for (size_t j = 0; j < hartModules.size(); ++j)
            if (hartModules[j] == i) {
                s.modules[i].HartChannelCount = counts[j];
                break;
            }

    platform::unique_variant packed;
    if (!PackModuleDataVector(s.modules, packed.get()))
        return failed("the module list cannot be packed");
    // The stored value is compared as text with the packed one, which covers the array's length
    // and each element. A DTM that accepts the call but stores something else is thus found here
    // and not later by a wrong channel list.
    const HRESULT hr = set_parameter(s.dtm, PARAM_MODULE_DATA, *packed.get());
    platform::unique_variant back;
    if (FAILED(hr) || FAILED(get_parameter(s.dtm, PARAM_MODULE_DATA, back.get())) ||
        value_text(*back.get()) != value_text(*packed.get()))
        return failed("parameter 1007 was not set to the module list (" + hr_text(hr) + ")");
    std::string found = std::to_string(s.modules.size()) + " modules:";
    for (size_t i = 0; i < s.modules.size(); ++i) {
        const CModuleData& m = s.modules[i];
        char line[160];
        // snprintf cuts a long module text at the buffer's end, so the description cannot overrun
        // it. The temporary strings behind c_str() live until the whole call has ended.
        std::snprintf(line, sizeof line, " %02zu %s (%s)", i, m.Text1.c_str(),
                      m.HartChannelCount > 0 ? (std::to_string(m.HartChannelCount) + " HART channels").c_str()
                                             : "no HART");
        found += line;
        found += i + 1 < s.modules.size() ? "," : "";
    }
    return ok(found + "; parameter 1007 set");
}

// The channels the module list should give: one per HART channel of each module.
std::vector<channel_entry> expected_channels(const std::vector<CModuleData>& modules)
{
    // Builds name and numbers the way the DTM is expected to. Counts of 2, 0 and 1 give "Module 00
    // Channel 0", "Module 00 Channel 1" and "Module 02 Channel 0": a module without HART adds
    // nothing but keeps its number. The order is by module, then by channel, and step_channels
    // requires it.
    std::vector<channel_entry> expected;
    for (size_t m = 0; m < modules.size(); ++m)
        for (LONG c = 0; c < modules[m].HartChannelCount; ++c) {
            char name[64];
            std::snprintf(name, sizeof name, "Module %02zu Channel %d", m, static_cast<int>(c));
            expected.push_back({name, static_cast<LONG>(m), c});
        }
    return expected;
}

std::string channel_list_text(const std::vector<channel_entry>& list)
{
    std::string text;
    for (const channel_entry& c : list)
        text += (text.empty() ? "" : ", ") + c.name;
    return text;
}

// Compares what the DTM lists with what the module list calls for. It also keeps the DTM's list in
// the session, but as a check step it is left out when the run starts later, so steps that need
// channels ask for them again.
step_result step_channels(session& s)
{
    std::string error;
    if (!channels_of(s.dtm, s.channels, error))
        return failed(error);
    const std::vector<channel_entry> expected = expected_channels(s.modules);
    // Tolerates the empty list only while the channel set is marked as not built. Once the mark is
    // set, or as soon as a channel appears, the full comparison below applies.
    if (!kBuilt.channelSet && s.channels.empty())
        return ok("0 channels: the channel set from parameter 1007 is not built yet (" +
                  std::to_string(expected.size()) + " expected once it is)");
    if (s.channels != expected)
        return failed(std::to_string(s.channels.size()) + " channels (" + channel_list_text(s.channels) + ") where " +
                      std::to_string(expected.size()) + " were expected (" + channel_list_text(expected) + ")");
    return ok(std::to_string(s.channels.size()) + " HART channels: " + channel_list_text(s.channels) +
              ", each with its module and channel number");
}

// Shows the frame's progress reports while a long step runs. A terminal gets every report on
// its updating line; plain output gets a line each quarter, so that a log stays short. Reports
// with show FALSE end one scan: with labels, the next report belongs to the next label.
class progress_watch {
public:
    // Counts the reports that exist already, so that only those of the coming action are shown; it
    // therefore has to be made before the action is started. The thread is the last member and so
    // starts after the labels, the count and the stop flag it reads have been set up.
    explicit progress_watch(session& s, std::vector<std::string> labels = {})
        : m_session(s), m_labels(std::move(labels)),
          m_shown(s.frame->CallsOf("IFrameDtmEvents::OnProgress").size()), m_thread([this] { watch(); })
    {
    }
    // Ends the watch when the block that holds it is left, on an early return too. The join waits
    // for the last pass of the loop, so the remaining reports are out before the step's own line
    // is printed, and the references the thread uses are still valid until then.
    ~progress_watch()
    {
        m_stop = true;
        m_thread.join();
    }
    progress_watch(const progress_watch&) = delete;
    progress_watch& operator=(const progress_watch&) = delete;

private:
    void watch()
    {
        size_t shown = m_shown;
        size_t ended = 0;
        std::string last;
        // A last pass after the stop shows the reports that came with the end.
        for (bool finalPass = false; !finalPass;) {
            // The flag is read before the reports are fetched. A report that arrived before the
            // stop is then certain to be in the final pass; with the two the other way round, one
            // that came between them would be lost.
            finalPass = m_stop;
            const auto calls = m_session.frame->CallsOf("IFrameDtmEvents::OnProgress");
            // `shown` moves on over the rounds, so each report is handled once although the whole
            // list is fetched each time. Reports with fewer than four arguments are passed over,
            // because positions 1 to 3 are read below.
            for (; shown < calls.size(); ++shown) {
                const auto& a = calls[shown].arguments;
                if (a.size() < 4)
                    continue;
                std::string label = a[1];
                // With labels for three channels and one scan ended, the second label is used.
                // After the last label, or without labels, the report's own title stands alone.
                if (ended < m_labels.size())
                    label = m_labels[ended] + ": " + label;
                const int percent = std::atoi(a[2].c_str());
                // Divides the percentage into steps of 25: 0 to 24 give 0, 25 to 49 give 1, and
                // 100 gives 4. Plain output gets a line only when this key changes, so at most
                // five for a scan that rises evenly under one label.
                const std::string key = label + "/" + std::to_string(percent / 25);
                if (m_session.out.is_terminal() || key != last)
                    m_session.out.progress((percent < 100 ? " " : "") + std::string(percent < 10 ? " " : "") + a[2] +
                                           " %  " + label);
                last = key;
                // Counted after the line was shown, so the report that closes a scan still carries
                // that scan's label and only the next one moves on.
                ended += a[3] == "FALSE";
            }
            if (!finalPass)
                std::this_thread::sleep_for(milliseconds(100));
        }
    }

    session& m_session;
    std::vector<std::string> m_labels;
    size_t m_shown;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// SetCommunication returns before the DTM is online, so the step waits twice: first for the state,
// then for the frame's notification. A DTM without channels cannot go further than "communication
// set", and the step accepts that as its correct end.
step_result step_online(session& s)
{
    progress_watch watch(s);
    const auto r = vkq::frame::DriveSetCommunication(s.dtm);
    if (!r.succeeded())
        return failed("SetCommunication answered " + hr_text(r.hr) + (r.ok ? " TRUE" : " FALSE"));
    // The channel list step may not have run (a range of steps): the DTM is asked again.
    std::vector<channel_entry> channels;
    std::string error;
    if (!channels_of(s.dtm, channels, error))
        return failed(error);
    if (channels.empty()) {
        const LONG state = state_of(s.dtm);
        if (state != DtmStateCommunicationSet)
            return failed("without channels the DTM is in " + state_text(state));
        return ok("without channels the DTM stays in " + state_text(state));
    }
    // Polls every 20 ms up to the bound. The monotonic clock keeps a change of the system time
    // from shortening or stretching the wait. The state is read once before the loop, so a DTM
    // that is online already passes without a pause.
    const auto deadline = clock_type::now() + kOnlineBound;
    LONG state = state_of(s.dtm);
    while (state != DtmStateOnline && clock_type::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        state = state_of(s.dtm);
    }
    if (state != DtmStateOnline)
        return failed("the DTM is in " + state_text(state) + " " + std::to_string(kOnlineBound.count()) +
                      " ms after SetCommunication");
    // The DTM tells an FDT 1.2 frame through its DTM thread, a moment after the state changed.
    const bool told = s.frame->WaitFor(
        [](const std::vector<vkq::frame::frame_call>& calls) {
            for (const auto& call : calls)
                if (call.qualified() == "IFrameDtmEvents::OnOnlineStateChanged" && call.arguments.size() >= 2 &&
                    call.arguments[1] == "TRUE")
                    return true;
            return false;
        },
        static_cast<DWORD>(kOnlineBound.count()));
    if (!told)
        return failed(state_text(state) + ", but the frame was not told (OnOnlineStateChanged)");
    return ok(state_text(state) + " with " + std::to_string(channels.size()) +
              " channels, the frame told through OnOnlineStateChanged");
}

// ---- Scans --------------------------------------------------------------------------------------
// A device in a channel's device list.
struct listed_device {
    // What the steps need of GetDeviceInfo: the polling address and tag to find a device again,
    // and the id to tell it from another one at the same address.
    BYTE address = 0;
    std::string tag;
    LONG id = 0;
};

CComQIPtr<IHARTCommChannel> hart_channel_named(IUnknown* dtm, const std::string& name);

// A null channel counts as unreadable, so the callers can pass the result of hart_channel_named
// without a check. False means the list may be incomplete; an empty list with true means that the
// channel knows no device.
bool devices_of(IHARTCommChannel* channel, std::vector<listed_device>& out)
{
    out.clear();
    LONG count = 0;
    if (!channel || FAILED(channel->GetNumberOfDevices(&count)))
        return false;
    for (LONG i = 0; i < count; ++i) {
        listed_device d;
        BYTE manufacturer = 0, type = 0, hardware = 0, software = 0;
        BOOL inUse = FALSE;
        CComBSTR tag;
        // Each round has its own tag object, so the string of the previous device is freed and not
        // overwritten. A single unreadable entry refuses the whole list, because a partly filled
        // one could make a moved device look as if it were gone.
        if (FAILED(channel->GetDeviceInfo(i, &d.address, &inUse, &tag.m_str, &manufacturer, &type, &d.id, &hardware,
                                          &software)))
            return false;
        d.tag = narrow(tag.m_str);
        // HART tags have a fixed length and are filled up with blanks. Without the cut they would
        // not compare as equal to the tags written in this file.
        while (!d.tag.empty() && d.tag.back() == ' ')
            d.tag.pop_back();
        out.push_back(d);
    }
    return true;
}

bool lists_address(const std::vector<listed_device>& devices, BYTE address)
{
    for (const listed_device& d : devices)
        if (d.address == address)
            return true;
    return false;
}

// Gives one readable list for messages, and "none" for an empty one, so that a sentence built
// around it stays complete. The id is shown as six hexadecimal digits.
std::string devices_text(const std::vector<listed_device>& devices)
{
    std::string text;
    for (const listed_device& d : devices) {
        char line[160];
        std::snprintf(line, sizeof line, "%s%u \"%s\" (id %06X)", text.empty() ? "" : ", ", d.address, d.tag.c_str(),
                      static_cast<unsigned>(d.id));
        text += line;
    }
    return text.empty() ? "none" : text;
}

// How long a full scan of one channel may take: 64 polling addresses, each at most an unanswered
// request on the wire (about 390 ms, divided as the simulator's wire times are) and the
// terminal's polls, with room to spare.
milliseconds channel_scan_bound(const session& s)
{
    // A terminal this run did not start works at real wire speed, whatever realTime says. With
    // divisor 1 the bound is 64 * (600 + 40) + 5000 = 45960 ms for a channel. A scan of several
    // channels multiplies the whole, spare time included.
    const int divisor = s.options.realTime || !s.options.terminal.empty() ? 1 : kWireTimeDivisor;
    return milliseconds(64 * (600 / divisor + 40) + 5000);
}

// Reads a scan parameter as a number whatever its own type. An unreadable flag gives -1, which is
// not 0, so the waiting loops take it as "still scanning" and end at their time limit instead of
// passing by mistake.
LONG scan_flag(IUnknown* dtm, ULONG id)
{
    platform::unique_variant value;
    platform::unique_variant flag;
    if (FAILED(get_parameter(dtm, id, value.get())) || FAILED(VariantChangeType(flag.get(), value.get(), 0, VT_I4)))
        return -1;
    return flag.get()->lVal;
}

// The scans that have ended so far: progress reports with show FALSE.
size_t scans_ended(session& s)
{
    // The count runs over the whole session and does not start again. A caller notes it before
    // starting a scan and waits for that number plus the scans it expects; noted afterwards, a
    // quick scan would already be in it and the wait would run out.
    size_t ended = 0;
    for (const auto& call : s.frame->CallsOf("IFrameDtmEvents::OnProgress"))
        ended += call.arguments.size() >= 4 && call.arguments[3] == "FALSE";
    return ended;
}

bool wait_scans_ended(session& s, size_t count, DWORD ms)
{
    // The condition gets the complete list of calls, so it also holds at once when the scans ended
    // before the wait began. It applies the same test as scans_ended, and the two have to stay
    // alike.
    return s.frame->WaitFor(
        [&](const std::vector<vkq::frame::frame_call>& calls) {
            size_t ended = 0;
            for (const auto& call : calls)
                ended += call.qualified() == "IFrameDtmEvents::OnProgress" && call.arguments.size() >= 4 &&
                         call.arguments[3] == "FALSE";
            return ended >= count;
        },
        ms);
}

// One channel's own full scan, as the frame starts it; its end is the channel's last progress
// report. Fills the device list.
std::string scan_channel(session& s, const std::string& name, std::vector<listed_device>& devices)
{
    // An empty text means success, otherwise it is the message for the step. Used by
    // step_address_change, which needs the list of one channel and not a walk over all of them.
    CComQIPtr<IHARTCommChannel> channel = hart_channel_named(s.dtm, name);
    if (!channel)
        return "the DTM has no HART channel \"" + name + "\"";
    const size_t before = scans_ended(s);
    const milliseconds bound = channel_scan_bound(s);
    {
        // The block ends the progress display before the device list is read. Within it, the early
        // returns also pass through the watch's destructor, so the thread is joined on each way
        // out.
        progress_watch watch(s, {name});
        const HRESULT hr = channel->StartScan(VARIANT_TRUE);
        if (FAILED(hr))
            return name + ": StartScan answered " + hr_text(hr);
        const bool ended = wait_scans_ended(s, before + 1, static_cast<DWORD>(bound.count()));
        if (!ended) {
            // A scan that overran its time is told to stop, so that it does not go on using the
            // channel while the teardown takes the DTM offline.
            channel->StopScan();
            return name + ": the scan did not end within " + std::to_string(bound.count()) + " ms";
        }
    }
    if (!devices_of(channel, devices))
        return name + ": the device list cannot be read";
    return {};
}

// Starts the DTM's own walk over all channels and waits for its end in two ways at once, by the
// activity flag and by the frame's reports. A walk without a single device found counts as a
// failure.
step_result step_scan(session& s)
{
    CComQIPtr<IVKQ_UDP_Dtm> terminal(s.dtm);
    std::vector<channel_entry> channels;
    std::string error;
    if (!terminal || !channels_of(s.dtm, channels, error))
        return failed(terminal ? error : "the DTM has no IVKQ_UDP_Dtm");
    if (channels.empty())
        return failed("the DTM has no channels to scan");
    std::vector<std::string> labels;
    for (const channel_entry& c : channels)
        labels.push_back(c.name);
    const size_t before = scans_ended(s);
    const auto bound = channel_scan_bound(s) * static_cast<int>(channels.size());
    const auto deadline = clock_type::now() + bound;
    {
        progress_watch watch(s, labels);
        const HRESULT hr = terminal->StartScan(VARIANT_TRUE);
        if (FAILED(hr))
            return failed("StartScan answered " + hr_text(hr));
        // The DTM walks its channels on a worker: the overall flag is set while it does. A walk
        // that is over before the flag is seen has reported every channel's end.
        bool seen = false;
        LONG flag = scan_flag(s.dtm, PARAM_OVERALL_SCAN_ACTIVE);
        // The flag is 0 both before the walk has begun and after it has ended. It is therefore
        // believed only once it has been seen set, or when as many scans have ended as there are
        // channels. With three channels and four scans ended before, that is at seven.
        while (clock_type::now() < deadline) {
            flag = scan_flag(s.dtm, PARAM_OVERALL_SCAN_ACTIVE);
            seen = seen || flag != 0;
            if (flag == 0 && (seen || scans_ended(s) >= before + channels.size()))
                break;
            std::this_thread::sleep_for(milliseconds(10));
        }
        // Also taken when the flag has just fallen but the time is up. The walk is stopped and
        // given up to 500 * 20 ms, ten seconds, to end, so that the teardown does not meet a
        // worker that is still scanning.
        if (flag != 0 || clock_type::now() >= deadline) {
            terminal->StopScan();
            for (int i = 0; i < 500 && scan_flag(s.dtm, PARAM_OVERALL_SCAN_ACTIVE) != 0; ++i)
                std::this_thread::sleep_for(milliseconds(20));
            return failed("the background scan did not end within " + std::to_string(bound.count()) +
                          " ms; stopped after " + std::to_string(scans_ended(s) - before) + " of " +
                          std::to_string(channels.size()) + " channels");
        }
        // The last channel's end reaches the frame through the DTM's thread a moment later.
        wait_scans_ended(s, before + channels.size(), 2000);
    }
    std::string found;
    size_t total = 0;
    // Reads each channel's list afresh by name. Channels without devices stay out of the text but
    // the total still covers them.
    for (const channel_entry& c : channels) {
        std::vector<listed_device> devices;
        if (!devices_of(hart_channel_named(s.dtm, c.name), devices))
            return failed(c.name + ": the device list cannot be read");
        total += devices.size();
        if (!devices.empty())
            found += (found.empty() ? "" : "; ") + c.name + ": " + devices_text(devices);
    }
    if (total == 0)
        return failed("no device answered in any of the " + std::to_string(channels.size()) + " channels");
    return ok(std::to_string(total) + " devices in " + std::to_string(channels.size()) + " channels, addresses 0 to " +
              "63 each: " + found);
}

// The device moved: the HART 5 device at polling address 3 of default.conf.
constexpr BYTE kMovedFrom = 3;
// The address step_address_change moves the device to. The later step ui-slave finds the device by
// its tag and so works whether or not the move took place.
constexpr BYTE kMovedTo = 5;

// Moves a device to another polling address and proves it by a second scan: the new address has to
// be listed and the old one has to be gone. The result of ChangeAddress alone would not show that
// the device answers there.
step_result step_address_change(session& s)
{
    std::vector<channel_entry> channels;
    std::string error;
    if (!channels_of(s.dtm, channels, error))
        return failed(error);
    // The channel whose list holds the device; a run of this step alone scans for it first.
    std::string chosen;
    std::vector<listed_device> devices;
    // devices_of empties and refills `devices` for each channel, so after the break it holds the
    // list of the chosen channel. The loop below keeps to the same rule, and the text in `moved`
    // is taken from this list.
    for (const channel_entry& c : channels)
        if (devices_of(hart_channel_named(s.dtm, c.name), devices) && lists_address(devices, kMovedFrom)) {
            chosen = c.name;
            break;
        }
    // Runs only when no list held the device. The condition on `chosen` ends it at the first hit,
    // so that no more channels are scanned than needed.
    for (size_t i = 0; chosen.empty() && i < channels.size(); ++i) {
        error = scan_channel(s, channels[i].name, devices);
        if (!error.empty())
            return failed(error);
        if (lists_address(devices, kMovedFrom))
            chosen = channels[i].name;
    }
    if (chosen.empty())
        return failed("no channel lists a device at polling address " + std::to_string(kMovedFrom));
    std::string moved;
    // Taken before the change, because the new scan refills the list. The braces make a list of
    // one device, so the text has the same form as the others.
    for (const listed_device& d : devices)
        if (d.address == kMovedFrom)
            moved = devices_text({d});
    CComQIPtr<IHARTCommChannel> channel = hart_channel_named(s.dtm, chosen);
    // Success is S_OK and nothing else. Known failure codes are given by name beside their number,
    // and an unknown one still appears as its number.
    const HRESULT hr = channel ? channel->ChangeAddress(kMovedFrom, kMovedTo) : E_NOINTERFACE;
    if (hr != S_OK) {
        static constexpr std::pair<HRESULT, const char*> names[] = {
            {E_CHADD_TARGET_EXISTS, "E_CHADD_TARGET_EXISTS"},
            {E_CHADD_NO_SOURCE, "E_CHADD_NO_SOURCE"},
            {E_CHADD_FAILED, "E_CHADD_FAILED"},
            {E_CHADD_NO_DEV_AT_NEW_ADDR, "E_CHADD_NO_DEV_AT_NEW_ADDR"},
            {E_CHADD_DEV_HAS_CONNECTION, "E_CHADD_DEV_HAS_CONNECTION"},
            {E_CHADD_NO_CHANNEL, "E_CHADD_NO_CHANNEL"},
            {E_CHADD_ADDR_OUT_OF_RANGE, "E_CHADD_ADDR_OUT_OF_RANGE"},
        };
        std::string code = hr_text(hr);
        for (const auto& [value, name] : names)
            if (value == hr)
                code = std::string(name) + " (" + code + ")";
        return failed(chosen + ": ChangeAddress(" + std::to_string(kMovedFrom) + ", " + std::to_string(kMovedTo) +
                      ") answered " + code);
    }
    error = scan_channel(s, chosen, devices);
    if (!error.empty())
        return failed("after the change: " + error);
    if (!lists_address(devices, kMovedTo) || lists_address(devices, kMovedFrom))
        return failed(chosen + ": after the change a scan finds " + devices_text(devices));
    return ok(chosen + ": " + moved + " moved to " + std::to_string(kMovedTo) + "; a new scan of the channel finds " +
              devices_text(devices) + " and nothing at " + std::to_string(kMovedFrom));
}

// ---- The HART device DTM below a channel ------------------------------------------------------
// The bytes of a hexadecimal text; false for anything else.
bool hex_bytes(const std::string& text, std::vector<BYTE>& bytes)
{
    // On false the bytes decoded before the bad digit remain in `bytes`; step_hart_device then
    // gives up the whole answer. An empty text is valid and gives no bytes, so missing data shows
    // only in the length check at the end of that step.
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        // sscanf alone would be too lenient: %2x also takes " 5" or "+5". The two digit checks
        // shut that out. The cast to unsigned char is needed because isxdigit is undefined for
        // negative values, which a plain char can have.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1)
            return false;
        bytes.push_back(static_cast<BYTE>(value));
    }
    return true;
}

// HART packed ASCII: four 6-bit characters in three bytes, 0x20 to 0x5F, trailing blanks cut.
std::string unpack_ascii(const BYTE* data, size_t bytes)
{
    std::string text;
    // Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit values from the
    // top. The bytes 41 4B 71 give 10, 14, 2D and 31 in hexadecimal; values below 20 get 40 added,
    // and the text is "PT-1". Bytes beyond the last full group of three are not read.
    for (size_t i = 0; i + 3 <= bytes; i += 3) {
        const unsigned bits = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            const unsigned c = (bits >> shift) & 0x3F;
            text.push_back(static_cast<char>(c < 0x20 ? c + 0x40 : c));
        }
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The channel of a name in the DTM's collection, as the frame hands it to a child DTM.
CComPtr<IUnknown> channel_named(IUnknown* dtm, const std::string& name)
{
    // A null result covers a missing interface, a missing collection and an unknown name alike.
    // hart_channel_named passes it on as a null pointer, which its callers check.
    CComQIPtr<IDtmChannel> owner(dtm);
    CComPtr<IFdtChannelCollection> collection;
    if (!owner || owner->GetChannels(&collection) != S_OK || !collection)
        return {};
    CComBSTR key(platform::to_utf16(name));
    VARIANT k;
    VariantInit(&k);
    k.vt = VT_BSTR;
    // The VARIANT only borrows the string. `key` owns and frees it, so the VARIANT must not be
    // cleared, and `key` has to live until Item has returned.
    k.bstrVal = key.m_str;
    CComPtr<IDispatch> item;
    if (FAILED(collection->Item(k, &item)) || !item)
        return {};
    CComPtr<IUnknown> channel;
    // COM guarantees that asking for IUnknown gives the same pointer for the same object,
    // whichever interface was asked. The child DTM thus gets the object's identity and can query
    // what it needs.
    item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&channel));
    return channel;
}

CComQIPtr<IHARTCommChannel> hart_channel_named(IUnknown* dtm, const std::string& name)
{
    return CComQIPtr<IHARTCommChannel>(channel_named(dtm, name));
}

// What a channel's answer says went wrong: its CommunicationError, or the document itself.
std::string failure_of(const std::string& document)
{
    // A document without that element is returned whole, so that an unexpected answer can be read
    // in the step's message and is not reduced to an empty error.
    const std::string word = vkq::hartdtm::AttributeOf(document, "FDT/fdt:CommunicationError/@communicationError");
    if (word.empty())
        return document;
    return "CommunicationError " + word + ", error code " +
           vkq::hartdtm::AttributeOf(document, "FDT/fdt:CommunicationError/@errorCode");
}

// Plays the frame and a child DTM against one channel: place the child, connect, exchange four
// commands, disconnect. The answers come asynchronously, each matched to its request by an invoke
// id. The data is decoded only after the disconnect, so a decoding problem cannot leave the
// connection open.
step_result step_hart_device(session& s)
{
    const std::string name = "Module 00 Channel 0";
    CComPtr<IUnknown> channel = channel_named(s.dtm, name);
    if (!channel)
        return failed("the DTM has no channel \"" + name + "\"");
    CComQIPtr<IFdtCommunication> communication(channel);
    if (!communication)
        return failed(name + " has no IFdtCommunication");
    vkq::hartdtm::hart_dtm_ptr device = vkq::hartdtm::CHartDeviceDtm::Create();
    if (!device)
        return failed("the HART device DTM stand-in cannot be made");
    std::string placed = "placed below " + name;
    if (kBuilt.subTopology) {
        // The frame knows the child by its system tag; the channel reads its parameters from it.
        const std::u16string systemTag = u"HART1";
        device->SetDevice(u"HartDtm", 0);
        CComPtr<IUnknown> child(static_cast<IDtmParameter*>(device.p));
        // The tag has to be known to the frame before ValidateAddChild, because the channel gets
        // only the tag and asks the frame for the DTM behind it. The frame's script keeps its own
        // reference to the child.
        s.frame->Script([&](vkq::frame::frame_script& script) { script.dtms[systemTag] = child; });
        CComQIPtr<IFdtChannelSubTopology> topology(channel);
        CComBSTR tag(systemTag.c_str());
        VARIANT_BOOL valid = VARIANT_FALSE;
        // Validation comes first and may refuse; OnAddChild then really adds the child. The step
        // follows the order a frame has to keep, and stops at a FALSE answer even when the result
        // code is S_OK.
        if (!topology || topology->ValidateAddChild(tag.m_str, &valid) != S_OK || valid == VARIANT_FALSE)
            return failed(name + " refused the child DTM (ValidateAddChild)");
        if (FAILED(topology->OnAddChild(tag.m_str)))
            return failed(name + " did not take the child DTM (OnAddChild)");
        CComQIPtr<IHARTCommChannel> hart(channel);
        CComBSTR dtmTag;
        // Starts at a value that is no polling address used here, so that an output left unwritten
        // is not mistaken for the expected 0.
        BYTE address = 0xFF;
        if (!hart || FAILED(hart->GetChildDtmInfoBySysTag(tag.m_str, &dtmTag.m_str, &address)) || address != 0)
            return failed(name + " took the child DTM but does not list it at address 0");
        placed += " as HART1 (ValidateAddChild, OnAddChild; listed as \"" + narrow(dtmTag.m_str) + "\" at 0)";
    } else {
        placed = "on " + name + " (ValidateAddChild and OnAddChild not built)";
    }
    // Turns a sent request into its answer document, or into the text of what went wrong. A
    // request that was refused gets no answer, so it is not waited for. On failure `document`
    // keeps the previous answer.
    const auto answer_to = [&](const vkq::hartdtm::request_result& sent, const char* what,
                               std::string& document) -> std::string {
        if (!sent.accepted())
            return std::string(what) + " refused (" + hr_text(sent.hr) + ")";
        const auto answer = device->WaitForAnswer(sent.invokeId, kHartAnswerBound);
        if (!answer)
            return std::string("no answer to ") + what + " within " + std::to_string(kHartAnswerBound) + " ms";
        document = answer->document;
        return {};
    };
    std::string document;
    std::string problem = answer_to(device->Connect(channel, vkq::hartdtm::short_address(0)), "the connect", document);
    if (!problem.empty())
        return failed(problem);
    const std::string reference = vkq::hartdtm::ReferenceOf(document);
    // A connect that failed is answered too, but without a usable reference. The length check
    // tells the two apart, and the message is then taken from the answer's CommunicationError.
    if (reference.size() != 36)
        return failed("the connect to address 0 failed: " + failure_of(document));

    // Each command's data, its response code 0 checked.
    std::map<int, std::vector<BYTE>> data;
    // Each stage below runs only while `problem` is empty, so the first fault is the one reported.
    // The response code is compared as the text "0", and a missing one, being empty, fails the
    // test too.
    for (const int command : {0, 1, 13, 20}) {
        const std::string what = "command " + std::to_string(command);
        problem = answer_to(device->DataExchange(channel, reference, static_cast<uint8_t>(command)), what.c_str(),
                            document);
        if (problem.empty() &&
            vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/Status/CommandResponse/@value") != "0")
            problem = what + " answered " + failure_of(document);
        // data[command] makes the entry while the bytes are being decoded. After the loop there is
        // one for each of the four commands, and the references taken below are to existing
        // entries.
        if (problem.empty() &&
            !hex_bytes(vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/fdt:CommunicationData/@byteArray"),
                       data[command]))
            problem = what + " answered no data: " + document;
        if (!problem.empty()) {
            // The connection was made, so it is asked to close even though the step has failed.
            // The answer is not waited for, because the step already has its result to report.
            static_cast<void>(device->Disconnect(channel, reference));
            return failed(problem);
        }
    }
    problem = answer_to(device->Disconnect(channel, reference), "the disconnect", document);
    if (!problem.empty())
        return failed(problem);
    // The answer has to name the connection that was closed; an answer for another reference, or
    // none, is a failure.
    if (vkq::hartdtm::AttributeOf(document, "FDT/DisconnectResponse/@communicationReference") != reference)
        return failed("the disconnect answered " + document);

    const auto& identity = data[0];
    const auto& pv = data[1];
    const auto& tag = data[13];
    const auto& longTag = data[20];
    // These lengths cover what is read below: identity up to index 11, the value's unit and four
    // bytes, 6 bytes of tag plus 12 of descriptor, and 32 characters of long tag. The check has to
    // come before the first access.
    if (identity.size() < 12 || pv.size() < 5 || tag.size() < 18 || longTag.size() < 32)
        return failed("short answers: command 0 " + std::to_string(identity.size()) + ", 1 " +
                      std::to_string(pv.size()) + ", 13 " + std::to_string(tag.size()) + ", 20 " +
                      std::to_string(longTag.size()) + " bytes");
    char found[400];
    // The value is sent as an IEEE 754 single with the highest byte first. The shifts build the
    // number independently of the machine's byte order: 41 48 00 00 becomes 0x41480000, which is
    // 12.5. memcpy then takes over the bits, where a cast would convert the number.
    const unsigned bits = (unsigned{pv[1]} << 24) | (unsigned{pv[2]} << 16) | (unsigned{pv[3]} << 8) | pv[4];
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // The packed tag takes 6 bytes and gives up to 8 characters, the descriptor 12 bytes and up to
    // 16. The long tag is not packed and is copied as it is. A text longer than the buffer is cut,
    // not overrun.
    std::snprintf(found, sizeof found,
                  "%s: address 0 is %s (manufacturer 0x%02X, type 0x%02X, id %02X%02X%02X, HART %u), "
                  "\"%s\", long tag \"%s\", PV %g (unit %u); disconnected",
                  placed.c_str(), unpack_ascii(tag.data(), 6).c_str(), identity[1], identity[2], identity[9],
                  identity[10], identity[11], identity[4], unpack_ascii(tag.data() + 6, 12).c_str(),
                  std::string(longTag.begin(), longTag.begin() + 32).c_str(), static_cast<double>(value), pv[0]);
    return ok(found);
}

// ---- The controls, as a user drives them -------------------------------------------------------
// How long one user action may take on the user-interface thread: a terminal request that is not
// answered blocks it for the transport's time-out, a search for its 2000 ms window.
constexpr milliseconds kActionBound{30000};
// How long the frame may take to show a control after the DTM's open request.
constexpr milliseconds kOpenBound{10000};

// The configuration control's function and those of the two address controls.
constexpr LONG kFunctionConfiguration = 2;
// Also the key by which wait_for_control and wait_for_close find the open control in the host. The
// DTM opens this function itself, through the frame, when the button on the device list page is
// clicked.
constexpr LONG kFunctionSetAddress = 4;
constexpr LONG kFunctionSlaveAddress = 6;

// Dialog items the steps use.
constexpr int IDC_IPADDRESS = 3052;
constexpr int IDC_CHECK = 3053;
constexpr int IDC_CHANNEL_MODE = 3056;
constexpr int IDC_MODULE_TREE = 3057;
constexpr int IDC_SEARCH = 3067;
constexpr int IDC_FOUND_TERMINALS = 3068;
constexpr int IDC_DEVICE_LIST = 3069;
constexpr int IDC_SCAN = 3070;
constexpr int IDC_FULL_SCAN = 3071;
constexpr int IDC_CHANGE_DTM = 3074;
constexpr int IDC_CHANGE_SLAVE = 3075;
constexpr int IDC_TRACE_LIST = 3060;
constexpr int IDC_TRACE_CLEAR = 3066;
constexpr int IDC_NEW_TAG = 2021;
constexpr int IDC_ADDRESS = 2022;
constexpr int IDC_SET_ADDRESS_OK = 2023;
constexpr int IDC_CLOSE = 2024;
constexpr int IDC_SOURCE = 2033;
constexpr int IDC_SET_NEW_ADDRESS = 2035;
constexpr int IDC_SLAVE_STATUS = 2037;

// The signal mode the configuration step chooses, by its entry text.
constexpr const char* kChosenMode = "4..20mA with HART";
// What function 4 gives the child DTM below the first channel.
constexpr const char* kNewDtmTag = "PT-101-FEED";
constexpr int kNewDtmAddress = 2;
// Where function 6 moves the device that the address-change step moved to 5 (default.conf's
// HART 5 device).
constexpr const char* kMovedTag = "TT-202";
constexpr int kSlaveTarget = 7;

std::string narrow16(const std::u16string& text) { return platform::to_utf8(text); }

// "Error" / "Error getting module count..." / "buttonOk" out of a user dialog and its answer.
std::string user_message_text(const std::u16string& message, const std::u16string& answer)
{
    // Both texts are XML documents. The parts are picked by attribute name, and one that is
    // missing appears as an empty text, so a message of unusual form is still reported.
    const std::string doc = narrow16(message);
    return "user message \"" + attribute_in(doc, "title") + "\": \"" + attribute_in(doc, "fdt:string") + "\" (" +
           attribute_in(doc, "messageType") + ", " + attribute_in(doc, "messageButtons") + "), answered " +
           attribute_in(narrow16(answer), "resultMessage");
}

// Starts the user-interface thread with the frame's control host and hands the frame the open
// and close requests of the DTM; once per run.
std::string start_ui(session& s)
{
    // The host is made once and then kept, so later steps come through here at no cost. Any step
    // that opens a control may be the first in a run, which is why open_function calls this and no
    // setup step does.
    if (s.host)
        return {};
    std::string error;
    if (!s.ui.running() && !s.ui.start(error))
        return error;
    // The classes and the host are made on the user-interface thread, because windows belong to
    // the thread that makes them and only that thread receives their messages. The call waits for
    // the result, so the host is in place when it returns TRUE.
    const auto made = s.ui.call<bool>(
        [&s] {
            if (!platform::register_display_classes())
                return false;
            INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES};
            InitCommonControlsEx(&icc);
            s.host = std::make_unique<control_host>(s.library,
                                                    [&s](const std::string& line) { s.out.line("      frame: " + line); });
            return true;
        },
        kActionBound);
    // Two cases end here: the task did not finish within the bound, or it ran and could not
    // register the display classes.
    if (!made || !*made)
        return "the frame's user-interface thread cannot host controls";
    s.frame->Script([&s](vkq::frame::frame_script& script) {
        // The frame shows the control after the request has returned, as its own loop gets to it.
        script.onOpenControl = [&s](const std::u16string& tag, const std::u16string& call) -> VARIANT_BOOL {
            // Only the first DTM can have controls shown, since the host is always given s.dtm.
            // The reloaded DTMs with their own tags are refused.
            if (tag != kFirstSystemTag)
                return VARIANT_FALSE;
            // Tag and request are copied into the task, because the references the frame passed
            // are only good until this handler returns. TRUE means that the request was queued;
            // whether the control really opened shows later, in wait_for_control or in the line
            // printed on failure.
            return s.ui.post([&s, tag, call] {
                       const std::string why = s.host ? s.host->open(s.dtm, tag, call) : "no host";
                       if (!why.empty())
                           s.out.line("      frame: not opened: " + why);
                   })
                       ? VARIANT_TRUE
                       : VARIANT_FALSE;
        };
        // Queued for the same reason as the opening: a control asks for its own closing from
        // within its own code, and destroying it at once would take the ground from under that
        // call. wait_for_close sees when it is done.
        script.onCloseControl = [&s](const std::u16string& name) -> VARIANT_BOOL {
            return s.ui.post([&s, name] {
                       if (s.host)
                           static_cast<void>(s.host->close(name));
                   })
                       ? VARIANT_TRUE
                       : VARIANT_FALSE;
        };
        script.onUserDialog = [&s](const std::u16string& message, const std::u16string& answer) {
            s.out.line("      frame: " + user_message_text(message, answer));
        };
    });
    return {};
}

// Closes every control and ends the user-interface thread (the teardown's first part).
void stop_ui(session& s)
{
    // The handlers go first, so that no new task is queued while the host is being taken down.
    // They hold references to the session, which must not be used after it ends. The host is then
    // destroyed on the thread that made its windows, and only after that does the thread stop.
    // Runs from step_release and once more at the end of run_session, where the host is already
    // gone.
    if (s.frame)
        s.frame->Script([](vkq::frame::frame_script& script) {
            script.onOpenControl = nullptr;
            script.onCloseControl = nullptr;
            script.onUserDialog = nullptr;
        });
    if (s.ui.running())
        s.ui.call<bool>(
            [&s] {
                s.host.reset();
                return true;
            },
            kActionBound);
    s.ui.stop();
}

// Runs a user's action (or a look) on the user-interface thread; the failure text when it did
// not end within the bound.
template <class R>
std::optional<R> on_ui(session& s, std::function<R()> action, milliseconds bound = kActionBound)
{
    // The result is empty when the action did not end in time, which is why callers test the
    // optional before its value. A late action can still run afterwards, so the actions copy what
    // they use and take only the session by reference.
    return s.ui.call<R>(std::move(action), bound);
}

// The window of the open control of a function; null when it is not open.
HWND control_window(session& s, LONG functionId)
{
    // Has to run on the user-interface thread, which is the one that opens and closes controls;
    // its callers go through on_ui.
    const open_control* c = s.host ? s.host->find(functionId) : nullptr;
    return c ? c->window : nullptr;
}

// Waits until the frame shows the control of the function (after a request through the DTM).
HWND wait_for_control(session& s, LONG functionId, milliseconds bound = kOpenBound)
{
    // Looks at least once, whatever the bound. A look that came back too late and a control that
    // is not open yet are treated alike: both lead to another try until the time is up, and then
    // to null.
    const auto deadline = clock_type::now() + bound;
    do {
        const auto window = on_ui<HWND>(s, [&s, functionId] { return control_window(s, functionId); });
        if (window && *window)
            return *window;
        std::this_thread::sleep_for(milliseconds(20));
    } while (clock_type::now() < deadline);
    return nullptr;
}

// Waits until the control of the function is closed.
bool wait_for_close(session& s, LONG functionId, milliseconds bound = kOpenBound)
{
    const auto deadline = clock_type::now() + bound;
    do {
        const auto window = on_ui<HWND>(s, [&s, functionId] { return control_window(s, functionId); });
        // Only a look that really took place and found no window counts as closed. A look that
        // timed out says nothing about the control and leads to another try.
        if (window && !*window)
            return true;
        std::this_thread::sleep_for(milliseconds(20));
    } while (clock_type::now() < deadline);
    return false;
}

// Waits until the condition, looked at on the user-interface thread, holds.
bool wait_on_ui(session& s, const std::function<bool()>& condition, milliseconds bound,
                milliseconds period = milliseconds(50))
{
    // The condition is called again for each look, on the other thread, so it has to be free of
    // side effects that must not be repeated. As it may be called late, it should own what it
    // uses.
    const auto deadline = clock_type::now() + bound;
    do {
        const auto holds = on_ui<bool>(s, condition);
        if (holds && *holds)
            return true;
        std::this_thread::sleep_for(period);
    } while (clock_type::now() < deadline);
    return false;
}

// A picture of a window at a named moment, on the user-interface thread; "" or why not.
std::string picture(session& s, HWND window, const std::string& name)
{
    // The task may outlive this call when it is late: it gets nothing of this frame.
    const auto drawn = on_ui<std::pair<std::string, std::string>>(s, [&s, window, name] {
        std::string path;
        std::string why = write_picture(window, s.svgFolder, name, &path);
        return std::pair{why, path};
    });
    // There are two kinds of failure: no result in time, and a picture that could not be written,
    // with its reason. Only a picture that succeeded enters the session's list, and that happens
    // on the calling thread.
    if (!drawn)
        return "the picture " + name + " was not drawn in time";
    if (!drawn->first.empty())
        return drawn->first;
    s.pictures.push_back(drawn->second);
    return {};
}

// The configuration control's tree of pages: the splitter's pane that is not a page.
HWND page_tree(HWND control)
{
    // "#32770" is the window class Windows gives to dialogs, and the pages are dialogs. A null
    // control or a missing splitter gives null, and the callers then find no page in the tree and
    // report that.
    HWND splitter = first_of_class(control, "WTL_SplitterWindow");
    for (HWND pane = splitter ? GetWindow(splitter, GW_CHILD) : nullptr; pane; pane = GetWindow(pane, GW_HWNDNEXT))
        if (text_of_class(pane) != "#32770")
            return pane;
    return nullptr;
}

// Opens a function's control as the user picks it from the frame's function list.
step_result open_function(session& s, LONG functionId, bool built, const char* notBuilt, HWND& window)
{
    // The step takes the user's way: the function has to be in the list the DTM offers before it
    // is opened. `window` is null on each return but the last, so a caller cannot use an old
    // handle after a failure.
    window = nullptr;
    const std::string error = start_ui(s);
    if (!error.empty())
        return failed(error);
    // The function must be in the list the DTM gives the frame.
    CComQIPtr<IDtm> dtm(s.dtm);
    CComBSTR phase(u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:FDTOperationPhaseSchema.xml\" "
                   u"operationPhase=\"engineering\"/>");
    CComBSTR functions;
    if (!dtm || dtm->GetFunctions(phase.m_str, &functions.m_str) != S_OK)
        return failed("the DTM gives no function list");
    const std::string list = narrow(functions.m_str);
    // Looks for the attribute with and without a blank before the equals sign, since the list is
    // searched as text. The closing quote belongs to the search, so function 2 is not found in
    // "20".
    if (list.find("functionId =\"" + std::to_string(functionId) + "\"") == std::string::npos &&
        list.find("functionId=\"" + std::to_string(functionId) + "\"") == std::string::npos)
        return failed("the DTM's function list has no function " + std::to_string(functionId));
    // What comes back holds no reference to the control: it lives on the user-interface thread.
    struct shown {
        std::string why;
        std::string progId;
        std::u16string invokeId;
        HWND window = nullptr;
    };
    // Copies the few values needed out of the opened control and lets the control object itself go
    // while still on its own thread. A reference carried to the calling thread could be released
    // there.
    const auto result = on_ui<shown>(s, [&s, functionId] {
        open_control opened;
        shown r;
        r.why = s.host->open(s.dtm, kFirstSystemTag, control_host::function_call(functionId), &opened);
        r.progId = opened.progId;
        r.invokeId = opened.invokeId;
        r.window = opened.window;
        return r;
    });
    if (!result)
        return failed("the control of function " + std::to_string(functionId) + " was not opened in time");
    // The same failure counts differently by the mark: for a part that is built it is an error,
    // for one that is not it is a skip that names what is awaited.
    if (!result->why.empty())
        return built ? failed(result->why) : skipped(result->why + std::string(" (not built: ") + notBuilt + ")");
    window = result->window;
    return ok(result->progId + " (" + narrow16(result->invokeId) + ")");
}

// Opens the control and checks that its tree offers the three pages in the expected order. The
// control stays open for the steps that follow; ui-apply and ui-trace close it.
step_result step_ui_open(session& s)
{
    HWND window = nullptr;
    step_result r = open_function(s, kFunctionConfiguration, kBuilt.configControl, "the configuration control's dialog",
                                  window);
    // Until the control has its dialog, the frame's part still runs up to the window: the ProgID,
    // the object, Init, and the release of a control without a window.
    if (r.outcome == so_skipped && r.found.find("made no window") != std::string::npos)
        return ok("function 2 from the DTM's function list: Init TRUE, then " + r.found +
                  "; the frame released it (PrepareToRelease)");
    if (r.outcome != so_ok)
        return r;
    const auto pages = on_ui<std::vector<std::string>>(s, [window] { return tree_texts(page_tree(window)); });
    std::string list;
    for (const std::string& p : pages ? *pages : std::vector<std::string>{})
        list += (list.empty() ? "" : ", ") + p;
    const std::vector<std::string> expected = {"Configuration", "Trace", "Device List"};
    // The comparison covers number, names and order. The text in the message is built beforehand
    // from whatever the tree held.
    if (!pages || *pages != expected)
        return failed("function 2 shows the pages " + (list.empty() ? std::string("(none)") : list));
    return ok("function 2 from the DTM's function list: " + r.found + " in the frame's window, pages " + list);
}

// A look that timed out gives null like a closed control, and show_page then tries to open it.
HWND config_window(session& s) { return on_ui<HWND>(s, [&s] { return control_window(s, kFunctionConfiguration); }).value_or(nullptr); }

// The configuration control with its page `title` shown, opened anew when it was closed.
step_result show_page(session& s, const std::string& title, HWND& window)
{
    // Lets each page step work alone or after the others: the open control is used again, and one
    // that ui-apply has closed is opened anew. The window handle given back is valid only while
    // that control stays open.
    window = config_window(s);
    if (!window) {
        step_result r = open_function(s, kFunctionConfiguration, true, "", window);
        if (r.outcome != so_ok)
            return r;
    }
    // The page is chosen by clicking its entry in the tree, so the control runs the same code as
    // for a user, including what it does on leaving the previous page.
    const auto shown = on_ui<bool>(s, [window, title] { return click_tree_item(page_tree(window), title); });
    if (!shown || !*shown)
        return failed("the tree has no page \"" + title + "\" to click");
    return ok({});
}

// Ends with the terminal's address in the IP field by one of two ways: found by a search, or typed
// when no search is possible. The steps ui-check and ui-apply use that field, and either way is a
// success.
step_result step_ui_search(session& s)
{
    HWND window = nullptr;
    step_result r = show_page(s, "Configuration", window);
    if (r.outcome != so_ok)
        return r;
    const std::string wanted = address_text(s.terminalAddress);
    // The search needs an interface that can broadcast: a veth pair to a nested namespace where
    // the responder announces the terminal, made for the search and removed after it.
    discovery_link link;
    std::string why = "the run uses the machine's network";
    // The order of the two tests matters: on the machine's own network no link is opened and the
    // text set above stays as the reason. Otherwise open overwrites it with its own.
    if (s.outsideLoopback || !link.open(wanted, why)) {
        const auto typed = on_ui<bool>(s, [window, wanted] { return type_into(item_of(window, IDC_IPADDRESS), wanted); });
        const auto shown = on_ui<std::string>(s, [window] { return text_of(item_of(window, IDC_IPADDRESS)); });
        if (!typed || !*typed)
            return failed("the address cannot be typed into the IP field");
        s.out.line("      Search skipped: " + why + "; the address is typed instead");
        return ok("Search skipped (" + why + "); " + wanted + " typed into the IP field, which shows " +
                  (shown ? *shown : std::string("?")));
    }
    const auto searched = on_ui<bool>(s, [window] { return click_window(item_of(window, IDC_SEARCH)); });
    // The click returns after the search has ended, so the requests are complete at this point.
    // They have to be read before the link is closed, and the link is closed before the results
    // are judged so that each return below leaves the network as it was.
    const std::vector<std::string> heard = link.requests_heard();
    link.close();
    if (!searched || !*searched)
        return failed("the Search button cannot be clicked");
    const auto found = on_ui<std::vector<std::string>>(s, [window] {
        HWND combo = item_of(window, IDC_FOUND_TERMINALS);
        // The box exists from the start but is shown only after a find, so a hidden one is read as
        // an empty list.
        return visible(combo) ? combo_entries(combo) : std::vector<std::string>{};
    });
    if (!found || found->empty())
        return failed("Search found no terminal (the combo box stays hidden); the responder heard " +
                      std::to_string(heard.size()) + " requests");
    // Choosing the entry is what moves the address into the IP field. Other terminals in the list
    // do no harm, but the wanted one has to be among them.
    const auto chosen = on_ui<bool>(s, [window, wanted] { return choose_combo(item_of(window, IDC_FOUND_TERMINALS), wanted); });
    if (!chosen || !*chosen)
        return failed("Search found " + (*found)[0] + (found->size() > 1 ? " and more" : "") + ", not " + wanted);
    const auto shown = on_ui<std::string>(s, [window] { return text_of(item_of(window, IDC_IPADDRESS)); });
    return ok("Search over a veth pair (" + std::string(discovery_link::run_address) + " to " +
              discovery_link::responder_address + ", removed again): the responder heard " +
              (heard.empty() ? std::string("nothing") : heard[0]) + "; found " + (*found)[0] +
              ", chosen, the IP field shows " + (shown ? *shown : std::string("?")));
}

// Clicks Check, by which the page asks the terminal for its modules, and counts what the tree
// shows then. The click returns when the page is done, so the tree can be read straight away.
step_result step_ui_check(session& s)
{
    HWND window = nullptr;
    step_result r = show_page(s, "Configuration", window);
    if (r.outcome != so_ok)
        return r;
    const auto clicked = on_ui<bool>(s, [window] { return click_window(item_of(window, IDC_CHECK)); });
    if (!clicked || !*clicked)
        return failed("the Check button cannot be clicked");
    const auto tree = on_ui<std::vector<std::string>>(s, [window] { return tree_texts(item_of(window, IDC_MODULE_TREE)); });
    if (!tree || tree->empty())
        return failed("Check left the module tree empty");
    size_t modules = 0;
    size_t channels = 0;
    // A comparison gives 0 or 1, so the sums count the lines. A module has to begin with its word,
    // while a channel's text may stand anywhere in the line.
    for (const std::string& line : *tree) {
        modules += line.rfind("Module ", 0) == 0;
        channels += line.find("HART Channel ") != std::string::npos;
    }
    if (modules == 0 || channels == 0)
        return failed("the module tree shows " + std::to_string(modules) + " modules and " + std::to_string(channels) +
                      " HART channels");
    const std::string why = picture(s, window, "configuration-page");
    if (!why.empty())
        return failed(why);
    return ok(std::to_string(modules) + " modules, " + std::to_string(channels) + " HART channels: " + (*tree)[0] +
              "; picture configuration-page");
}

// Chooses a mode and then makes the page read it back from the terminal. The whole sequence is one
// action on the user-interface thread, so no other task changes the selection in between. It needs
// the module tree that ui-check has filled.
step_result step_ui_mode(session& s)
{
    HWND window = nullptr;
    step_result r = show_page(s, "Configuration", window);
    if (r.outcome != so_ok)
        return r;
    const auto chosen = on_ui<std::string>(s, [window] {
        HWND tree = item_of(window, IDC_MODULE_TREE);
        // Channel 2 of the first module carries no HART in default.conf (mode 1): HART on.
        if (!click_tree_item(tree, "HART Channel 2"))
            return std::string("the module tree has no \"HART Channel 2\"");
        HWND combo = item_of(window, IDC_CHANNEL_MODE);
        if (!visible(combo))
            return std::string("the mode box is not shown for the selected channel");
        if (!choose_combo(combo, kChosenMode))
            return std::string("the mode box has no entry \"") + kChosenMode + "\"";
        // The user looks again: another channel, then this one, reads the mode back.
        click_tree_item(tree, "HART Channel 3");
        click_tree_item(tree, "HART Channel 2");
        const LRESULT index = SendMessageA(combo, CB_GETCURSEL, 0, 0);
        const std::vector<std::string> entries = combo_entries(combo);
        // No selection gives a negative index, which is tested before the conversion to an
        // unsigned type. The comparison is by text, so it does not depend on the entry's place in
        // the list.
        if (index < 0 || static_cast<size_t>(index) >= entries.size() || entries[static_cast<size_t>(index)] != kChosenMode)
            return std::string("read back, the channel's mode is ") +
                   (index < 0 || static_cast<size_t>(index) >= entries.size() ? "none" : entries[static_cast<size_t>(index)]);
        return std::string();
    });
    if (!chosen)
        return failed("the mode was not chosen in time");
    if (!chosen->empty())
        return failed(*chosen);
    return ok(std::string("HART Channel 2 of the first module set to \"") + kChosenMode +
              "\"; selected again, the terminal reads it back");
}

// Needs the control left open by the earlier steps and does not open a new one: a fresh control
// would not hold the address and the module list that this step wants stored.
step_result step_ui_apply(session& s)
{
    HWND window = config_window(s);
    if (!window)
        return failed("the configuration control is not open");
    const auto clicked = on_ui<bool>(s, [window] { return click_window(item_of(window, IDOK)); });
    if (!clicked || !*clicked)
        return failed("OK cannot be clicked");
    // OK stores the values and asks the frame to close the control, which happens as a later task.
    // Only when it is gone are the parameters read, so that the storing is sure to be over.
    if (!wait_for_close(s, kFunctionConfiguration))
        return failed("OK did not close the configuration control");
    platform::unique_variant address;
    platform::unique_variant modules;
    // Reads from the DTM and not from the page. The address has to be the terminal's, and the
    // module list is checked for being an array; its contents show in the channels the DTM then
    // lists.
    if (FAILED(get_parameter(s.dtm, PARAM_TERMINAL_IP, address.get())) || address.get()->vt != VT_UI4 ||
        address.get()->ulVal != s.terminalAddress)
        return failed("after OK parameter 1006 is " + value_text(*address.get()));
    if (FAILED(get_parameter(s.dtm, PARAM_MODULE_DATA, modules.get())) || (modules.get()->vt & VT_ARRAY) == 0)
        return failed("after OK parameter 1007 is " + value_text(*modules.get()));
    std::vector<channel_entry> channels;
    std::string error;
    if (!channels_of(s.dtm, channels, error))
        return failed(error);
    if (channels.empty())
        return failed("after OK the DTM has no HART channels");
    return ok("the control closed; parameter 1006 = " + address_text(address.get()->ulVal) +
              ", 1007 = " + value_text(*modules.get()) + ", " + std::to_string(channels.size()) + " HART channels");
}

// The rows of the device list (its columns: image, module, channel, channel id, address, in
// use, HART tag, DTM tag, ...), as the user reads them.
std::vector<std::vector<std::string>> device_rows(session& s, HWND window)
{
    // A read that timed out gives no rows, the same as an empty list, and the callers report or
    // scan in that case.
    return on_ui<std::vector<std::vector<std::string>>>(s, [window] { return list_rows(item_of(window, IDC_DEVICE_LIST)); })
        .value_or(std::vector<std::vector<std::string>>{});
}

// A cell as the user reads it: the list pads HART tags with blanks.
std::string cell(const std::vector<std::string>& row, size_t column)
{
    // A column beyond the row's end gives an empty text, so the steps can use fixed column
    // numbers. The numbers used are 3 for the channel, 4 for the address, 6 for the HART tag and 7
    // for the DTM tag, counted from 0.
    std::string text = column < row.size() ? row[column] : std::string();
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Full Scan on the device list page, and the wait for its end: the button Scan reads "Stop Scan"
// while it runs and "Scan" again after.
std::string scan_through_page(session& s, HWND window)
{
    std::vector<channel_entry> channels;
    std::string error;
    channels_of(s.dtm, channels, error);
    // Noted before the click, as for the other scans, so that the wait below counts only the scans
    // this click starts.
    const size_t before = scans_ended(s);
    // "Full Scan" asks every polling address; "Scan" stops at the first one of a channel.
    const auto clicked = on_ui<bool>(s, [window] { return click_window(item_of(window, IDC_FULL_SCAN)); });
    if (!clicked || !*clicked)
        return "Full Scan cannot be clicked";
    // At least one channel is assumed, so the bound does not become 0 when the list is empty or
    // could not be read. Two channels at divisor 1 give 2 * 45960 = 91920 ms.
    const milliseconds bound = channel_scan_bound(s) * static_cast<int>(std::max<size_t>(channels.size(), 1));
    // Proves that the click really started a scan. Without it, a button that does nothing would be
    // noticed only after the much longer wait for the scan's end.
    if (!wait_on_ui(s, [window] { return text_of(item_of(window, IDC_SCAN)) == "Stop Scan"; }, milliseconds(5000)))
        return "after Full Scan the button Scan does not read \"Stop Scan\"";
    // The page follows each channel's scan but is not told when the walk over all of them ends:
    // the user waits for the frame's progress of the last channel to close, then shows the page
    // anew to read it.
    if (!wait_scans_ended(s, before + channels.size(), static_cast<DWORD>(bound.count())))
        return "the scan did not end within " + std::to_string(bound.count()) + " ms";
    const auto deadline = clock_type::now() + milliseconds(5000);
    std::string state;
    do {
        const auto read = on_ui<std::string>(s, [window] {
            HWND tree = page_tree(window);
            // Leaving the page and coming back makes it read its state anew. The button has to say
            // exactly "Scan" and both it and the list have to be enabled; each deviation is added
            // to the text, which then differs and ends up in the message.
            if (click_tree_item(tree, "Configuration"))
                click_tree_item(tree, "Device List");
            HWND scan = item_of(window, IDC_SCAN);
            return "\"" + text_of(scan) + "\"" + (enabled(scan) ? "" : " (disabled)") +
                   (enabled(item_of(window, IDC_DEVICE_LIST)) ? "" : ", the list disabled");
        });
        state = read.value_or("?");
        if (state == "\"Scan\"")
            return {};
        std::this_thread::sleep_for(milliseconds(200));
    } while (clock_type::now() < deadline);
    return "after the scan's end the page shows the button " + state;
}

// Works through the page where step_scan works through the DTM's interface. Rows are required, so
// a channel set without any device fails here too.
step_result step_ui_device_list(session& s)
{
    HWND window = nullptr;
    step_result r = show_page(s, "Device List", window);
    if (r.outcome != so_ok)
        return r;
    const std::string why = scan_through_page(s, window);
    if (!why.empty())
        return failed(why);
    const auto rows = device_rows(s, window);
    if (rows.empty())
        return failed("after the scan the device list is empty");
    std::string tags;
    for (const auto& row : rows)
        tags += (tags.empty() ? "" : ", ") + cell(row, 4) + " \"" + cell(row, 6) + "\"" +
                (cell(row, 7).empty() ? "" : " (DTM " + cell(row, 7) + ")");
    const std::string pic = picture(s, window, "device-list");
    if (!pic.empty())
        return failed(pic);
    return ok(std::to_string(rows.size()) + " rows after the scan: " + tags + "; picture device-list");
}

// Moves a device through function 6, opened from its row, and checks the result in three places:
// the control's status text, the new address in a later scan, and the old address no longer in the
// same channel.
step_result step_ui_slave_address(session& s)
{
    HWND window = nullptr;
    step_result r = show_page(s, "Device List", window);
    if (r.outcome != so_ok)
        return r;
    // The device the address-change step moved to 5 (at 3 when that step did not run); a run of
    // this step alone scans for it first.
    const auto find_moved = [&](const std::vector<std::vector<std::string>>& list) {
        // Finds the device by its HART tag, which a move does not change, and not by the address,
        // which depends on the steps that ran before. -1 means it is not listed.
        for (size_t i = 0; i < list.size(); ++i)
            if (cell(list[i], 6) == kMovedTag)
                return static_cast<int>(i);
        return -1;
    };
    auto rows = device_rows(s, window);
    int row = find_moved(rows);
    if (row < 0) {
        const std::string why = scan_through_page(s, window);
        if (!why.empty())
            return failed(why);
        rows = device_rows(s, window);
        row = find_moved(rows);
    }
    if (row < 0)
        return failed(std::string("the device list has no device \"") + kMovedTag + "\"");
    // Copied before the move, because the rows are read anew afterwards. The channel is needed to
    // tell the old place from the same address in another channel.
    const std::string tag = cell(rows[static_cast<size_t>(row)], 6);
    const std::string channel = cell(rows[static_cast<size_t>(row)], 3);
    const auto clicked = on_ui<bool>(s, [window, row] {
        // The row has to be selected first, since the button works on the selected row. If the row
        // cannot be clicked, the && leaves the button alone.
        return click_list_row(item_of(window, IDC_DEVICE_LIST), row) && click_window(item_of(window, IDC_CHANGE_SLAVE));
    });
    if (!clicked || !*clicked)
        return failed("the row of " + tag + " or \"Change Slave Address ...\" cannot be clicked");
    HWND slave = wait_for_control(s, kFunctionSlaveAddress);
    if (!slave)
        return failed("function 6 was not opened");
    // The address shown before the change is the old one, and it is kept for the checks and
    // messages. It comes from the control, so the step is right for a device at 3 as well as at 5.
    const auto source = on_ui<std::string>(s, [slave] { return text_of(item_of(slave, IDC_SOURCE)); });
    const auto status = on_ui<std::string>(s, [slave] {
        if (!retype(item_of(slave, IDC_ADDRESS), std::to_string(kSlaveTarget)) ||
            !click_window(item_of(slave, IDC_SET_NEW_ADDRESS)))
            return std::string("(the target cannot be typed or the button clicked)");
        return text_of(item_of(slave, IDC_SLAVE_STATUS));
    });
    // Taken before the status is judged, so a picture of a failed change exists too. A fault in
    // the picture itself is reported only after the more important one.
    const std::string pic = picture(s, slave, "slave-address");
    if (!status || *status != "address change successful")
        return failed("function 6 from " + (source ? *source : std::string("?")) + " to " + std::to_string(kSlaveTarget) +
                      " shows \"" + (status ? *status : std::string()) + "\"");
    if (!pic.empty())
        return failed(pic);
    on_ui<bool>(s, [slave] { return click_window(item_of(slave, IDC_CLOSE)); });
    if (!wait_for_close(s, kFunctionSlaveAddress))
        return failed("Close did not close function 6");
    // A later scan finds the device at its new address.
    const std::string why = scan_through_page(s, window);
    if (!why.empty())
        return failed("after the move: " + why);
    bool atNew = false;
    bool atOld = false;
    for (const auto& after : device_rows(s, window)) {
        // The new place needs address and tag together, so another device at that address does not
        // pass. The old place is matched by address and channel, whatever the tag, because nothing
        // should answer there any more.
        atNew = atNew || (cell(after, 4) == std::to_string(kSlaveTarget) && cell(after, 6) == tag);
        atOld = atOld || (cell(after, 4) == (source ? *source : std::string()) && cell(after, 3) == channel);
    }
    if (!atNew || atOld)
        return failed("after the move a scan finds \"" + tag + "\" " + (atNew ? "also at " : "not at ") +
                      (atNew ? (source ? *source : std::string("?")) : std::to_string(kSlaveTarget)));
    return ok(channel + ": \"" + tag + "\" moved from " + (source ? *source : std::string("?")) + " to " +
              std::to_string(kSlaveTarget) + " (\"address change successful\"); a new scan lists it there; picture "
              "slave-address");
}

// Gives the child DTM below a channel a new tag and address through function 4, then asks the
// channel itself for the result. It depends on the child that step_hart_device placed, and fails
// with a hint when there is none.
step_result step_ui_dtm_address(session& s)
{
    HWND window = nullptr;
    step_result r = show_page(s, "Device List", window);
    if (r.outcome != so_ok)
        return r;
    const auto rows = device_rows(s, window);
    int row = -1;
    // "HartDtm" is the tag step_hart_device gave the child. This step changes it, so the row is
    // found under this name only before the change. The loop stops at the first match.
    for (size_t i = 0; i < rows.size() && row < 0; ++i)
        if (cell(rows[i], 7) == "HartDtm")
            row = static_cast<int>(i);
    if (row < 0)
        return failed("the device list has no row of the child DTM \"HartDtm\" (the hart-device step places it)");
    const std::string channel = cell(rows[static_cast<size_t>(row)], 3);
    const auto clicked = on_ui<bool>(s, [window, row] {
        return click_list_row(item_of(window, IDC_DEVICE_LIST), row) && click_window(item_of(window, IDC_CHANGE_DTM));
    });
    if (!clicked || !*clicked)
        return failed("the DTM's row or \"Change DTM Tag/Address ...\" cannot be clicked");
    HWND control = wait_for_control(s, kFunctionSetAddress);
    if (!control)
        return failed("function 4 was not opened");
    const auto typed = on_ui<bool>(s, [control] {
        return retype(item_of(control, IDC_NEW_TAG), kNewDtmTag) &&
               retype(item_of(control, IDC_ADDRESS), std::to_string(kNewDtmAddress));
    });
    if (!typed || !*typed)
        return failed("the tag or the address cannot be typed");
    // The picture has to be taken before OK, which closes the control and makes its window handle
    // invalid.
    const std::string pic = picture(s, control, "set-address");
    if (!pic.empty())
        return failed(pic);
    on_ui<bool>(s, [control] { return click_window(item_of(control, IDC_SET_ADDRESS_OK)); });
    if (!wait_for_close(s, kFunctionSetAddress))
        return failed("OK did not close function 4");
    CComQIPtr<IHARTCommChannel> hart = hart_channel_named(s.dtm, channel);
    CComBSTR tag;
    BYTE address = 0xFF;
    CComBSTR systemTag(u"HART1");
    // Asks by the system tag, which stays the same while the DTM's own tag changes. The address
    // starts at 0xFF, so an output that was not written cannot pass as the new address.
    if (!hart || FAILED(hart->GetChildDtmInfoBySysTag(systemTag.m_str, &tag.m_str, &address)))
        return failed(channel + " no longer lists the child DTM HART1");
    if (narrow(tag.m_str) != kNewDtmTag || address != kNewDtmAddress)
        return failed(channel + " lists HART1 as \"" + narrow(tag.m_str) + "\" at " + std::to_string(address));
    return ok(channel + ": HART1 now \"" + kNewDtmTag + "\" at address " + std::to_string(kNewDtmAddress) +
              " (the channel's child list); picture set-address");
}

// Counts the trace entries, clears the list and counts again, then leaves through Cancel, so that
// no control is open when the DTM is saved. The number left after Clear is reported and not
// required to be 0, since new entries may come in at any time.
step_result step_ui_trace(session& s)
{
    HWND window = nullptr;
    step_result r = show_page(s, "Trace", window);
    if (r.outcome != so_ok)
        return r;
    const auto before = on_ui<size_t>(s, [window] { return list_rows(item_of(window, IDC_TRACE_LIST)).size(); });
    const std::string pic = picture(s, window, "trace-page");
    if (!pic.empty())
        return failed(pic);
    // Clearing and counting are one action, so few entries can come between them. The largest
    // size_t marks a click that failed, a number no list can reach.
    const auto after = on_ui<size_t>(s, [window] {
        if (!click_window(item_of(window, IDC_TRACE_CLEAR)))
            return static_cast<size_t>(-1);
        return list_rows(item_of(window, IDC_TRACE_LIST)).size();
    });
    if (!after || *after == static_cast<size_t>(-1))
        return failed("Clear cannot be clicked");
    on_ui<bool>(s, [window] { return click_window(item_of(window, IDCANCEL)); });
    if (!wait_for_close(s, kFunctionConfiguration))
        return failed("Cancel did not close the configuration control");
    return ok(std::to_string(before.value_or(0)) + " trace entries shown, " + std::to_string(*after) +
              " after Clear; picture trace-page; Cancel closed the control");
}

// Accepts only a one-dimensional byte array, because the bytes are copied as one block. The checks
// are made in this order so that the array is touched only after its type and pointer are known.
bool bag_bytes(IPropertyBag* bag, std::vector<BYTE>& bytes)
{
    platform::unique_variant value;
    if (FAILED(bag->Read(u"DTM_DATA", value.get(), nullptr)) || value.get()->vt != (VT_ARRAY | VT_UI1) ||
        value.get()->parray == nullptr || SafeArrayGetDim(value.get()->parray) != 1)
        return false;
    LONG low = 0;
    LONG high = -1;
    SafeArrayGetLBound(value.get()->parray, 1, &low);
    SafeArrayGetUBound(value.get()->parray, 1, &high);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(value.get()->parray, &data)))
        return false;
    const BYTE* first = static_cast<const BYTE*>(data);
    // Bounds are inclusive: 0 to 3 means four bytes, and an empty array with the upper bound -1
    // gives none. The array has to stay locked until the copy is made.
    bytes.assign(first, first + (high - low + 1));
    SafeArrayUnaccessData(value.get()->parray);
    return true;
}

// Stores the same DTM in both forms, one after the other, into one project file. step_reload then
// makes a DTM from each and expects the same parameters, so nothing may change the DTM between the
// two saves.
step_result step_save(session& s)
{
    project_data project;
    project.dtmClass = CLSID_VKQ_UDP_Dtm;
    project.systemTag = platform::to_utf8(kFirstSystemTag);
    CComQIPtr<IPersistStreamInit> asStream(s.dtm);
    CComQIPtr<IPersistPropertyBag> asBag(s.dtm);
    if (!asStream || !asBag)
        return failed("the DTM lacks IPersistStreamInit or IPersistPropertyBag");
    CComPtr<IStream> stream;
    if (FAILED(platform::create_memory_stream(&stream)))
        return failed("no memory stream");
    HRESULT hr = asStream->Save(stream, TRUE);
    if (hr != S_OK || FAILED(platform::stream_content(stream, project.stream)))
        return failed("IPersistStreamInit::Save answered " + hr_text(hr) + " in " + state_text(state_of(s.dtm)));
    CComPtr<IPropertyBag> bag;
    if (FAILED(platform::create_property_bag(&bag)))
        return failed("no property bag");
    hr = asBag->Save(bag, TRUE, TRUE);
    if (hr != S_OK || !bag_bytes(bag, project.bagData))
        return failed("IPersistPropertyBag::Save answered " + hr_text(hr) + " without a DTM_DATA byte array");
    std::string error;
    if (!write_project(s.projectPath, project, error))
        return failed(error);
    // Set only after the file is complete. step_reload uses it to tell a file of this run from one
    // that was there before; without either it has nothing to load.
    s.projectWritten = true;
    return ok("project file " + s.projectPath + ": stream " + std::to_string(project.stream.size()) +
              " bytes, DTM_DATA " + std::to_string(project.bagData.size()) + " bytes");
}

// A fresh DTM from one stored form, opened as a frame opens a project: Load, Environment, Config.
step_result reload_one(session& s, const project_data& project, bool fromBag, const char16_t* tag,
                       const std::vector<std::pair<ULONG, std::string>>& parameters)
{
    const char* form = fromBag ? "property bag" : "stream";
    CComPtr<IUnknown> dtm;
    HRESULT hr = s.library.create(project.dtmClass, &dtm);
    if (FAILED(hr) || !dtm)
        return failed(std::string(form) + ": no DTM created (" + hr_text(hr) + ")");
    // Handed to the session at once, before anything can fail, so that step_release prepares and
    // releases this DTM on each way out of the function.
    s.reloaded.push_back(dtm);
    if (fromBag) {
        CComPtr<IPropertyBag> bag;
        platform::unique_safearray bytes(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(project.bagData.size())));
        void* data = nullptr;
        if (FAILED(platform::create_property_bag(&bag)) || !bytes || FAILED(SafeArrayAccessData(bytes.get(), &data)))
            return failed("property bag: no bag");
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes. The bag then holds an empty array.
        if (!project.bagData.empty())
            std::memcpy(data, project.bagData.data(), project.bagData.size());
        // Unlocked before the bag gets the array, since a locked array may not be freed or
        // resized. The VARIANT below only borrows it; `bytes` frees it at the end of the block, so
        // the VARIANT is not cleared.
        SafeArrayUnaccessData(bytes.get());
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = bytes.get();
        if (FAILED(bag->Write(u"DTM_DATA", &value)))
            return failed("property bag: DTM_DATA cannot be written");
        CComQIPtr<IPersistPropertyBag> persist(dtm);
        hr = persist ? persist->Load(bag, nullptr) : E_NOINTERFACE;
    } else {
        CComPtr<IStream> stream;
        if (FAILED(platform::create_memory_stream(std::span<const BYTE>(project.stream), &stream)))
            return failed("stream: no memory stream");
        CComQIPtr<IPersistStreamInit> persist(dtm);
        hr = persist ? persist->Load(stream) : E_NOINTERFACE;
    }
    LONG state = state_of(dtm);
    // Load has to leave the DTM in "loaded", from where Environment and Config lead straight to
    // "configured". A loaded DTM needs no InitNew with a device type, unlike the new one in
    // step_device_type.
    if (hr != S_OK || state != DtmStateLoaded)
        return failed(std::string(form) + ": Load answered " + hr_text(hr) + ", " + state_text(state));
    const auto environment = vkq::frame::DriveEnvironment(dtm, s.frame->GetControllingUnknown(), tag, false);
    // Config is tried only after a good Environment. Otherwise an empty result stands in for it,
    // and the common check below reports the state in which the DTM was left.
    const auto config = environment.succeeded() ? vkq::frame::DriveConfig(dtm, u"planningEngineer")
                                                 : vkq::frame::step_result{};
    state = state_of(dtm);
    if (!environment.succeeded() || !config.succeeded() || state != DtmStateConfigured)
        return failed(std::string(form) + ": Environment and Config left the DTM in " + state_text(state));

    std::vector<std::pair<ULONG, std::string>> loaded;
    std::string error;
    if (!parameters_of(dtm, loaded, error))
        return failed(std::string(form) + ": " + error);
    // Runs to the longer of the two lists, so a missing parameter and an additional one are both
    // found. The test for the end comes before the comparison and keeps the access within bounds.
    // Id and value text are compared as a pair, and the first difference is reported with both
    // sides.
    for (size_t i = 0; i < std::max(loaded.size(), parameters.size()); ++i) {
        if (i >= loaded.size() || i >= parameters.size() || loaded[i] != parameters[i]) {
            const auto text = [](const auto& list, size_t at) {
                return at < list.size() ? std::to_string(list[at].first) + " = " + list[at].second
                                        : std::string("nothing");
            };
            return failed(std::string(form) + ": parameter " + text(parameters, i) + " came back as " +
                          text(loaded, i));
        }
    }
    std::vector<channel_entry> channels;
    if (!channels_of(dtm, channels, error))
        return failed(std::string(form) + ": " + error);
    // The channels are not stored as such: they follow from the module list, so this shows that
    // the loaded DTM built its channel set again. s.channels has to hold the first DTM's current
    // list, which step_reload sees to.
    if (channels != s.channels)
        return failed(std::string(form) + ": channels " + channel_list_text(channels) + " where " +
                      channel_list_text(s.channels) + " were saved");
    return ok(std::to_string(loaded.size()) + " persistent parameters and " + std::to_string(channels.size()) +
              " channels");
}

// Compares two new DTMs, one for each stored form, with the first DTM as it is now. With a project
// file from an earlier run, the comparison only succeeds if that file holds the same settings.
step_result step_reload(session& s)
{
    project_data project;
    std::string error;
    if (!s.projectWritten && access(s.projectPath.c_str(), F_OK) != 0)
        return failed("no project file to load: run the save step or name a file with --project");
    if (!read_project(s.projectPath, project, error))
        return failed(error);
    // A project names the class to create; this frame creates only the terminal's DTM.
    if (project.dtmClass != CLSID_VKQ_UDP_Dtm)
        return failed(s.projectPath + " holds a DTM of class " + platform::guid_to_string(project.dtmClass, true) +
                      ", not the terminal's");
    std::vector<std::pair<ULONG, std::string>> parameters;
    if (!parameters_of(s.dtm, parameters, error))
        return failed("the first DTM: " + error);
    std::vector<channel_entry> channels;
    if (!channels_of(s.dtm, channels, error))
        return failed("the first DTM: " + error);
    // Renewed here because the configuration page may have changed the channels since
    // step_channels ran, or that step did not run at all. reload_one compares with this list.
    s.channels = channels;
    const step_result fromStream = reload_one(s, project, false, u"DTM2", parameters);
    // The second form is tried only after the first succeeded. The tags DTM2 and DTM3 differ
    // because both DTMs are alive at the same time, beside DTM1.
    if (fromStream.outcome != so_ok)
        return fromStream;
    const step_result fromBag = reload_one(s, project, true, u"DTM3", parameters);
    if (fromBag.outcome != so_ok)
        return fromBag;
    return ok("from " + s.projectPath + ", stream and property bag each into a new DTM: " + fromStream.found +
              " as saved");
}

// Runs as a teardown step after failures too, so it has to cope with a DTM at any stage. One that
// is missing, unreadable (-1) or below "communication set" has no communication to release and is
// skipped.
step_result step_offline(session& s)
{
    const LONG state = state_of(s.dtm);
    if (!s.dtm || state < DtmStateCommunicationSet)
        return skipped("the DTM did not go online");
    CComQIPtr<IDtm> life(s.dtm);
    // As a frame does: ReleaseCommunication only after the DTM has reported that it is ready.
    const char* prepared = "IFrameDtmEvents::OnCommunicationReleasePrepared";
    // Counted before the request, because the report can arrive before the wait begins. Only a
    // report beyond this number belongs to this request.
    const size_t before = s.frame->CallsOf(prepared).size();
    VARIANT_BOOL done = VARIANT_FALSE;
    HRESULT hr = life->PrepareToReleaseCommunication(&done);
    if (hr != S_OK || done == VARIANT_FALSE)
        return failed("PrepareToReleaseCommunication answered " + hr_text(hr) + " in " + state_text(state));
    const bool reported = s.frame->WaitFor(
        [&](const std::vector<vkq::frame::frame_call>& calls) {
            size_t seen = 0;
            for (const auto& call : calls)
                seen += call.qualified() == prepared;
            return seen > before;
        },
        static_cast<DWORD>(kOfflineBound.count()));
    if (!reported)
        return failed(std::string("no ") + prepared + " within " + std::to_string(kOfflineBound.count()) + " ms, " +
                      state_text(state_of(s.dtm)));
    // Set back to FALSE, so that the TRUE of the first call cannot pass for an answer of the
    // second.
    done = VARIANT_FALSE;
    hr = life->ReleaseCommunication(&done);
    const LONG after = state_of(s.dtm);
    if (hr != S_OK || done == VARIANT_FALSE || after != DtmStateConfigured)
        return failed("ReleaseCommunication answered " + hr_text(hr) + ", " + state_text(after));
    return ok("from " + state_text(state) + " to " + state_text(after) + " after OnCommunicationReleasePrepared");
}

// Prepares and releases all DTMs of the run. It does not stop at a problem: the rest are still
// released and the first problem is reported at the end, so that one stubborn DTM does not keep
// the others alive.
step_result step_release(session& s)
{
    // The controls go before their DTM, as in a frame.
    stop_ui(s);
    // Second references, in the order the DTMs were made, so that the first one and the reloaded
    // ones go through the same loop. While this list exists, none of them can disappear.
    std::vector<CComPtr<IUnknown>> all;
    if (s.dtm)
        all.push_back(s.dtm);
    for (const auto& d : s.reloaded)
        all.push_back(d);
    if (all.empty())
        return skipped("no DTM was created");
    std::string problem;
    for (size_t i = 0; i < all.size(); ++i) {
        const LONG state = state_of(all[i]);
        // PrepareToRelease is for DTMs that have an environment; a DTM stopped earlier is let go.
        if (state == DtmStateAwaitingDeviceType || state == DtmStateConfigured || state == DtmStatePreparedToDelete) {
            const auto r = vkq::frame::DriveRelease(all[i]);
            const LONG after = state_of(all[i]);
            // Only the first problem is kept, since later ones may merely follow from it. DTMs are
            // numbered from 1 in the message.
            if ((!r.succeeded() || after != DtmStatePreparedToRelease) && problem.empty())
                problem = "DTM " + std::to_string(i + 1) + ": PrepareToRelease answered " + hr_text(r.hr) + ", " +
                          state_text(after);
        }
    }
    const size_t count = all.size();
    // Three holders have to let go: this list, the reloaded DTMs and the session's own pointer.
    // The objects have to be gone before step_unregister takes their classes out of the registry.
    all.clear();
    s.reloaded.clear();
    s.dtm.Release();
    if (!problem.empty())
        return failed(problem);
    return ok(std::to_string(count) + " DTM(s) prepared and released");
}

// Undoes step_register in reverse: first the translation folder, if this run wrote it, then the
// classes. It is skipped when nothing was registered, so a run that failed early does not
// unregister what it has not put there.
step_result step_unregister(session& s)
{
    if (!s.registered)
        return skipped("the library was not registered");
    if (s.translationPathSet) {
        HKEY hkey = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTranslationFilesKey, 0, KEY_WRITE, &hkey) == ERROR_SUCCESS) {
            platform::unique_hkey holder(hkey);
            RegDeleteValueW(hkey, kTranslationPathValue);
        }
        s.translationPathSet = false;
    }
    const HRESULT hr = s.library.unregisterServer();
    // Cleared whatever the result, because a second try is not made. The lookup that follows is
    // the counterpart of the one in step_register: a success code alone does not show that the
    // entry is gone.
    s.registered = false;
    CLSID clsid{};
    if (FAILED(hr))
        return failed("DllUnregisterServer answered " + hr_text(hr));
    if (clsid_of_progid(kDtmProgId, clsid))
        return failed(std::string(kDtmProgId) + " is still registered");
    return ok("DllUnregisterServer " + hr_text(hr) + ", the classes are gone from the registry");
}

step_result step_stop_terminal(session& s)
{
    // Tells the two reasons for not having a simulator apart: it did not start, or the terminal
    // was given and belongs to someone else, who keeps it running.
    if (!s.simulator.running())
        return skipped(s.options.terminal.empty() ? "the simulator was not started" : "not started by this run");
    std::string strict;
    // Comes after the DTMs have been released, so the summary covers all requests of the run,
    // those sent on going offline included.
    const int status = s.simulator.stop(&strict);
    if (status != 0)
        return failed("vkq-terminal ended with status " + std::to_string(status));
    if (strict.empty())
        return failed("vkq-terminal printed no strict-mode summary");
    // Every count of the summary ("without_nul=0 after_nul=0 ...") must be 0.
    for (size_t at = strict.find('='); at != std::string::npos; at = strict.find('=', at + 1))
        if (strict[at + 1] != '0' || (at + 2 < strict.size() && strict[at + 2] != ' '))
            return failed("strict mode reported faults: " + strict);
    return ok("vkq-terminal ended; strict mode: " + strict);
}

// The kind decides when run_session runs a step outside the chosen range: setup steps before it,
// check steps not at all, teardown steps always.
enum step_kind { sk_setup, sk_check, sk_teardown };

struct step_definition {
    const char* name;
    const char* does;
    step_kind kind;
    bool built;
    // A plain function pointer, so the table can be a constant. What a step needs and what it
    // leaves behind goes through the session alone.
    step_result (*run)(session&);
    const char* missing = nullptr;  // what it waits for while it is not built
};

// The order is the program: each step relies on the state earlier ones left. A new step also
// shifts the numbers that --list-steps shows and that can be given as a range. "online" stands
// among the checks but is a setup step, because scans and the HART device need it when a run
// starts later. The teardown goes from the DTM outwards: offline, release, unregister, terminal.
constexpr step_definition kSteps[] = {
    {"namespace", "check that the run is inside a private network namespace", sk_setup, true, step_namespace},
    {"terminal", "start vkq-terminal on 127.0.0.2 (or use the --terminal given)", sk_setup, true, step_terminal},
    {"register", "load the library and register its classes (DllRegisterServer)", sk_setup, true, step_register},
    {"create", "create the device DTM through its class factory", sk_setup, true, step_create},
    {"init-data-set", "persistence InitNew (IPersistStreamInit)", sk_setup, true, step_init_data_set},
    {"environment", "IDtm Environment with the frame and its schema folder", sk_setup, true, step_environment},
    {"device-type", "IDtm InitNew with the information document's device type", sk_setup, true, step_device_type},
    {"config", "IDtm Config as a planning engineer", sk_setup, true, step_config},
    {"address", "set parameter 1006 to the terminal's address", sk_setup, true, step_address},
    {"modules", "read the module list as the configuration page does; set parameter 1007", sk_setup, true,
     step_modules},
    {"channels", "list the DTM's HART channels", sk_check, true, step_channels},
    {"online", "go online (IDtm SetCommunication)", sk_setup, true, step_online},
    {"scan", "a background scan of the channels", sk_check, kBuilt.backgroundScan && kBuilt.channelSet, step_scan,
     "the HART channel's own scan"},
    {"hart-device", "a HART device DTM below a channel: connect to address 0, commands 0, 1, 13, 20", sk_check,
     kBuilt.hartDeviceDtm && kBuilt.channelSet, step_hart_device,
     kBuilt.hartDeviceDtm ? "the channel set from parameter 1007" : "the HART device DTM stand-in"},
    {"address-change", "change polling address 3 to 5 and scan that channel again", sk_check,
     kBuilt.addressChange && kBuilt.backgroundScan, step_address_change, "the channel's polling-address change and its scan"},
    {"ui-open", "open function 2, the configuration control, as a frame does", sk_check, true, step_ui_open},
    {"ui-search", "Search on the configuration page and choose the terminal found", sk_check,
     kBuilt.configControl && kBuilt.configPage, step_ui_search, "the configuration page"},
    {"ui-check", "Check: the terminal's modules and HART channels in the page's tree", sk_check,
     kBuilt.configControl && kBuilt.configPage, step_ui_check, "the configuration page"},
    {"ui-mode", "select a HART channel and choose its signal mode", sk_check,
     kBuilt.configControl && kBuilt.configPage, step_ui_mode, "the configuration page"},
    {"ui-apply", "OK: the page stores the address and the module list", sk_check,
     kBuilt.configControl && kBuilt.configPage, step_ui_apply, "the configuration page"},
    {"ui-scan", "the device list page: Full Scan and wait for its end", sk_check,
     kBuilt.configControl && kBuilt.deviceListPage, step_ui_device_list, "the device list page"},
    {"ui-slave", "from a device row, function 6 moves TT-202 to 7; a scan finds it there", sk_check,
     kBuilt.configControl && kBuilt.deviceListPage && kBuilt.slaveAddressControl, step_ui_slave_address,
     "the device list page and the slave address control"},
    {"ui-dtm-tag", "from the row of HART1 (step hart-device), function 4 sets its tag and address", sk_check,
     kBuilt.configControl && kBuilt.deviceListPage && kBuilt.setAddressControl, step_ui_dtm_address,
     "the device list page and the set address control"},
    {"ui-trace", "the trace page and Clear, then Cancel", sk_check, kBuilt.configControl && kBuilt.tracePage,
     step_ui_trace, "the trace page"},
    {"save", "save the project file (stream and property bag)", sk_check, true, step_save},
    {"reload", "load the project file into new DTMs and compare parameters and channels", sk_check, true,
     step_reload},
    {"offline", "go offline (PrepareToReleaseCommunication, ReleaseCommunication)", sk_teardown, true, step_offline},
    {"release", "release every DTM (PrepareToRelease)", sk_teardown, true, step_release},
    {"unregister", "unregister the library's classes (DllUnregisterServer)", sk_teardown, true, step_unregister},
    {"stop-terminal", "stop vkq-terminal and read its strict-mode summary", sk_teardown, true, step_stop_terminal},
};
constexpr int kStepCount = static_cast<int>(std::size(kSteps));

// A step by name or number (from 1); -1 when there is none.
int find_step(const std::string& key)
{
    // Numbers are compared as text with the position plus one, so "3" and "register" name the same
    // row, while "03" names none.
    for (int i = 0; i < kStepCount; ++i)
        if (key == kSteps[i].name || key == std::to_string(i + 1))
            return i;
    return -1;
}

// gmtime_r fills a structure of the caller's and not a shared one, so other threads cannot disturb
// it.
std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace

void print_steps()
{
    // Numbered from 1 like the output of a run, so that a number read here can be given as a step.
    for (int i = 0; i < kStepCount; ++i)
        std::printf("%2d %-15s %s%s\n", i + 1, kSteps[i].name, kSteps[i].does,
                    kSteps[i].built ? "" : " (not built)");
}

// Returns 0 when no step failed, 1 when one did or the project folder could not be made, and 2 for
// options that make no sense. The options are checked before anything is created, so a return with
// 2 has nothing to clean up. Skipped steps and steps that are not built do not make the run fail.
int run_session(const session_options& options)
{
    int first = 0;
    int last = kStepCount - 1;
    // Handles both ends of the range with one body: each pair holds the option's text and a
    // pointer to the index it sets. An empty option leaves the default, so no option at all means
    // the whole table.
    for (const auto& [key, index] : {std::pair{options.firstStep, &first}, std::pair{options.lastStep, &last}}) {
        if (!key.empty() && (*index = find_step(key)) < 0) {
            std::fprintf(stderr, "vkq-frame: no step '%s' (vkq-frame --list-steps shows them)\n", key.c_str());
            return 2;
        }
    }
    if (last < first) {
        std::fprintf(stderr, "vkq-frame: step %s comes after step %s\n", kSteps[first].name, kSteps[last].name);
        return 2;
    }

    // Made before the session, which keeps a reference to it, and so destroyed after it.
    transcript out(stdout);
    session s(options, out);
    if (options.terminal.empty()) {
        parse_ipv4(kSimulatorAddress, s.terminalAddress);
    } else {
        if (!parse_ipv4(options.terminal, s.terminalAddress)) {
            std::fprintf(stderr, "vkq-frame: '%s' is no IPv4 address (a.b.c.d)\n", options.terminal.c_str());
            return 2;
        }
        s.outsideLoopback = (s.terminalAddress >> 24) != 127;
        if (s.outsideLoopback && !options.allowNonLoopback) {
            std::fprintf(stderr, "vkq-frame: %s is outside 127.0.0.0/8; give --allow-non-loopback to use it\n",
                         options.terminal.c_str());
            return 2;
        }
    }
    std::string projectFolder;
    if (options.project.empty()) {
        // In a folder of its own, so that nobody else can put a file or a link in its place.
        char folder[] = "/tmp/vkq-frame-project-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, which is why it is no constant.
        // The folder is made for this user alone and did not exist before.
        if (::mkdtemp(folder) == nullptr) {
            std::fprintf(stderr, "vkq-frame: cannot make a folder for the project file\n");
            return 1;
        }
        projectFolder = folder;
        s.projectPath = projectFolder + "/project.vkqproj";
        s.projectTemporary = true;
    } else {
        s.projectPath = options.project;
    }

    // Puts this thread into the multithreaded apartment, where calls on the DTMs need no message
    // loop. It has to come before the first COM object is made and is undone only after the last
    // one is released.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    s.frame = vkq::frame::CFrameCallback::Create();
    const std::u16string schemas = platform::to_utf16(s.schemaFolder);
    // Has to be in the script before the environment step, in which the DTM gets its schemas
    // through the frame. The folder text is copied into the script.
    s.frame->Script([&](vkq::frame::frame_script& script) { script.schemaPath = schemas; });

    const char* registryFile = std::getenv("VKQ_REGISTRY");
    out.line("vkq-frame: the default session, " + utc_now());
    out.header("library", options.library);
    out.header("registry", registryFile ? registryFile : "in memory");
    out.header("schemas", s.schemaFolder + " (the build's)");
    out.header("translations", s.translationFolder + " (the build's, unless the registry names a folder)");
    out.header("terminal", options.terminal.empty()
                               ? std::string(kSimulatorAddress) + ", vkq-terminal with default.conf, HART wire times " +
                                     (options.realTime ? std::string("as on the wire")
                                                       : "divided by " + std::to_string(kWireTimeDivisor))
                               : options.terminal + " (given)");
    out.header("project file", s.projectPath + (s.projectTemporary ? " (removed at the end)" : ""));
    s.svgFolder = options.svgFolder.empty() ? std::string(VKQ_FRAME_PICTURES) : options.svgFolder;
    out.header("pictures", s.svgFolder + " (the dialogs, SVG)");
    if (first != 0 || last != kStepCount - 1)
        out.header("steps", (first == last ? std::string(kSteps[first].name) + " alone"
                                           : std::string(kSteps[first].name) + " to " + kSteps[last].name) +
                                ", with the setup steps before and the teardown steps after");

    const auto started = clock_type::now();
    int failedStep = -1;
    std::string failedText;
    int succeeded = 0;
    int notBuilt = 0;
    // Walks the whole table in each run and decides row by row, so the numbers in the output stay
    // those of the list even when only a range runs.
    for (int i = 0; i < kStepCount; ++i) {
        const step_definition& step = kSteps[i];
        const bool inRange = i >= first && i <= last;
        const char* note = "";
        // Teardown rows are never passed over, whatever failed before and whatever the range. Each
        // one finds out from the session whether there is anything to undo and answers "skipped"
        // if not.
        if (step.kind == sk_teardown) {
            note = inRange ? "" : "(cleanup)";
        } else {
            // After a failure only the teardown runs; before the range only the setup.
            if (failedStep >= 0 || i > last || (i < first && step.kind != sk_setup))
                continue;
            note = inRange ? "" : "(preparation)";
        }
        // A row that is not built is reported and counted but not run, so it neither fails the
        // session nor stops the rows after it.
        if (!step.built) {
            out.step(i + 1, step.name, so_skipped, milliseconds(0),
                     std::string("not built: ") + (step.missing ? step.missing : step.does), note);
            ++notBuilt;
            continue;
        }
        // Only the step itself is timed. The pause for the simulator's log comes after the
        // measurement and does not lengthen the reported time.
        const auto begin = clock_type::now();
        const step_result r = step.run(s);
        const auto took = std::chrono::duration_cast<milliseconds>(clock_type::now() - begin);
        // The simulator prints its log every 50 ms: the step's datagrams come before its line.
        if (options.verbose && s.simulator.running())
            std::this_thread::sleep_for(kSimulatorLogDelay);
        out.step(i + 1, step.name, r.outcome, took, r.found, note);
        // The first failure decides the result line. Teardown steps may fail afterwards as a
        // consequence, and their lines are printed, but they do not replace the cause. A teardown
        // failure in a run without another one does count.
        if (r.outcome == so_failed && failedStep < 0) {
            failedStep = i;
            failedText = r.found;
        }
        succeeded += r.outcome == so_ok;
    }
    // A last call for the case that the thread is still running; the handlers it removes refer to
    // the session, so they must not outlive it. The frame is released next, and COM is closed only
    // when it is gone.
    stop_ui(s);
    s.frame.Release();
    CoUninitialize();
    // The file has to go first, because rmdir removes only an empty folder. If no save step ran
    // there is no file, and the failed unlink does no harm. A project file named by the user is
    // kept.
    if (s.projectTemporary) {
        ::unlink(s.projectPath.c_str());
        ::rmdir(projectFolder.c_str());
    }

    const auto total = std::chrono::duration_cast<milliseconds>(clock_type::now() - started);
    if (failedStep >= 0) {
        // The step is named by its number from 1 and its name, so that it can be given again as
        // the range of a new run.
        out.line("result: FAILED at step " + std::to_string(failedStep + 1) + " (" + kSteps[failedStep].name +
                 "): " + failedText + "; " + std::to_string(total.count()) + " ms in all");
        return 1;
    }
    out.line("result: ok, " + std::to_string(succeeded) + " steps succeeded, " + std::to_string(notBuilt) +
             " not built yet; " + std::to_string(total.count()) + " ms in all");
    return 0;
}

}  // namespace vkq::frame_run
