#include "text/service_path.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

TEST(ServiceExecutablePath, CommandLinesOfServicesGiveTheirExecutable) {
    const struct {
        const char* configured;
        const char* executable;
    } cases[] = {
        {"C:\\WINDOWS\\system32\\svchost.exe -k netsvcs", "C:\\WINDOWS\\system32\\svchost.exe"},
        {"\"C:\\Program Files\\Tool\\svc.exe\" -run --fast", "C:\\Program Files\\Tool\\svc.exe"},
        {"\\??\\C:\\x\\drv.sys", "C:\\x\\drv.sys"},
        {"C:\\Program Files\\Tool\\svc.exe", "C:\\Program Files\\Tool\\svc.exe"},
        {"C:\\Program Files\\Tool\\svc -k", "C:\\Program"},  // no extension anywhere: up to the blank
        {"a.b c", "a.b"},          // the blank within four characters of the start
        {"\"C:\\open quote", "C:\\open quote"},
        {"\"\"", ""},
        {"C:\\x\\a.exe", "C:\\x\\a.exe"},
        {"C:\\Pr\u00F6gram Files\\T\u00F6\u00F6l\\svc.exe", "C:\\Pr\u00F6gram Files\\T\u00F6\u00F6l\\svc.exe"},
        {"\\??\\\"C:\\q\\s.exe\" x", "C:\\q\\s.exe"},
        {"", ""},
    };
    // The configured text goes into the message, so a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(ServiceExecutablePath(c.configured), c.executable) << c.configured;
}

}  // namespace
}  // namespace velnor
