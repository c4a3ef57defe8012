// What the console's pages and dialogs take from the main window: the shared objects, page
// switching and dialog opening. `Main` is the one real host; tests use a small one of their own.
#pragma once

#include <string>

#include "core/blocking_queue.h"
#include "core/config_store.h"
#include "core/error_log.h"
#include "core/record.h"

namespace tankgate::console {

class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;

    // base_dir: the base folder (DEFAULT base_dir_info).
    virtual const std::string& base_dir() const = 0;
    virtual ConfigStore& config() = 0;
    // que: alarm_queue, the downlink commands to the serial reader.
    virtual AlarmQueue& que() = 0;
    virtual ErrorLog& error_log() = 0;

    // Shows page i of the stack (0 dashboard, 1 device list, 2 alarm list, 3 offline list,
    // 4 alarm history) and refreshes it.
    virtual void display(int i) = 0;
    // Opens the modal dialog `name` ("about", "history", "upload") and returns when it is closed;
    // any other name does nothing.
    virtual void open_page(const std::string& name, const Record& info = {}) = 0;

    // After a stowage-plan import: the device list re-runs its search with the text in its search
    // field (search_sub_btn), and the dashboard is rebuilt (reload_ui).
    virtual void refresh_device_list() = 0;
    virtual void reload_dashboard() = 0;
};

}  // namespace tankgate::console
