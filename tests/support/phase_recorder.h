// System phases that only note that they ran: the phase, its switch and the status caption the
// run showed while it ran.
#pragma once

#include <string>
#include <vector>

#include "model/context.h"
#include "model/frmMain.h"

namespace velnor::test_support {

inline void RecordPhases(Context& ctx, std::vector<std::string>& calls) {
    const auto note = [&calls](Context& c, const std::string& what, bool on) {
        calls.push_back(what + (on ? " on" : " off") + " / " + c.main->lbStatus->Caption());
    };
    ctx.phases.CheckRegistryValues = [note](Context& c, ui::Label&, bool clean) { note(c, "registry", clean); };
    ctx.phases.CheckServices = [note](Context& c, ui::Label&, bool deleteDetected) { note(c, "services", deleteDetected); };
    ctx.phases.CheckProcesses = [note](Context& c, bool modules, ui::Label&) { note(c, "processes, modules", modules); };
    ctx.phases.CheckStartup = [note](Context& c, ui::Label&, bool includeFolders) { note(c, "startup", includeFolders); };
}

}  // namespace velnor::test_support
