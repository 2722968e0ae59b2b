// The installed services as the service control manager lists them, and the one change the
// program makes to them: stop, and delete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnor::platform {

struct ServiceRecord {
    std::string name;
    std::string displayName;
    std::string configuredPath;  // the service's command line as stored in its configuration
    std::string executablePath;  // ServiceExecutablePath of the configured path
    bool incomplete = false;     // a name, the configuration or the path text could not be read
};

// Which kinds of service a listing takes.
struct ServiceKinds {
    bool win32 = true;
    bool drivers = true;
    bool adapters = true;
    bool interactive = true;
};

class IServices {
public:
    virtual ~IServices() = default;

    // The services of a machine (empty name: this one), in every state; empty when the manager
    // cannot be opened or listed.
    virtual std::vector<ServiceRecord> ListServices(std::string_view machine, ServiceKinds kinds) = 0;
    // Asks the service to stop; with `remove` also deletes it. 1 when the deletion succeeded
    // (with `remove`) or the service stopped or is stopping (without); else 0. An empty name is 0.
    virtual int StopOrDeleteService(std::string_view machine, std::string_view name, bool remove) = 0;
};

}  // namespace velnor::platform
