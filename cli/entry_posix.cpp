// velnor on Linux: the arguments are UTF-8 already.
#include "cli/commands.h"

int main(int argc, char** argv) { return velnor::cli::RunVelnor(argc, argv); }
