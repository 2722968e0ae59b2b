// What every file check reads and none changes: the signature database, the trust lists and the
// temporary samples, loaded together as one snapshot. Checks that run on several threads share
// one snapshot read-only (Context::shared); a reload makes a new one beside it, and a check keeps
// the snapshot it started with until it ends.
#pragma once

#include <memory>

#include "model/signatures.h"
#include "model/trust_store.h"
#include "model/user_samples.h"

namespace velnor {

struct EngineData {
    SignatureDatabase database;
    TrustLists trust;
    // The samples every check starts from; what a check adds to them (the removable-drive
    // heuristic) stays with the check's own context.
    UserSamples samples;
};

using SharedEngineData = std::shared_ptr<const EngineData>;

}  // namespace velnor
