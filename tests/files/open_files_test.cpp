// Every file the program opens is closed again, also when the work between the open and the
// close throws (an allocation that fails): no handle is left to hold the file against others.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "engine/checksum.h"
#include "engine/file_check_context.h"
#include "engine/pe_reader.h"
#include "engine/scan_file.h"
#include "engine/signature_database.h"
#include "engine/user_samples.h"
#include "files/bas_file.h"
#include "files/pending_file.h"
#include "heal/entry_point_cleaner.h"
#include "jail/huffman.h"
#include "jail/quarantine.h"
#include "remedy/trust_lists.h"
#include "tests/support/faulty_files.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::FaultyContext;
using test_support::TestApp;

// Each case runs one operation that opens a file while the faulty files throw std::bad_alloc on
// access after the open. The case then requires that at least one open happened and that no handle
// is still open.
TEST(OpenFiles, AreClosedWhenTheWorkBetweenOpenAndCloseThrows) {
    TestApp app;
    FaultyContext faulty(app.platform);
    faulty.ctx.main = app.form;
    Context& ctx = faulty.ctx;
    classFile& handles = ctx.files.Handles();
    app.temp.Write("Program/sample.exe", "MZ and some bytes of a program");
    app.temp.Write("Program/Data/file.db", "a trust list");
    app.temp.Write("Program/record.vq", "a quarantine record");
    // The drive form of Program/sample.exe written above; the other cases reach the Program folder
    // the same way.
    const std::string sample = "C:\\Program\\sample.exe";

    struct Case {
        const char* what;
        std::function<void()> work;
    };
    const Case cases[] = {
        {"whole-file read", [&] { ctx.files.ReadFileText(sample); }},
        {"write in place", [&] { ctx.files.WriteBytesAt(sample, 1, Bytes{'x'}); }},
        {"new file written", [&] {
             PendingFile file(ctx.files, "C:\\Program\\new.bin");
             file.Append(Bytes{'x'});
         }},
        {"database file", [&] { ReadDatabaseFile(handles, sample); }},
        {"text checksum", [&] { TextChecksum(handles, sample); }},
        {"image data end", [&] { ReadImageDataEnd(handles, sample); }},
        {"file check", [&] {
             FileCheckContext check;
             FileCheckScope scope(handles, check, sample);
         }},
        {"size text", [&] { FileSizeText(ctx, sample); }},
        {"user sample", [&] { AddUserSample(ctx, sample, "Sample"); }},
        {"codec input", [&] {
             classHuffman codec;
             static_cast<void>(codec.EncodeFile(ctx.files, sample, "C:\\Program\\packed.bin"));
         }},
        {"quarantine record", [&] { InspectQuarantineRecord(ctx, "C:\\Program", "record.vq"); }},
        {"trust list", [&] { LoadTrustList(ctx, TrustKind::Files); }},
        {"entry-point repair", [&] { RepairEntryPointInfection(ctx, sample, EntryPointVariant::Gaelicum); }},
    };
    // SCOPED_TRACE labels any failure with the case that caused it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Heal clears the faults and counters left by the previous case. Throwing is then switched
        // on for this work only.
        faulty.files.Heal();
        faulty.files.throwOnAccess = true;
        // Work may also end without throwing. Only bad_alloc is caught, so any other exception
        // fails the test.
        try {
            c.work();
        } catch (const std::bad_alloc&) {
        }
        EXPECT_GT(faulty.files.opens, 0) << "the work opened a file";
        // OpenFiles counts handles still open, so 0 means the throw unwound through every close.
        EXPECT_EQ(faulty.files.OpenFiles(), 0u);
    }
}

}  // namespace
}  // namespace velnor
