// velnor: the program's scan engine without a window, on Linux and (velnor.exe) on Windows. The
// commands and their options; each system's entry point hands its arguments here as UTF-8.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/commands.h"

namespace velnor::cli {

// Builds the command tree with CLI11, parses argv, then runs the one chosen command. Each
// subcommand's callback only stores a closure in `run`; the command itself starts after parse has
// returned, so a parse error never leaves a command half done. The closures hold references to the
// option locals below, which stay alive because `run` is called before this function returns.
int RunVelnor(int argc, char** argv) {
    CLI::App app{kOnWindows ? "velnor: the Velnor DireDuvuz scan engine on Windows"
                            : "velnor: the Velnor DireDuvuz scan engine on Linux",
                 "velnor"};
    // Exactly one top-level command must be given; none is a parse error.
    app.require_subcommand(1);
    // With fallthrough, an option the current command does not know is offered to its parent, so
    // `velnor scan --yes PATH` reaches the global --yes.
    app.fallthrough();
    // CLI11 handles --version as a parse exception with exit code 0, which the catch below turns
    // into kExitClean.
    app.set_version_flag("--version", std::string("velnor ") + VELNOR_VERSION);
    GlobalOptions global;
    app.add_flag("--yes", global.yes, "answer Yes where the program would ask (overwrite, delete)");
    // On Windows --drive is not registered, so giving it there is an unknown option. Each --drive
    // takes one value and may be repeated; allow_extra_args(false) keeps the words after it, such
    // as the scan's paths, from being read as more mappings.
    if (!kOnWindows) {
        // Windows has drive letters of its own.
        app.add_option("--drive", global.drives, "map drive letter L to DIR (default kind: fixed; Z: is /)")
            ->type_name("L=DIR[:removable|:fixed]")
            ->allow_extra_args(false);
    }

    // Empty until the chosen command's callback fills it; callbacks run inside parse.
    std::function<int()> run;

    ScanOptions scan;
    CLI::App* scanCommand = app.add_subcommand("scan", "scan files and folders (one scan run)");
    scanCommand->add_option("--data", scan.data, "the Data folder (signature files, trust lists)")->type_name("DIR");
    scanCommand->add_flag("--quick", scan.quick, "QuickScan on");
    scanCommand->add_flag("--no-heuristic", scan.noHeuristic, "UseHeuristic off");
    scanCommand->add_flag("--no-hidden", scan.noHidden, "ScanHidden off");
    scanCommand->add_flag("--no-info", scan.noInfo, "ShowScanInfo off");
    scanCommand->add_flag("--json", scan.json, "one JSON object per line per row, then the report");
    scanCommand->add_flag("--progress", scan.progress, "a progress line on stderr (default: when it is a terminal)");
    // One value per --sample, repeated for more samples; the scan command splits each at its last
    // '=', so `a=b.exe=Evil` is the file `a=b.exe` named `Evil`.
    scanCommand->add_option("--sample", scan.samples, "before the run, add FILE as a temporary sample named NAME")
        ->type_name("FILE=NAME")
        ->allow_extra_args(false);
    scanCommand->add_flag("--fix", scan.fix,
                          "after the run, delete, quarantine or disinfect, clean and unhide every row (asks: needs --yes)");
    scanCommand->add_flag("--no-clean-registry", scan.noCleanRegistry, "CleanRegistryBeforeScan off");
    // The range refuses 0, so an explicit --jobs 0 is an error rather than "the cores".
    scanCommand->add_option("--jobs", scan.jobs, "N workers read and check files while the walk goes on (default: the cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    // Empty on Windows. The phase flags are registered on both systems, so a Linux command line
    // naming a phase still parses and the scan command decides.
    const char* const onlyWindows = kOnWindows ? "" : " (velnor.exe only)";
    scanCommand->add_flag("--registry", scan.phases.registry, std::string("the registry-value phase") + onlyWindows);
    scanCommand->add_flag("--services", scan.phases.services, std::string("the service phase") + onlyWindows);
    scanCommand->add_flag("--processes", scan.phases.processes, std::string("the running-process phase") + onlyWindows);
    scanCommand->add_flag("--modules", scan.phases.modules, std::string("the loaded-module phase") + onlyWindows);
    scanCommand->add_flag("--startup", scan.phases.startup, std::string("the startup-entry phase") + onlyWindows);
    scanCommand->add_flag("--system", scan.phases.all, std::string("all five system phases") + onlyWindows);
    // May be empty: the scan command itself refuses a run with neither a PATH nor a phase.
    scanCommand->add_option("PATH", scan.paths, "files and folders, in order (may be left out when a phase is given)");
    scanCommand->callback([&] { run = [&] { return ScanCommand(global, scan); }; });

    std::vector<std::string> checksumFiles;
    CLI::App* checksumCommand = app.add_subcommand("checksum", "print \"<checksum> <bucket> <path>\" per file");
    checksumCommand->add_option("FILE", checksumFiles)->required();
    checksumCommand->callback([&] { run = [&] { return ChecksumCommand(global, checksumFiles); }; });

    CLI::App* dbCommand = app.add_subcommand("db", "the signature database files");
    // `velnor db` alone is a parse error: build or list must follow.
    dbCommand->require_subcommand(1);
    std::string dbOut, dbList, dbData;
    CLI::App* dbBuild = dbCommand->add_subcommand("build", "write 0x.vdf..Fx.vdf from a signature list");
    dbBuild->add_option("--out", dbOut, "the folder to write into")->required()->type_name("DIR");
    dbBuild->add_option("LISTFILE", dbList, "a header line, then checksum=name lines (LF, CR LF or CR)")->required();
    dbBuild->callback([&] { run = [&] { return DbBuildCommand(global, dbOut, dbList); }; });
    CLI::App* dbListCommand = dbCommand->add_subcommand("list", "print every loaded entry and the total");
    dbListCommand->add_option("--data", dbData, "the Data folder")->type_name("DIR");
    dbListCommand->callback([&] { run = [&] { return DbListCommand(global, dbData); }; });

    CLI::App* he3Command = app.add_subcommand("he3", "the codec of quarantine bodies");
    he3Command->require_subcommand(1);
    // Shared by encode and decode: he3 requires exactly one subcommand, so only one pair is ever
    // filled.
    std::string he3In, he3Out;
    // `encode` is captured by copy in both lambdas: the loop variable is gone when the callback
    // and the stored closure run, and each must remember its direction.
    for (const bool encode : {true, false}) {
        CLI::App* sub = he3Command->add_subcommand(encode ? "encode" : "decode", encode ? "IN to a stream" : "a stream to OUT");
        sub->add_option("IN", he3In)->required();
        sub->add_option("OUT", he3Out)->required();
        sub->callback([&, encode] { run = [&, encode] { return He3Command(global, encode, he3In, he3Out); }; });
    }

    // One QuarantineOptions for all four store subcommands; only the subcommand given fills its
    // fields.
    QuarantineOptions jail;
    CLI::App* jailCommand = app.add_subcommand("quarantine", "the quarantine store");
    jailCommand->require_subcommand(1);
    // Each subcommand gets its own --folder option, all bound to jail.folder.
    const auto folderOption = [&jail](CLI::App* sub) {
        sub->add_option("--folder", jail.folder, "the store (default $XDG_DATA_HOME/velnor/quarantine)")->type_name("DIR");
    };
    CLI::App* jailAdd = jailCommand->add_subcommand("add", "move a file into the store");
    jailAdd->add_option("FILE", jail.file)->required();
    jailAdd->add_option("--name", jail.name, "the malware name kept with it")->required();
    folderOption(jailAdd);
    jailAdd->callback([&] { run = [&] { return QuarantineAddCommand(global, jail); }; });
    CLI::App* jailList = jailCommand->add_subcommand("list", "print record, name, size and original path per record");
    folderOption(jailList);
    jailList->callback([&] { run = [&] { return QuarantineListCommand(global, jail); }; });
    CLI::App* jailRelease = jailCommand->add_subcommand("release", "write a record's file to DEST and drop the record");
    jailRelease->add_option("RECORD", jail.record)->required();
    jailRelease->add_option("DEST", jail.destination, "a file, or a folder to release into")->required();
    folderOption(jailRelease);
    jailRelease->callback([&] { run = [&] { return QuarantineReleaseCommand(global, jail); }; });
    CLI::App* jailDelete = jailCommand->add_subcommand("delete", "delete a record for good (asks: needs --yes)");
    jailDelete->add_option("RECORD", jail.record)->required();
    folderOption(jailDelete);
    jailDelete->callback([&] { run = [&] { return QuarantineDeleteCommand(global, jail); }; });

    GuardOptions guard;
    CLI::App* guardCommand = app.add_subcommand(
        "guard", kOnWindows ? "the real-time guard (Linux only)" : "guard folders: check every file written, created or moved in");
    guardCommand->add_option("--data", guard.data, "the Data folder (signature files, trust lists)")->type_name("DIR");
    guardCommand->add_flag("--json", guard.json, "one JSON object per line per row");
    // Unlike the scan's --fix flag, the guard's --fix takes a value naming the action.
    guardCommand->add_option("--fix", guard.fix, "fix what is found: the alert window's Fix All (delete), or quarantine all")
        ->type_name("quarantine|delete");
    guardCommand->add_flag("--block", guard.block, "refuse opening or running a detected file (fanotify; root)");
    guardCommand->add_option("--block-timeout", guard.blockTimeout, "seconds a check may hold an open (default 5)")
        ->type_name("S");
    guardCommand->add_option("--rescan", guard.rescan, "seconds between looks through folders without a watch (default 60)")
        ->type_name("S");
    guardCommand->add_option("PATH", guard.paths, "the folders to guard, with every folder below them")->required();
    // On Windows the command is still registered, and its help text says Linux only.
    guardCommand->callback([&] { run = [&] { return GuardCommand(global, guard); }; });

    UpdateOptions update;
    CLI::App* updateCommand = app.add_subcommand("update", "fetch and install the newest signature database");
    updateCommand->add_option("--data", update.data, "the Data folder to update")->type_name("DIR");
    updateCommand->add_flag("--check", update.check, "only tell whether a newer database is offered (exit 1 when one is)");
    updateCommand->add_option("--info-url", update.infoUrl, "the whole address of the update-information page")->type_name("URL");
    updateCommand->add_option("--server", update.server, "the update server's base address (parts below /files/update/)")
        ->type_name("URL");
    updateCommand->callback([&] { run = [&] { return UpdateCommand(global, update); }; });

    ServeOptions serve;
    CLI::App* serveCommand = app.add_subcommand(
        "serve", kOnWindows ? "the scanning service (Linux only)" : "a scanning service speaking the clamd protocol");
    serveCommand->add_option("--data", serve.data, "the Data folder (signature files, trust lists)")->type_name("DIR");
    serveCommand->add_option("--socket", serve.socket, "the Unix socket (default $XDG_RUNTIME_DIR/velnor.sock)")
        ->type_name("PATH");
    serveCommand->add_option("--tcp", serve.tcp, "also listen on TCP (ADDR defaults to 127.0.0.1)")->type_name("[ADDR:]PORT");
    serveCommand->add_option("--threads", serve.threads, "workers that check files (default: one per core)")->type_name("N");
    serveCommand->add_option("--max-queue", serve.maxQueue, "connections served at once; more are refused (default 100)")
        ->type_name("N");
    serveCommand->add_option("--stream-max", serve.streamMax, "the longest INSTREAM, K/M/G suffixes (default 25M)")
        ->type_name("BYTES");
    serveCommand->add_option("--idle-timeout", serve.idleTimeout, "seconds of silence while a command's data comes (default 120)")
        ->type_name("S");
    serveCommand->add_option("--command-timeout", serve.commandTimeout, "seconds for a whole command to come (default 30)")
        ->type_name("S");
    serveCommand->add_option("--sample", serve.samples, "add FILE as a temporary sample named NAME")
        ->type_name("FILE=NAME")
        ->allow_extra_args(false);
    serveCommand->add_option("--config", serve.config, "options from FILE, one \"name = value\" per line (the command line wins)")
        ->type_name("FILE");
    // Besides storing the closure, the serve callback records in serve.given the name of every
    // option given at least once. The serve command can then tell a value from the command line
    // from a default, which --config needs when the command line wins over the file.
    serveCommand->callback([&] {
        for (const CLI::Option* option : serveCommand->get_options()) {
            if (option->count() > 0) serve.given.insert(option->get_name());
        }
        run = [&] { return ServeCommand(global, serve); };
    });

    // Each named subcommand passes options it does not know to its parent, so global options such
    // as --yes work after any command name.
    for (CLI::App* sub : {scanCommand, guardCommand, serveCommand, updateCommand, checksumCommand, dbCommand, dbBuild, dbListCommand, he3Command, jailCommand,
                          jailAdd, jailList, jailRelease, jailDelete}) {
        sub->fallthrough();
    }
    // An empty filter returns every subcommand, here encode and decode, which were made in the
    // loop and are not named in the list above.
    for (CLI::App* sub : he3Command->get_subcommands({})) sub->fallthrough();

    // CLI11 reports errors, --help and --version by throwing a ParseError; app.exit prints the
    // message or help and returns its code, 0 for help and version. So `velnor --help` ends with
    // kExitClean and `velnor scan --jobs 0` with kExitError.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return OutputExitCode(code == 0 ? kExitClean : kExitError);
    }
    // When no callback stored a command, the exit is kExitError.
    return OutputExitCode(run ? run() : kExitError);
}

}  // namespace velnor::cli
