#pragma once

#include <string>
#include <typeindex>

namespace perfwatch {

// The readable name of a type without its namespaces ("RouterEvent").
std::string shortTypeName(std::type_index type);

}  // namespace perfwatch
