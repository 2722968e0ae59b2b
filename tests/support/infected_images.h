// Programs infected the way the two entry-point infectors with a cleaner do it, built from a clean
// program: the virus code appended to the last section, the entry point moved to it, the host's
// own entry point kept inside the code.
#pragma once

#include "tests/support/pe_builder.h"

namespace velnor::test_support {

enum class EntryPointVirus { Gaelicum, Chirb };

// A clean program of three sections: the test sample's code, data and resources.
PeImage CleanThreeSectionProgram();

// The virus code as the infector leaves it at the new entry point, carrying the host's entry.
Bytes EntryPointVirusCode(EntryPointVirus virus, std::uint32_t hostEntry, std::uint32_t imageBase);

// The clean program with the virus appended to its last section (raw data and virtual size grown,
// the section made executable, the entry point on the virus); `clean` receives the clean layout.
PeImage InfectedProgram(EntryPointVirus virus, PeLayout& clean);

}  // namespace velnor::test_support
