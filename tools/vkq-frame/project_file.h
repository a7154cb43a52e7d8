// The frame's project file: one device DTM's data set in both forms the frame stores, the
// IPersistStreamInit stream and the "DTM_DATA" property of an IPersistPropertyBag bag.
//
//     vkq-frame project 1
//     class {915C7283-FC88-49BF-AF72-291BEB91661D}
//     tag DTM1
//     stream 0C000000...          (hexadecimal bytes)
//     bag.DTM_DATA 0C000000...
//
// Lines are "key value"; a file that breaks the form, names a key twice or exceeds the size
// bound is refused as a whole.
#pragma once

#include "platform/guid.h"
#include "platform/types.h"

#include <string>
#include <vector>

namespace vkq::frame_run {

struct project_data {
    CLSID dtmClass{};
    std::string systemTag;
    std::vector<BYTE> stream;
    std::vector<BYTE> bagData;
};

// The largest project file read (both forms together, as hexadecimal text).
inline constexpr size_t kMaxProjectFileBytes = 16u << 20;

// False with a message when the file cannot be written.
bool write_project(const std::string& path, const project_data& data, std::string& error);
// False with a message when the file cannot be read or breaks the form.
bool read_project(const std::string& path, project_data& data, std::string& error);

}  // namespace vkq::frame_run
