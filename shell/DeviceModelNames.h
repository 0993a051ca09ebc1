// Model names of the devices by hardware machine identifier.
#pragma once

#include <string>

// The model name of a machine identifier ("iPhone12,1" gives "iPhone 11");
// an identifier the table does not hold is returned unchanged.
std::string deviceModelName(const std::string& machine);
