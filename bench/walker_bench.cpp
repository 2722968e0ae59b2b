// What a scan run costs beyond the bare directory walk: the same generated tree listed by hand,
// walked by WalkFolder (counters, labels, a yield per entry, one open per file), and with the
// quick-scan filter passing most files over.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "model/context.h"
#include "model/frmMain.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"
#include "scan/walker.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// 50 folders of 40 small files each, half of them with a listed extension.
class Tree {
public:
    Tree() {
        const std::string& root = folder_.Native();
        for (int d = 0; d < 50; ++d) {
            const fs::path folder = fs::path(root) / ("d" + std::to_string(d));
            fs::create_directories(folder);
            for (int i = 0; i < 40; ++i) {
                std::ofstream(folder / ("f" + std::to_string(i) + (i % 2 ? ".exe" : ".jpg"))) << "MZ";
            }
        }
    }
    const std::string& Native() const { return folder_.Native(); }

private:
    test_support::TempFolder folder_;
};

// The program on headless widgets, with the generated tree as drive T:.
struct Program : test_support::TestApp {
    explicit Program(const Tree& tree) { files.Drives().Set('T', {tree.Native(), platform::DriveType::Fixed, ""}); }
};

int BareWalk(platform::IFileSystem& fs, const std::string& folder) {
    int files = 0;
    auto search = fs.Search(folder);
    if (!search) return 0;
    platform::DirEntry entry;
    while (search->Next(entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        if (entry.IsFolder()) {
            files += BareWalk(fs, folder + entry.name + "\\");
        } else {
            ++files;
        }
    }
    return files;
}

void BM_BareWalk(benchmark::State& state) {
    Tree tree;
    Program p(tree);
    for (auto _ : state) benchmark::DoNotOptimize(BareWalk(p.files, "T:\\"));
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

void BM_WalkFolder(benchmark::State& state) {
    Tree tree;
    Program p(tree);
    p.form->ck1->SetValue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        p.ctx->counters = ScanCounters{};
        WalkFolder(*p.ctx, "T:\\", *p.form->lbObject, true, true);
        benchmark::DoNotOptimize(p.ctx->counters.FilesFound);
    }
    state.counters["files"] = p.ctx->counters.FilesFound;
}
BENCHMARK(BM_WalkFolder)->Arg(0)->Arg(1)->ArgName("quick")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velnor
