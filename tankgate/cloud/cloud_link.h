// The cloud link as the device link and the processing worker see it.
#pragma once

#include "core/cloud_seams.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "storage/db_util.h"

namespace tankgate {

// The seams for the running gateway: frames go out on their own SendCoapDataThread, frames that
// found no answer are re-sent by a BacklogDrain, the next configuration comes from
// DBSqlHandle::getDownConfig (a restart notice on a sender of its own), and the two fetches call
// the HTTPS services. The store, the log and the database access must
// live as long as the program.
CloudSeams makeCloudSeams(ConfigStore& config, ErrorLog& log, const DBUtil& db);

}  // namespace tankgate
