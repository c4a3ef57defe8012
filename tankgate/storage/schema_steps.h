// Brings a database up to the current schema: the additions of storage/schema_steps.sql, applied
// at every start. A site's data.db from an earlier version gets them at the first start after the
// update (building an index over a long history takes a while then, once).
#pragma once

#include <string>

#include "core/error_log.h"

namespace tankgate {

// Applies the schema additions to the database at `dbPath` in one transaction. False when that
// failed (logged); the database is then as it was.
bool bringSchemaUpToDate(const std::string& dbPath, ErrorLog& log);

}  // namespace tankgate
