#include "perfwatch/src/utils/type_names.h"

#include "tulo/error_zone.h"

namespace perfwatch {

std::string shortTypeName(std::type_index type) {
  std::string name = tulo::typeName(type.name());
  // The names traced are of plain classes: drop everything up to the last "::".
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace perfwatch
