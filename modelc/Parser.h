// Reads the model language, which docs/models.md describes.
#pragma once

#include <modelc/Model.h>

#include <string_view>

namespace Modelc {

/// Raises Error at the first mistake. `file` is for messages.
void parse(Module& into, std::string_view text, const std::string& file);

}  // namespace Modelc
