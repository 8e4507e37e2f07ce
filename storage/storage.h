// The document store: each document is the file <name>.md directly inside one
// data directory. One reader-writer lock, preferring writers, serialises the
// operations: List and Get share it, Init, Save and Delete hold it alone.
// A save writes a temporary file beside the document, flushes it and renames
// it over the document, so a failed or interrupted save keeps the old content.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "logging/logger.h"
#include "storage/rwlock.h"

namespace scribrel::storage {

// The names of a listing; absent (std::nullopt) when no document qualifies
// and on failure, never an empty list.
using Names = std::optional<std::vector<std::string>>;

class Storage {
public:
    Storage(std::string dataDir, logging::Logger* log);

    Result<void> Init();
    Result<Names> List();
    Result<std::string> Get(std::string_view name);
    Result<void> Save(std::string_view name, std::string_view content);
    Result<void> Delete(std::string_view name);

    const std::string& dataDir() const { return dataDir_; }

private:
    std::string dataDir_;
    RwLock mu_;
    logging::Logger* log_;
};

// Builds the store; touches nothing on disk.
std::unique_ptr<Storage> New(std::string dataDir, logging::Logger* log);

// The name rule: non-empty, no "/", no "\", no "..".
bool isValidFilename(std::string_view name);

}  // namespace scribrel::storage
