// The names of the exported SKF functions, for fault injection.
#pragma once

#include <string_view>

namespace softtoken {

// True when name is one of the SKF functions this library exports.
bool isSkfFunctionName(std::string_view name);

}  // namespace softtoken
