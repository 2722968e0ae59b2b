/*
 * Google Test cases run against TestApp, a headless application whose system version, tray,
 * dialogs, shell, window and timers are fakes the tests set and read. They fix the version table
 * behind PlatformText and IsWindowsXP and the startup work of FormLoad and the tmAwal timer, which
 * both depend on the command line. They also cover panel navigation, the tray entry that follows
 * the window state, and the close and exit rules, which depend on whether a run is active. Each
 * test builds its own TestApp, so no state carries between cases.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <functional>

#include "model/context.h"
#include "model/frmMain.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::VersionInfo;
using test_support::TestApp;

// A null name marks an unknown version, for which the index is 0 and the text is not compared,
// e.g. 1.4.20, 2.6.2, 2.10.0 and platform 3. Known rows produce text with two blanks before the
// service pack in parentheses.
TEST(PlatformText, EveryVersionRow) {
    struct Case {
        std::uint32_t platformId, major, minor;
        int index;
        const char* name;
    };
    const Case cases[] = {
        {1, 4, 0, 1, "95"},      {1, 4, 10, 2, "98"},    {1, 4, 90, 3, "ME"},     {1, 4, 20, 0, nullptr},
        {2, 3, 51, 4, "NT 3.51"}, {2, 4, 0, 5, "NT 4.0"}, {2, 5, 0, 6, "2000"},    {2, 5, 1, 7, "XP"},
        {2, 5, 2, 8, "2003"},    {2, 6, 0, 9, "Vista"},  {2, 6, 1, 10, "7"},      {2, 6, 2, 0, nullptr},
        {2, 10, 0, 0, nullptr},  {3, 5, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        VersionInfo v{true, c.platformId, c.major, c.minor, 2600, "Service Pack 3"};
        std::string text;
        EXPECT_EQ(PlatformText(v, text), c.index) << c.platformId << "." << c.major << "." << c.minor;
        if (c.name) {
            EXPECT_EQ(text, "Windows " + std::string(c.name) + ", Ver: " + std::to_string(c.platformId) + "." +
                                std::to_string(c.major) + "." + std::to_string(c.minor) + ".2600  (Service Pack 3).");
        }
    }
    std::string text;
    // A default VersionInfo stands for a failed query and gives index 0.
    EXPECT_EQ(PlatformText(VersionInfo{}, text), 0) << "a failed version query";
    // The service pack text is cut at its embedded NUL, so only "SP3" appears.
    EXPECT_EQ(PlatformText(VersionInfo{true, 2, 5, 1, 2600, std::string("SP3\0junk", 8)}, text), 7);
    EXPECT_EQ(text, "Windows XP, Ver: 2.5.1.2600  (SP3).");
}

// XP here means platform 2, major 5 and a minor above 0, so 5.2 passes while 5.0 and 6.1 do not.
TEST(PlatformText, WindowsXpIsNt5WithMinorAboveZero) {
    EXPECT_TRUE(IsWindowsXP(VersionInfo{true, 2, 5, 1, 0, ""}));
    EXPECT_TRUE(IsWindowsXP(VersionInfo{true, 2, 5, 2, 0, ""}));
    EXPECT_FALSE(IsWindowsXP(VersionInfo{true, 2, 5, 0, 0, ""}));
    EXPECT_FALSE(IsWindowsXP(VersionInfo{true, 2, 6, 1, 0, ""}));
    EXPECT_FALSE(IsWindowsXP(VersionInfo{true, 1, 4, 10, 0, ""}));
    EXPECT_FALSE(IsWindowsXP(VersionInfo{true, 2, 4, 0, 0, ""}));
}

// FormLoad fills the home panel from the fake system and leaves ScanStopped set, so no run counts
// as active.
TEST(FormLoad, ShowsHomeAndSystemTexts) {
    TestApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    frmMain& f = *app.form;
    EXPECT_TRUE(f.picMenu[kPanelHome]->Visible());
    EXPECT_TRUE(f.cmdaksi[kPanelHome]->Pressed());
    EXPECT_EQ(f.lblPlatform->Caption(), "Windows XP, Ver: 2.5.1.2600  (Service Pack 3).");
    EXPECT_EQ(f.lblCompName->Caption(), "Computer Name: TESTPC");
    EXPECT_EQ(f.lblUser->Caption(), "User Name: tester");
    EXPECT_EQ(f.lbObject->Caption(), "");
    EXPECT_TRUE(f.tmAwal->Enabled());
    EXPECT_TRUE(f.FormLoaded);
    EXPECT_TRUE(app.ctx->flags.ScanStopped);
}

// Version 6.2 has no table row, so the platform caption keeps its N/A text.
TEST(FormLoad, UnknownVersionKeepsPlatformNa) {
    TestApp app;
    app.system.version = VersionInfo{true, 2, 6, 2, 9200, ""};
    ASSERT_TRUE(FormLoad(*app.ctx));
    EXPECT_EQ(app.form->lblPlatform->Caption(), "Platform: N/A");
}

// When another instance is flagged, only an "-S" or "-s" command line may start; the others get
// one warning dialog and FormLoad returns false.
TEST(FormLoad, SingleInstanceRule) {
    struct Case {
        const char* commandLine;
        bool runs;
    };
    for (const Case c : {Case{"", false}, Case{"-A", false}, Case{"-S C:\\x", true}, Case{"-s C:\\x", true}}) {
        TestApp app(c.commandLine);
        app.system.anotherInstance = true;
        EXPECT_EQ(FormLoad(*app.ctx), c.runs) << c.commandLine;
        if (!c.runs) {
            ASSERT_EQ(app.dialogs.shown.size(), 1u);
            EXPECT_EQ(app.dialogs.shown[0].text, "Proses yang sama masih berjalan !");
            EXPECT_EQ(app.dialogs.shown[0].style, platform::mb::kIconWarning);
        }
    }
}

// The first tick of tmAwal shows the window and adds the tray icon with its tooltip.
TEST(StartTimer, NormalStartShowsWindowAndTray) {
    TestApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.Timer(app.form->tmAwal).Tick();
    EXPECT_TRUE(app.Window().Visible());
    EXPECT_FALSE(app.Window().Minimized());
    EXPECT_TRUE(app.tray.present);
    EXPECT_EQ(app.tray.tooltip, "Velnor DireDuvuz 1.0");
}

// An "-A" start hides and minimises the window on the first tick and shows one balloon whose title
// and kind depend on ProtectionEnabled. ck3 is off so no registry warning adds a second balloon,
// and one clear occurs by tick 8.
TEST(StartTimer, AutoStartHidesAndReportsProtection) {
    for (bool protection : {true, false}) {
        TestApp app("-A");
        ASSERT_TRUE(FormLoad(*app.ctx));
        app.Window().Show();
        app.ctx->flags.ProtectionEnabled = protection;
        app.form->ck3->SetValue(0);
        app.Timer(app.form->tmAwal).Tick();
        EXPECT_FALSE(app.Window().Visible());
        EXPECT_TRUE(app.Window().Minimized());
        ASSERT_EQ(app.tray.shownBalloons.size(), 1u);
        const auto& balloon = app.tray.shownBalloons[0];
        if (protection) {
            EXPECT_EQ(balloon.title, "Information");
            EXPECT_EQ(balloon.kind, 1);
            EXPECT_EQ(balloon.text, "Velnor DireDuvuz Protector is turn ON, your system are protected by Velnor DireDuvuz now!");
        } else {
            EXPECT_EQ(balloon.title, "Caution");
            EXPECT_EQ(balloon.kind, 2);
            EXPECT_EQ(balloon.text, "Velnor DireDuvuzProtector is turn OFF,Velnor DireDuvuz is rest to protect your system!");
        }
        const int clearsBefore = app.tray.clears;
        for (int tick = 2; tick <= 8; ++tick) app.Timer(app.form->tmAwal).Tick();
        EXPECT_EQ(app.tray.clears, clearsBefore + 1) << "tick 8 clears the balloon";
    }
}

// Version 6.1 with ck3 on gives the registry-cleaning warning balloon on the first tick.
TEST(StartTimer, NonXpWithRegistryCleaningWarns) {
    TestApp app;
    app.system.version = VersionInfo{true, 2, 6, 1, 7601, ""};
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->ck3->SetValue(1);  // no main.ini: loading switched every option off
    app.Timer(app.form->tmAwal).Tick();
    ASSERT_EQ(app.tray.shownBalloons.size(), 1u);
    EXPECT_EQ(app.tray.shownBalloons[0].text, "You are not use WinXP OS, please turn off : Clean Registry before Scan !");
    EXPECT_EQ(app.tray.shownBalloons[0].title, "Caution");
}

// Lower-case "-s" is not taken as a scan switch at start, so the tray icon is added, no target is
// kept and the timer keeps running.
TEST(StartTimer, LowerCaseScanSwitchTakesTheNormalPath) {
    TestApp app("-s C:\\some path");
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.Timer(app.form->tmAwal).Tick();
    EXPECT_TRUE(app.tray.present);
    EXPECT_EQ(app.form->CommandLineTarget, "");
    EXPECT_TRUE(app.form->tmAwal->Enabled());
}

// Upper-case "-S" shows the window without a tray icon and stops tmAwal after the first tick.
TEST(StartTimer, ScanSwitchAddsNoTrayAndStopsTheTimer) {
    TestApp app("-S C:\\some path");
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.Timer(app.form->tmAwal).Tick();
    EXPECT_TRUE(app.Window().Visible());
    EXPECT_FALSE(app.tray.present);
    EXPECT_FALSE(app.form->tmAwal->Enabled());
}

// The timer is still enabled after 21 ticks and disabled by the 22nd.
TEST(StartTimer, StopsAfterTick22) {
    TestApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    for (int tick = 1; tick <= 21; ++tick) app.Timer(app.form->tmAwal).Tick();
    EXPECT_TRUE(app.form->tmAwal->Enabled());
    app.Timer(app.form->tmAwal).Tick();
    EXPECT_FALSE(app.form->tmAwal->Enabled());
}

// Each click leaves exactly the matching panel visible and its button pressed and bold; opening
// the update panel clears txtRetriveInfo.
TEST(Navigation, ShowPanelPressesOneButtonAndShowsOnePanel) {
    TestApp app;
    app.form->txtRetriveInfo->SetText("old news");
    for (int i = 0; i < 6; ++i) {
        app.Button(app.form->cmdaksi[static_cast<std::size_t>(i)]).Click();
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(app.form->picMenu[static_cast<std::size_t>(j)]->Visible(), i == j);
            EXPECT_EQ(app.form->cmdaksi[static_cast<std::size_t>(j)]->Pressed(), i == j);
            EXPECT_EQ(app.form->cmdaksi[static_cast<std::size_t>(j)]->Bold(), i == j);
        }
        if (i == kPanelUpdate) {
            EXPECT_EQ(app.form->txtRetriveInfo->Text(), "");
        }
    }
}

// A right-button release pops the menu, and mnCScan toggles the window. A user minimise and a
// double-click both update its caption, while a mouse move leaves the popup count at 1.
TEST(Tray, MouseEventsAndHideEntry) {
    TestApp app;
    frmMain& f = *app.form;
    app.Window().Show();
    app.Window().TrayEvent(kWmRButtonUp);
    EXPECT_EQ(app.Menu(f.mnSystray).PopupCount(), 1);

    f.mnCScan->onClick();
    EXPECT_EQ(f.mnCScan->Caption(), "Velnor DireDuvuz Scanner");
    EXPECT_FALSE(app.Window().Visible());
    f.mnCScan->onClick();
    EXPECT_EQ(f.mnCScan->Caption(), "Hide Scanner");
    EXPECT_TRUE(app.Window().Visible());

    app.Window().UserMinimize();
    EXPECT_EQ(f.mnCScan->Caption(), "Velnor DireDuvuz Scanner");
    app.Window().TrayEvent(kWmLButtonDblClk);
    EXPECT_EQ(f.mnCScan->Caption(), "Hide Scanner");
    EXPECT_TRUE(app.Window().Visible());
    EXPECT_FALSE(app.Window().Minimized());
    app.Window().TrayEvent(0x0200);  // a mouse move does nothing
    EXPECT_EQ(app.Menu(f.mnSystray).PopupCount(), 1);
}

// However the window reached its state, the caption read after a right-click matches it. The first
// click then acts as the caption says, and the second click reverses it.
TEST(Tray, FirstEntryFollowsTheWindowHoweverItChanged) {
    struct Case {
        const char* what;
        std::string commandLine;
        std::function<void(TestApp&)> change;
        bool shownAfter;
    };
    const Case cases[] = {
        {"closed to the tray", "", [](TestApp& a) { a.Window().Close(); }, false},
        {"hidden by an \"-A\" start", "-A", [](TestApp&) {}, false},
        {"minimised by the user", "", [](TestApp& a) { a.Window().UserMinimize(); }, false},
        {"minimised, then restored from the taskbar", "",
         [](TestApp& a) {
             a.Window().UserMinimize();
             a.Window().Restore();
         },
         true},
        {"hidden from the tray, then shown by a double-click", "",
         [](TestApp& a) {
             a.form->mnCScan->onClick();
             a.Window().TrayEvent(kWmLButtonDblClk);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp app(c.commandLine);
        frmMain& f = *app.form;
        ASSERT_TRUE(FormLoad(*app.ctx));
        app.Timer(f.tmAwal).Tick();
        c.change(app);
        // "Shown" means visible and not minimised; the assertion checks each case's setup before
        // the tray checks.
        ASSERT_EQ(app.Window().Visible() && !app.Window().Minimized(), c.shownAfter);

        app.Window().TrayEvent(kWmRButtonUp);
        EXPECT_EQ(f.mnCScan->Caption(), c.shownAfter ? "Hide Scanner" : "Velnor DireDuvuz Scanner");
        // The first click does what the entry says; the second undoes it.
        for (const bool shown : {!c.shownAfter, c.shownAfter}) {
            f.mnCScan->onClick();
            EXPECT_EQ(app.Window().Visible(), shown);
            EXPECT_EQ(app.Window().Minimized(), !shown);
            EXPECT_EQ(f.mnCScan->Caption(), shown ? "Hide Scanner" : "Velnor DireDuvuz Scanner");
        }
    }
}

// Closing a normal instance hides it to the tray even during a run, with no dialog.
TEST(CloseRules, NormalInstanceHidesToTray) {
    TestApp app;
    app.Window().Show();
    app.ctx->flags.ScanStopped = false;  // even while a run is active
    app.Window().Close();
    EXPECT_FALSE(app.Window().Closed());
    EXPECT_FALSE(app.Window().Visible());
    EXPECT_TRUE(app.tray.present);
    EXPECT_TRUE(app.dialogs.shown.empty());
}

// Exit during a run is refused with a dialog but leaves ExitRequested set; once stopped, exit
// closes the window, quits the loop and removes the tray icon.
TEST(CloseRules, ExitEndsTheProgramOnlyWhenNoScanRuns) {
    TestApp app;
    app.Window().Show();
    app.ctx->flags.ScanStopped = false;
    app.form->mnExit->onClick();
    EXPECT_FALSE(app.Window().Closed());
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].text, "Please terminate scanning process first !");
    EXPECT_TRUE(app.form->ExitRequested);

    app.ctx->flags.ScanStopped = true;
    app.form->mnExit->onClick();
    EXPECT_TRUE(app.Window().Closed());
    EXPECT_TRUE(app.loop.QuitRequested());
    EXPECT_FALSE(app.tray.present);
}

// The close rule matches "-S" case-sensitively, unlike the single-instance check.
TEST(CloseRules, ScanInstanceClosesWithoutExit) {
    TestApp app("-S C:\\x");
    app.Window().Close();
    EXPECT_TRUE(app.Window().Closed());
    TestApp lower("-s C:\\x");
    lower.Window().Close();
    EXPECT_FALSE(lower.Window().Closed()) << "the close rule tests -S case-sensitively";
}

// All three labels open productPage with "C:\" as the folder.
TEST(HomePanel, LinkLabelsOpenTheProductPage) {
    TestApp app;
    for (auto* label : {app.form->lblLink.get(), app.form->lblDatabaseCaption.get(), app.form->lblVariantCaption.get()}) {
        dynamic_cast<headless::HeadlessLabel&>(*label).Click();
    }
    ASSERT_EQ(app.shell.opened.size(), 3u);
    for (const auto& [target, folder] : app.shell.opened) {
        EXPECT_EQ(target, app.ctx->addresses.productPage);
        EXPECT_EQ(folder, "C:\\");
    }
}

// The caption is padded with 35 blanks. The six buttons read Scan through Home by index, and
// TabMain's sixth tab is read as TabTitle(6).
TEST(MainWindow, CaptionAndNavigationOrder) {
    TestApp app;
    EXPECT_EQ(app.Window().Caption(), std::string(35, ' ') + "``Velnor DireDuvuz 1.1 - Morva Edition``");
    EXPECT_EQ(app.Window().Description().width, 640);
    EXPECT_EQ(app.Window().Description().height, 426);
    EXPECT_FALSE(app.Window().Description().maximizeBox);
    const char* captions[] = {"Scan", "Settings", "Tools", "Update", "Database", "Home"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(app.form->cmdaksi[static_cast<std::size_t>(i)]->Caption(), captions[i]);
    EXPECT_EQ(app.form->TabMain->TabCount(), 6);
    EXPECT_EQ(app.form->TabMain->TabTitle(6), "Suspicious File");
}

}  // namespace
}  // namespace velnor
