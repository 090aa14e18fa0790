#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "models/download.h"
#include "settings/settings.h"
#include "core/toolset.h"

namespace murmelo {

inline constexpr const char* unsupportedModel = "unsupported Whisper model";

// The catalogue entry of a model name, compared exactly; nullptr outside it.
const CatalogueEntry* findModel(const Toolset& toolset, std::string_view name);

std::filesystem::path modelPath(const Toolset& toolset, const CatalogueEntry& entry);

// True when the model's file has the catalogue size and starts with the GGML
// magic. The file is never hashed.
bool status(const Toolset& toolset, std::string_view name);

// How install decides that a model is in place: by size and magic, as
// status does, or by the whole file's SHA-256, which catches a model
// damaged in place and takes a second or two for the largest one.
enum class ModelCheck { SizeAndMagic, Digest };

// Makes sure the model is installed, downloading it when it is not. The
// writer receives one progress line before a download; progress follows the
// download itself. A download replaces a damaged model only once it has
// passed its own check.
Status install(const Toolset& toolset, const Context& context, std::string_view name,
               const std::function<void(std::string_view)>& writer, const DownloadProgress& progress = {},
               ModelCheck check = ModelCheck::SizeAndMagic);

// Removes the partial files that killed downloads left in the folder.
void removeDownloadLeftovers(const std::filesystem::path& folder);

}  // namespace murmelo
