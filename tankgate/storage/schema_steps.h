// Brings a database up to the current schema: the additions of storage/schema_steps.sql, applied
// at every start. A site's data.db from an earlier version gets them at the first start after the
// update (building an index over a long history takes a while then, once).
#pragma once

#include <chrono>
#include <string>

#include "core/error_log.h"

namespace tankgate {

// Applies the schema additions to the database at `dbPath` in one transaction. False when that
// failed (logged); the database is then as it was. Then feeds an older history into the hourly
// summary for at most about `backfillBudget` (storage/his_summary.h); a failure there is logged.
bool bringSchemaUpToDate(const std::string& dbPath, ErrorLog& log,
                         std::chrono::milliseconds backfillBudget = std::chrono::milliseconds(5000));

}  // namespace tankgate
