// The sixteen parts of an offered database on their way in: downloaded into a staging folder of
// their own beside the Data folder, each checked as it arrives, and installed together once all
// sixteen are there. Until then nothing in the Data folder changes, so a run that fails or is
// cancelled leaves the installed database byte for byte as it was, never a mix of two databases.
#pragma once

#include <string>
#include <string_view>

namespace velnor {

class basFile;

// A new folder beside the Data folder (on the same volume, under a name no other run holds);
// empty when none could be made.
std::string CreateStagingFolder(basFile& files, std::string_view dataFolder);

// The staged copy of part q: the staging folder + "\" + "0x.vdf" .. "Fx.vdf".
std::string StagedPartFile(std::string_view stagingFolder, int q);

// Why the staged part q cannot be installed (DatabasePartFault, or a file that cannot be read);
// empty when it can. Reads no more than a part may hold.
std::string StagedPartFault(basFile& files, std::string_view stagingFolder, int q);

// Puts the sixteen staged parts in place of the Data folder's database files (the folder is
// created when missing): all sixteen are replaced, or none is. Each part is checked again as it
// is read, so that what is installed is what was checked. Empty when installed; otherwise why
// nothing was.
std::string InstallStagedParts(basFile& files, std::string_view stagingFolder, std::string_view dataFolder);

// Deletes the staged parts and the folder.
void RemoveStagingFolder(basFile& files, std::string_view stagingFolder);

}  // namespace velnor
