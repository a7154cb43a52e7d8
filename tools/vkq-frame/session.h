// vkq-frame's default session: a frame's whole dealing with one terminal DTM, step by step,
// against the terminal simulator (or a terminal the user names).
#pragma once

#include <string>

namespace vkq::frame_run {

// The parts of the session that the library cannot carry out yet. Their steps stay in the table
// and are reported as skipped ("not built"), which does not fail the run; set a flag when its
// part is built, and the step runs.
struct built_parts {
    bool channelSet;      // setting 1007 gives one HART channel per HART channel of the modules
    bool backgroundScan;  // the background scan: the DTM's walk and each channel's own scan
    bool hartDeviceDtm;   // the HART device DTM stand-in and the channel's connect and transactions
    bool subTopology;     // the channel's ValidateAddChild and OnAddChild for a child DTM
    bool addressChange;   // the channel's change of a device's polling address
    // The controls, as the user drives them: the configuration control with its tree, its three
    // pages, and the two address controls.
    bool configControl;
    bool configPage;
    bool deviceListPage;
    bool tracePage;
    bool setAddressControl;
    bool slaveAddressControl;
};
inline constexpr built_parts kBuilt{
    .channelSet = true,
    .backgroundScan = true,
    .hartDeviceDtm = true,
    .subTopology = true,
    .addressChange = true,
    .configControl = true,
    .configPage = true,
    .deviceListPage = true,
    .tracePage = true,
    .setAddressControl = true,
    .slaveAddressControl = true,
};

struct session_options {
    std::string library;
    // Empty: the run starts the simulator on 127.0.0.2.
    std::string terminal;
    bool allowNonLoopback = false;
    bool realTime = false;  // the simulator keeps the HART wire times
    bool verbose = false;
    // The project file; empty: a temporary one, removed at the end.
    std::string project;
    // The steps to run, by name or number; empty: from the first or to the last.
    std::string firstStep;
    std::string lastStep;
    // Where the pictures of the dialogs go; empty: the folder "pictures" beside the program.
    std::string svgFolder;
};

// The HART wire times of the simulator are divided by this unless --real-time is given.
inline constexpr int kWireTimeDivisor = 10;

// Runs the session: 0 when every step succeeded (or was skipped as not built), 1 when one
// failed, 2 when the options are wrong.
int run_session(const session_options& options);

// Prints the step table with what each step does and whether it is built.
void print_steps();

}  // namespace vkq::frame_run
