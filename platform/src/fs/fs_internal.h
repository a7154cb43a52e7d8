// Internals of the file layer shared by its sources.
#pragma once

#include "platform/fs.h"
#include "platform/text.h"

#include <string>
#include <string_view>

namespace platform::detail::fs {

// The name folded for comparison without regard to case.
inline std::string fold_name(std::string_view name) { return platform::to_lower(name); }
// "\" to "/".
std::string to_native(std::string_view path);

}  // namespace platform::detail::fs
