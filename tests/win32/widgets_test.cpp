// The widget set as real controls, driven by the messages a user's actions produce and read
// back through the controls' own messages.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "model/result_lists.h"
#include "platform/headless/headless_widgets.h"

namespace velnor {
namespace {

using platform::win32::HandleOf;
using platform::win32::Win32MessageLoop;
using platform::win32::Win32WidgetFactory;
using ui::Picture;

// Each test gets a fresh factory, message loop and shown window. Members are destroyed in reverse
// order, so the window goes before the loop and the factory that made it. Every widget a test
// creates is parented, directly or through a page, to this window.
class Win32Widgets : public ::testing::Test {
protected:
    // Builds a 640 by 426 window without a taskbar button, shows it, and caches its native handle.
    // The first test checks that these two sizes are client sizes. A null handle fails the
    // assertion, and gtest then skips the test body.
    void SetUp() override {
        ui::WindowDescription description;
        description.name = "frmTest";
        description.caption = "Velnor widget test";
        description.width = 640;
        description.height = 426;
        description.taskbarButton = false;
        window = factory.CreateWindow(description);
        window->Show();
        // NativeHandle gives an integer-like value that is reinterpreted as the HWND every native
        // check below uses.
        hwnd = reinterpret_cast<HWND>(window->NativeHandle());
        ASSERT_NE(hwnd, nullptr);
    }

    // Packs a control's name, caption and rectangle (left, top, width, height in the window's
    // units) into the description every Create call takes. The strings are moved in.
    ui::ControlDescription At(std::string name, std::string caption, int x, int y, int w, int h) {
        return ui::ControlDescription{std::move(name), std::move(caption), ui::Rect{x, y, w, h}};
    }

    // A click of the left button at a point of a control, as the mouse would deliver it.
    static void ClickAt(HWND control, int x, int y, UINT down = WM_LBUTTONDOWN, UINT up = WM_LBUTTONUP) {
        // MAKELPARAM puts x in the low word and y in the high word, in the control's client
        // coordinates. Both messages are posted, not sent, so they arrive in order through the
        // queue as real input would. The down message carries MK_RBUTTON only for a right press,
        // and the up message carries no held buttons. Posted messages only take effect once
        // pumped, so the pump follows before any caller checks a result.
        const LPARAM at = MAKELPARAM(x, y);
        ::PostMessageW(control, down, down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON, at);
        ::PostMessageW(control, up, 0, at);
        test_support::PumpFor(50);
    }

    // Creates every window, control, timer and menu in the tests.
    Win32WidgetFactory factory;
    // Offers Yield, Wait and Run. Several tests drive pending work through it.
    Win32MessageLoop loop;
    // Owns the test window. Close() ends the native window while this object stays alive.
    std::unique_ptr<ui::Window> window;
    // The cached native handle of `window`. It stays valid only until the window is closed.
    HWND hwnd = nullptr;
};

TEST_F(Win32Widgets, WindowIsFoundByProcessAndObeysItsCloseHandler) {
    // The window is found by its caption among this process's own windows.
    EXPECT_EQ(test_support::FindOwnWindow("Velnor widget test"), hwnd);
    RECT client;
    ::GetClientRect(hwnd, &client);
    // The client area matches the description's width and height exactly.
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 426);
    // Neither a sizing frame nor a maximise box: the window has a fixed size.
    EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
    const HDC dc = ::GetDC(hwnd);
    // 1440 twips make one inch, so the result must equal the screen's pixels per inch. At 96 dpi,
    // for example, that is 96.
    EXPECT_EQ(window->TwipsToPixelsX(1440), ::GetDeviceCaps(dc, LOGPIXELSX));
    ::ReleaseDC(hwnd, dc);
    // The native extended style must follow SetTopmost at once, not in a later batch.
    window->SetTopmost(true);
    EXPECT_TRUE(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    window->SetTopmost(false);
    EXPECT_FALSE(window->Topmost());

    // Counts how often the close handler is consulted. `allow` decides its answer.
    int asked = 0;
    bool allow = false;
    window->onQueryClose = [&] {
        ++asked;
        return allow;
    };
    ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
    // WM_CLOSE consulted the handler once, and its false answer kept the native window alive.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(::IsWindow(hwnd));
    EXPECT_FALSE(window->Closed());
    allow = true;
    // Close() asks the same handler again (asked becomes 2). Only after a true answer is the
    // native window destroyed and Closed() true.
    window->Close();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_TRUE(window->Closed());
}

TEST_F(Win32Widgets, MinimisingAndTrayEventsReachTheWindow) {
    int minimised = 0;
    std::vector<int> trayEvents;
    window->onMinimize = [&] { ++minimised; };
    window->onTrayEvent = [&](int message) { trayEvents.push_back(message); };

    // Minimising and restoring by code changes the state but leaves onMinimize silent.
    window->Minimize();
    EXPECT_TRUE(window->Minimized());
    EXPECT_EQ(minimised, 0) << "minimising by code is no user's action";
    window->Restore();
    EXPECT_FALSE(window->Minimized());
    ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // The system-menu minimise, which is what the user's click produces, runs onMinimize exactly
    // once.
    EXPECT_EQ(minimised, 1);

    ::SendMessageW(hwnd, platform::win32::kTrayCallbackMessage, platform::win32::kTrayIconId, WM_LBUTTONDBLCLK);
    ::SendMessageW(hwnd, platform::win32::kTrayCallbackMessage, platform::win32::kTrayIconId, WM_RBUTTONUP);
    // Tray callback messages carry the icon id in wParam and the mouse message in lParam.
    // onTrayEvent gets that mouse message as an int, in arrival order.
    EXPECT_EQ(trayEvents, (std::vector<int>{WM_LBUTTONDBLCLK, WM_RBUTTONUP}));

    // The tray icon is added first, balloons shown and cleared on it, and it is removed last. Each
    // step reports success.
    platform::win32::Win32Tray tray;
    EXPECT_TRUE(tray.Add(*window, "Velnor DireDuvuz 1.0"));
    EXPECT_TRUE(tray.ShowBalloon(*window, "Velnor DireDuvuz Protector is turn ON", "Information", 1));
    EXPECT_TRUE(tray.ClearBalloon(*window));
    EXPECT_TRUE(tray.Remove(*window));
}

TEST_F(Win32Widgets, ButtonClickRunsOnClick) {
    const auto button = factory.CreateButton(*window, At("cmdaksi0", "Scan", 8, 8, 100, 30));
    int clicks = 0;
    button->onClick = [&] { ++clicks; };
    ::SendMessageW(HandleOf(*button), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);

    // A pressed button shows as checked in the native control.
    button->SetPressed(true);
    EXPECT_EQ(::SendMessageW(HandleOf(*button), BM_GETCHECK, 0, 0), BST_CHECKED);
    ::SendMessageW(HandleOf(*button), BM_CLICK, 0, 0);
    // The count is now 2: the click still ran onClick even though the button stayed pressed.
    EXPECT_TRUE(button->Pressed()) << "a click does not release a navigation button";
    // A disabled button ignores BM_CLICK, so the count stays at 2.
    button->SetEnabled(false);
    ::SendMessageW(HandleOf(*button), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 2);
}

TEST_F(Win32Widgets, CheckBoxValueChangesRunOnClickOnce) {
    // Starts checked (value 1). Values 0, 1 and 2 stand for unchecked, checked and grayed,
    // matching BST_UNCHECKED, BST_CHECKED and BST_INDETERMINATE.
    const auto box = factory.CreateCheckBox(*window, At("ck1", "Quick Scan", 8, 8, 200, 20), 1);
    int clicks = 0;
    box->onClick = [&] { ++clicks; };
    const HWND control = HandleOf(*box);

    // Setting a value by code that differs from the current one runs onClick, just as a click
    // would.
    box->SetValue(2);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(::SendMessageW(control, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    // Repeating the current value is no change, and 3 is outside 0..2. Neither runs onClick, and 3
    // leaves the value at 2.
    box->SetValue(2);
    box->SetValue(3);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(box->Value(), 2);

    ::SendMessageW(control, BM_CLICK, 0, 0);  // the user's click checks a grayed box
    EXPECT_EQ(box->Value(), 1);
    ::SendMessageW(control, BM_CLICK, 0, 0);
    EXPECT_EQ(box->Value(), 0);
    EXPECT_EQ(clicks, 3);
}

TEST_F(Win32Widgets, SimpleControlsShowTheirValues) {
    const auto bar = factory.CreateProgressBar(*window, At("PB1", "", 8, 8, 200, 16));
    // Past the maximum, the control is clamped to 10 while the object keeps the 15 it was given.
    // Below zero, the control shows 0.
    bar->SetMax(10);
    bar->SetValue(15);
    // Progress bar changes are batched, so the native position is only read after pending changes
    // are flushed.
    platform::win32::ShowPendingChanges();
    EXPECT_EQ(::SendMessageW(HandleOf(*bar), PBM_GETPOS, 0, 0), 10);
    EXPECT_EQ(bar->Value(), 15);
    bar->SetValue(-3);
    platform::win32::ShowPendingChanges();
    EXPECT_EQ(::SendMessageW(HandleOf(*bar), PBM_GETPOS, 0, 0), 0);

    // The `true` option makes a sorted list. The expected order puts "Alpha" before "alpha" and
    // the non-ASCII "ÄRGER" after every ASCII name.
    const auto list = factory.CreateListBox(*window, At("lstListWorm", "", 8, 40, 200, 100), ui::ListBoxOptions{true});
    for (const char* name : {"worm.B", "Alpha", "Virus", "alpha", "ÄRGER", "beta"}) list->AddItem(name);
    std::vector<std::string> shown;
    // The count comes from the control itself, while each text is read back through the object.
    for (int i = 0; i < ::SendMessageW(HandleOf(*list), LB_GETCOUNT, 0, 0); ++i) shown.push_back(list->Item(i));
    EXPECT_EQ(shown, (std::vector<std::string>{"Alpha", "alpha", "beta", "Virus", "worm.B", "ÄRGER"}));

    const auto text = factory.CreateTextBox(*window, At("txtRetriveInfo", "start", 8, 150, 200, 60),
                                            ui::TextBoxOptions{true, true});
    // Line breaks and a non-ASCII letter must survive the trip into the native text box and back.
    text->SetText("line 1\r\nline 2 ü");
    EXPECT_EQ(text->Text(), "line 1\r\nline 2 ü");

    const auto label = factory.CreateLabel(*window, At("lblPlatform", "Platform: N/A", 220, 8, 200, 20));
    int labelClicks = 0;
    label->onClick = [&] { ++labelClicks; };
    // A click on the label reaches onClick. A static control only sees the mouse if it has been
    // made to report clicks.
    ClickAt(HandleOf(*label), 5, 5);
    EXPECT_EQ(labelClicks, 1);
    // Changing the font must not touch the caption.
    label->SetFont(ui::Font{"Arial", 12, true, false});
    EXPECT_EQ(label->Caption(), "Platform: N/A");

    const auto picture = factory.CreatePictureBox(*window, At("picInfoMalware", "", 220, 40, 32, 32));
    // Throws std::bad_cast if the factory made some other picture box type. The Win32 type exposes
    // what was last drawn.
    auto& box = dynamic_cast<platform::win32::Win32PictureBox&>(*picture);
    // The running module's own file gives an icon that always exists. A size of 20 draws nothing,
    // while 32 draws an icon at that size.
    picture->DrawFileIcon(platform::win32::ModuleFilePath(), 20);
    EXPECT_EQ(box.DrawnSize(), 0);
    picture->DrawFileIcon(platform::win32::ModuleFilePath(), 32);
    EXPECT_NE(box.DrawnIcon(), nullptr);
    EXPECT_EQ(box.DrawnSize(), 32);
    // Clear drops the drawn icon.
    picture->Clear();
    EXPECT_EQ(box.DrawnIcon(), nullptr);
}

// Reads a control's text as Windows holds it, bypassing the widget objects. Texts longer than 255
// characters come back cut. The zeroed buffer leaves a terminator even if nothing is written.
std::string NativeText(HWND control) {
    wchar_t text[256] = {};
    ::GetWindowTextW(control, text, 256);
    return platform::win32::NarrowZ(text, 256);
}

// Labels and progress bars take every change at once and show it with the next batch; each way a
// batch goes out is one row of the table. Whatever the way, the window ends with the last change.
TEST_F(Win32Widgets, BatchedChangesReachTheWindowsAtEveryWayOut) {
    using platform::win32::kShowIntervalMs;
    // Each row pairs a name for SCOPED_TRACE with an action that should flush the held changes one
    // particular way.
    const struct {
        const char* way;
        std::function<void()> letOut;
    } ways[] = {
        {"every batch now", [] { platform::win32::ShowPendingChanges(); }},
        {"a yield once the interval passed",
         [&] {
             ::Sleep(kShowIntervalMs + Win32MessageLoop::kYieldPumpIntervalMs);
             // The sleep passes both the show interval and the yield pump interval, so this single
             // Yield both pumps and finds the batch due.
             loop.Yield();
         }},
        {"a wait", [&] { loop.Wait(1); }},
        {"the idle message loop",
         [&] {
             ::PostQuitMessage(0);
             // The quit message is queued first so Run returns after handling the queue instead of
             // blocking the test.
             loop.Run();
         }},
        {"the timer, inside any other message loop", [] { test_support::PumpFor(3 * kShowIntervalMs); }},
        {"a redraw of the window", [&] { window->Redraw(); }},
    };
    // Both controls batch their native updates. The flush right after creation makes `before` a
    // shown value.
    const auto label = factory.CreateLabel(*window, At("lbFileFound", ": 0", 8, 8, 200, 20));
    const auto bar = factory.CreateProgressBar(*window, At("PB1", "", 8, 40, 200, 16));
    platform::win32::ShowPendingChanges();
    int run = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        // Run n uses maximum 100·n and values up to 500·n. For run 2, the control's range and
        // position must both end at 200, while the object answers 1000.
        ++run;
        // The shown text before the burst. The burst must not change it until the batch goes out.
        const std::string before = NativeText(HandleOf(*label));
        bar->SetMax(100 * run);
        for (int file = 1; file <= 500; ++file) {
            // 500 updates in a tight loop. Only the last one should matter to the window.
            label->SetCaption(": " + std::to_string(file * run));
            bar->SetValue(file * run);
        }
        EXPECT_EQ(label->Caption(), ": " + std::to_string(500 * run)) << "the object answers at once";
        EXPECT_EQ(bar->Value(), 500 * run);
        EXPECT_EQ(NativeText(HandleOf(*label)), before) << "the window waits for the batch";
        way.letOut();
        EXPECT_EQ(NativeText(HandleOf(*label)), ": " + std::to_string(500 * run));
        // PBM_GETRANGE with FALSE returns the upper limit, which must be the latest SetMax.
        EXPECT_EQ(::SendMessageW(HandleOf(*bar), PBM_GETRANGE, FALSE, 0), 100 * run);
        // The last value of 500·n is clamped to the maximum of 100·n when shown.
        EXPECT_EQ(::SendMessageW(HandleOf(*bar), PBM_GETPOS, 0, 0), 100 * run);
    }

    // A control that goes with its changes still held back leaves nothing behind.
    auto doomed = factory.CreateLabel(*window, At("lbObject", "N/A", 8, 70, 200, 20));
    // The label is destroyed with a caption still pending. The flush that follows must skip it
    // without touching the gone control.
    doomed->SetCaption("C:\\gone\\*.*");
    doomed.reset();
    platform::win32::ShowPendingChanges();
}

// Captions, check states and tab titles are read from the objects; what reaches a control from
// elsewhere (a user's click, another program's message) is kept there too.
TEST_F(Win32Widgets, StateReadFromTheObjectsFollowsTheControls) {
    const auto label = factory.CreateLabel(*window, At("lbStatus", " [Ready]", 8, 8, 200, 20));
    ::SendMessageW(HandleOf(*label), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Scanning File !"));
    EXPECT_EQ(label->Caption(), "Scanning File !");
    // An 8-character string with a NUL at index 3. The control stores only up to the NUL.
    label->SetCaption(std::string("cut\0here", 8));
    EXPECT_EQ(label->Caption(), "cut") << "as the window keeps it";

    const auto box = factory.CreateCheckBox(*window, At("ck1", "Quick Scan", 8, 40, 200, 20), 0);
    int clicks = 0;
    box->onClick = [&] { ++clicks; };
    ::SendMessageW(HandleOf(*box), BM_SETCHECK, BST_INDETERMINATE, 0);
    EXPECT_EQ(box->Value(), 2);
    EXPECT_EQ(clicks, 0) << "a change by message is nobody's click";
    ::SendMessageW(HandleOf(*box), BM_CLICK, 0, 0);
    EXPECT_EQ(box->Value(), 1);
    EXPECT_EQ(::SendMessageW(HandleOf(*box), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(box->Caption(), "Quick Scan");

    const auto button = factory.CreateButton(*window, At("cmdStartScan", "Start Scan", 8, 70, 120, 30));
    // Unlike labels, button captions are not batched: the native text changes immediately.
    button->SetCaption("Abort Scan");
    EXPECT_EQ(NativeText(HandleOf(*button)), "Abort Scan") << "a button shows the caption its press acts on at once";
    EXPECT_EQ(button->Caption(), "Abort Scan");
    // Window captions also reach the native window at once.
    window->SetCaption("Velnor widget test 2");
    EXPECT_EQ(NativeText(hwnd), "Velnor widget test 2");
    EXPECT_EQ(window->Caption(), "Velnor widget test 2");

    const auto tabs = factory.CreateTabStrip(*window, At("TabMain", "", 8, 110, 400, 200));
    tabs->AddTab("Malware");
    // Tab numbers here start at 1, so tab 1 is native item 0, which TCM_GETITEMW reads below.
    tabs->GantiJudul(1, "Malware-3");
    wchar_t title[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = title;
    item.cchTextMax = 64;
    ::SendMessageW(HandleOf(*tabs), TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(title, L"Malware-3");
    EXPECT_EQ(tabs->TabTitle(1), "Malware-3");
}

TEST_F(Win32Widgets, EveryPictureIsInTheResources) {
    std::vector<Picture> all;
    // Walks two ranges of the Picture enum by integer value. This relies on each range's
    // enumerators being consecutive.
    for (int p = static_cast<int>(Picture::pic1); p <= static_cast<int>(Picture::picFileHid); ++p) all.push_back(Picture(p));
    for (int p = static_cast<int>(Picture::TreeFolder); p <= static_cast<int>(Picture::TreeDocuments); ++p) all.push_back(Picture(p));
    // Every picture must load. A failure prints the enum's integer value.
    for (const Picture picture : all) EXPECT_TRUE(platform::win32::LoadPicture(picture)) << static_cast<int>(picture);
}

// Appends b to a copy of a, so the pattern table below can join step sequences with +.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Win32Widgets, ListViewRowsReadBackThroughTheControl) {
    const auto lv = factory.CreateListView(*window, At("lvMalware", "", 8, 8, 600, 300));
    // Three columns with different alignments and widths. Column 2's right alignment and width of
    // 86 are checked natively below.
    lv->AddColumn("Malware Name", ui::Align::Center, 146);
    lv->AddColumn("Object Path", ui::Align::Left, 333);
    lv->AddColumn("Size [B]", ui::Align::Right, 86);
    // Among its effects, this turns on check boxes: unchecked rows get state image 1 and checked
    // rows state image 2.
    lv->SetExtendedStyle(true, true, true);
    // Four pictures become the small image list. Row icon numbers index into it, so 3 is
    // picCaution.
    lv->SetImages({Picture::pic1, Picture::pic2, Picture::pic3, Picture::picCaution});
    const HWND list = HandleOf(*lv);

    const struct {
        const char* name;
        const char* path;
        const char* size;
        int icon;
    } rows[] = {{"Virus file", "C:\\a.exe", "1,024", 0}, {"Suspected", "C:\\ü\\b.scr", "", 1}, {"Infected file", "D:\\c.exe", "77", 2}};
    for (const auto& r : rows) {
        // AddRow returns the new row's index, and sub-item texts are set on that index.
        const int row = lv->AddRow(r.name, r.icon);
        lv->SetText(row, 1, r.path);
        lv->SetText(row, 2, r.size);
    }
    // Row 1 checked, row 2 selected, row 0 marked cut, and row 2's icon changed from 2 to 3.
    lv->SetChecked(1, true);
    lv->SetSelected(2, true);
    lv->SetCut(0, true);
    lv->SetIcon(2, 3);

    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(test_support::ListItemText(list, 1, 0), "Suspected");
    EXPECT_EQ(test_support::ListItemText(list, 1, 1), "C:\\ü\\b.scr");
    EXPECT_EQ(test_support::ListItemText(list, 0, 2), "1,024");
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = 2;
    ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.iImage, 3);
    // State image 2 is the checked box and 1 the unchecked box.
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMSTATE, 2, LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_CUT), LVIS_CUT);
    EXPECT_EQ(::SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & 0x25, 0x25);
    const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    EXPECT_EQ(::ImageList_GetImageCount(images), 4);

    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH;
    ::SendMessageW(list, LVM_GETCOLUMNW, 2, reinterpret_cast<LPARAM>(&column));
    // Only the justification bits are compared, since the format also holds other flags.
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_RIGHT);
    EXPECT_EQ(column.cx, 86);
    EXPECT_EQ(lv->ColumnTitle(1), "Object Path");

    // Removing row 0 shifts the rest up, so the checked row 1 becomes row 0.
    lv->RemoveRow(0);
    EXPECT_EQ(lv->RowCount(), 2);
    EXPECT_TRUE(lv->Checked(0));
    lv->Clear();
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

// Rows added between two batches reach the control together; the rows, their texts and icons,
// and where the list ends up scrolled are what rows added and scrolled one by one give.
TEST_F(Win32Widgets, HeldRowsEndLikeRowsAddedOneByOne) {
    // A step: add a row (scroll 0) or scroll by that many pixels.
    const struct {
        // Names the scroll pattern for SCOPED_TRACE.
        const char* pattern;
        // A step of 0 adds a row; any other step scrolls by that many pixels, up when negative.
        std::vector<int> steps;
    } patterns[] = {
        {"a finding list: a row, then a scroll once the list is full", [] {
             std::vector<int> steps;
             for (int row = 1; row <= 60; ++row) {
                 steps.push_back(0);
                 if (row > 18) steps.push_back(25);
             }
             return steps;
         }()},
        {"scrolls of less than half a row", std::vector<int>(40, 0) + std::vector<int>{5, 0, 5, 0, 5}},
        {"a scroll every fifth row", [] {
             std::vector<int> steps;
             for (int row = 1; row <= 80; ++row) {
                 steps.push_back(0);
                 if (row % 5 == 0) steps.push_back(25);
             }
             return steps;
         }()},
        {"far down, then back up", std::vector<int>(50, 0) + std::vector<int>{400, 0, -150, 0, 0, -9, 0}},
        {"scrolled before rows fill the list", std::vector<int>{0, 30, 0, 30} + std::vector<int>(40, 0)},
    };
    for (const auto& [pattern, steps] : patterns) {
        SCOPED_TRACE(pattern);
        // Two identical list views. `batched` keeps its changes held until the end, while
        // `oneByOne` is flushed after every step.
        const auto batched = factory.CreateListView(*window, At("lvMalware", "", 8, 8, 600, 300));
        const auto oneByOne = factory.CreateListView(*window, At("lvMalware", "", 8, 8, 600, 300));
        for (ui::ListView* list : {batched.get(), oneByOne.get()}) {
            list->AddColumn("Malware Name", ui::Align::Left, 150);
            list->AddColumn("Object Path", ui::Align::Left, 300);
            list->SetExtendedStyle(true, true, true);
        }
        int rows = 0;
        // Both lists get each step in the same order, so any difference comes only from when the
        // changes are flushed.
        for (const int step : steps) {
            for (ui::ListView* list : {batched.get(), oneByOne.get()}) {
                if (step == 0) {
                    // Icons cycle 0, 1, 2 by row index, and the path text embeds the index AddRow
                    // returned.
                    const int row = list->AddRow("Velnor.TestSample", rows % 3);
                    list->SetText(row, 1, "C:\\stick\\file" + std::to_string(row) + ".exe");
                } else {
                    list->ScrollBy(step);
                }
                if (list == oneByOne.get()) platform::win32::ShowPendingChanges();
            }
            // `rows` counts added rows once per step, not once per list.
            if (step == 0) ++rows;
        }
        // RowCount and Text answer from the held rows, before any flush.
        EXPECT_EQ(batched->RowCount(), rows) << "counted before the control has them";
        EXPECT_EQ(batched->Text(rows - 1, 1), "C:\\stick\\file" + std::to_string(rows - 1) + ".exe");
        // One flush delivers every held row and scroll to `batched`.
        platform::win32::ShowPendingChanges();
        const HWND held = HandleOf(*batched), direct = HandleOf(*oneByOne);
        // A fatal check here stops the pattern, since the comparisons below index rows that must
        // exist.
        ASSERT_EQ(::SendMessageW(held, LVM_GETITEMCOUNT, 0, 0), rows);
        // The top visible row and the scrolled pixel offset must match the list that got its
        // scrolls one by one.
        EXPECT_EQ(::SendMessageW(held, LVM_GETTOPINDEX, 0, 0), ::SendMessageW(direct, LVM_GETTOPINDEX, 0, 0));
        EXPECT_EQ(batched->ScrolledPixels(), oneByOne->ScrolledPixels());
        // Samples every seventh row, starting with row 0.
        for (int row = 0; row < rows; row += 7) {
            EXPECT_EQ(test_support::ListItemText(held, row, 1), test_support::ListItemText(direct, row, 1)) << row;
            EXPECT_EQ(batched->Icon(row), row % 3) << row;
        }
    }
}

TEST_F(Win32Widgets, ListViewSortsLikeTheHeadlessList) {
    const auto lv = factory.CreateListView(*window, At("lvInfo", "", 8, 8, 600, 300));
    // A headless list whose sort is taken as the reference.
    headless::HeadlessListView model("model");
    // Case variants, a non-ASCII name and an empty name test the sort order in its edge cases.
    const std::vector<std::string> names = {"beta", "Alpha", "gamma", "alpha", "Beta", "ärger", "", "ALPHA"};
    // The casts give both pointers one type, so the same setup code fills both lists.
    for (ui::ListView* list : {static_cast<ui::ListView*>(lv.get()), static_cast<ui::ListView*>(&model)}) {
        list->AddColumn("File Name", ui::Align::Left, 100);
        list->AddColumn("Object Path", ui::Align::Left, 100);
        list->SetExtendedStyle(true, true, true);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int row = list->AddRow(names[i], 0);
            // Column 1 holds "row" plus the original index, which identifies each row after
            // sorting. Every third row is checked.
            list->SetText(row, 1, "row" + std::to_string(i));
            list->SetChecked(row, i % 3 == 0);
        }
    }
    for (const bool ascending : {true, false}) {
        lv->SortByColumn(0, ascending);
        model.SortByColumn(0, ascending);
        for (int row = 0; row < model.RowCount(); ++row) {
            // The same original row must land in each position in both lists, and its check state
            // must move with it.
            EXPECT_EQ(test_support::ListItemText(HandleOf(*lv), row, 1), model.Text(row, 1)) << row << (ascending ? " up" : " down");
            EXPECT_EQ(lv->Checked(row), model.Checked(row)) << row;
        }
    }
}

TEST_F(Win32Widgets, ListViewReportsClicksAndShowsTheSortArrow) {
    const auto lv = factory.CreateListView(*window, At("lvMalware", "", 8, 8, 600, 300));
    lv->AddColumn("Malware Name", ui::Align::Left, 150);
    lv->AddColumn("Object Path", ui::Align::Left, 300);
    lv->SetExtendedStyle(true, true, true);
    // Three rows, flushed so the control really has them before its rectangles are measured.
    for (int i = 0; i < 3; ++i) lv->AddRow("row" + std::to_string(i), 0);
    platform::win32::ShowPendingChanges();
    std::vector<std::pair<int, ui::MouseButton>> clicks;
    std::vector<int> columns;
    lv->onItemClick = [&](int row, ui::MouseButton button) { clicks.emplace_back(row, button); };
    lv->onColumnClick = [&](int column) { columns.push_back(column); };
    const HWND list = HandleOf(*lv);

    // LVM_GETITEMRECT reads the wanted part from rect.left. LVIR_LABEL asks for the label part of
    // row 1.
    RECT row{};
    row.left = LVIR_LABEL;
    ::SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    // Clicks 40 pixels into row 1's label, at half its height: first with the right button, then
    // with the left.
    ClickAt(list, row.left + 40, (row.top + row.bottom) / 2, WM_RBUTTONDOWN, WM_RBUTTONUP);
    ClickAt(list, row.left + 40, (row.top + row.bottom) / 2);
    ASSERT_EQ(clicks.size(), 2u);
    // Each click reports the row and which button was used, in the order they happened.
    EXPECT_EQ(clicks[0], std::make_pair(1, ui::MouseButton::Right));
    EXPECT_EQ(clicks[1], std::make_pair(1, ui::MouseButton::Left));

    // The header is a separate child window, so clicks on it are aimed at its own handle.
    const auto header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT second{};
    ::SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
    // A click in the middle of the second header item reports column 1.
    ClickAt(header, (second.left + second.right) / 2, (second.top + second.bottom) / 2);
    EXPECT_EQ(columns, std::vector<int>{1});

    // `false` gives a descending arrow on column 1.
    lv->SetSortArrow(1, false);
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.fmt & (HDF_SORTUP | HDF_SORTDOWN), HDF_SORTDOWN);
    lv->ScrollBy(25);
    EXPECT_EQ(lv->ScrolledPixels(), 25);
}

TEST_F(Win32Widgets, TreeViewCheckClicksReachTheOwnerAfterTheStateChanged) {
    const auto tree = factory.CreateTreeView(*window, At("DirTree", "", 8, 8, 300, 300));
    // Image indexes in AddNode refer to this list, so 5 is TreeComputer, 6 TreeSystemAreas and 8
    // TreeRegistry.
    tree->SetImages({Picture::TreeFolder, Picture::TreeFolderOpen, Picture::TreeFixedDisk, Picture::TreeCdDrive,
                     Picture::TreeRemovable, Picture::TreeComputer, Picture::TreeSystemAreas, Picture::TreeProcesses,
                     Picture::TreeRegistry, Picture::TreeStartup, Picture::TreeDocuments});
    tree->SetMetrics(19, 22);
    // Parent 0 means the root. The key comes next, then the text, then two image indexes.
    const ui::NodeId computer = tree->AddNode(0, "::komputer", "My Computer", 5, 5);
    const ui::NodeId system = tree->AddNode(0, "::sistem", "System Areas", 6, 6);
    const ui::NodeId registry = tree->AddNode(system, "::sreg", "Registry", 8, 8);
    tree->SetChecked(system, true);
    // A ghosted node shows natively as TVIS_CUT.
    tree->SetGhosted(registry, true);
    const HWND control = HandleOf(*tree);
    ::UpdateWindow(control);
    test_support::PumpFor(50);
    // Painting keeps the states the program set.
    EXPECT_TRUE(tree->Checked(system));
    // Node ids are used directly as the tree's item handles, as these casts show.
    EXPECT_EQ(::SendMessageW(control, TVM_GETITEMSTATE, static_cast<WPARAM>(registry), TVIS_CUT), TVIS_CUT);
    EXPECT_EQ(tree->Key(registry), "::sreg");
    EXPECT_EQ(tree->Parent(registry), system);
    EXPECT_EQ(tree->FirstChild(0), computer);
    EXPECT_EQ(tree->NextSibling(computer), system);

    std::vector<std::pair<ui::NodeId, bool>> checks;
    // The callback reads Checked(node) while it runs. Getting true proves the new state was
    // already in place.
    tree->onNodeCheck = [&](ui::NodeId node) { checks.emplace_back(node, tree->Checked(node)); };
    int y = 0;
    // Finds where the node's check box is drawn, returning its x and filling y. A negative x means
    // it was not found.
    const int x = test_support::StateIconX(control, reinterpret_cast<HTREEITEM>(computer), y);
    ASSERT_GE(x, 0);
    ClickAt(control, x, y);
    // The click turned state image 1 (unchecked) into 2 (checked).
    EXPECT_EQ(::SendMessageW(control, TVM_GETITEMSTATE, static_cast<WPARAM>(computer), TVIS_STATEIMAGEMASK),
              INDEXTOSTATEIMAGEMASK(2));
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0], std::make_pair(computer, true));

    tree->SetChecked(computer, false);  // by code: nobody is told
    EXPECT_EQ(checks.size(), 1u);
}

TEST_F(Win32Widgets, TreeViewReportsOnlyTheUsersExpanding) {
    const auto tree = factory.CreateTreeView(*window, At("DirTree", "", 8, 8, 300, 300));
    const ui::NodeId drive = tree->AddNode(0, "C:\\", "Local Disk (C:)", 2, 2);
    // Windows has a child, which the keyboard expansion below needs in order to do anything.
    const ui::NodeId windows = tree->AddNode(drive, "C:\\Windows", "Windows", 0, 1);
    tree->AddNode(windows, "C:\\Windows\\system32", "system32", 0, 1);
    std::vector<ui::NodeId> expanded;
    tree->onExpand = [&](ui::NodeId node) { expanded.push_back(node); };

    // Expanding by code must not run onExpand.
    tree->Expand(drive);
    EXPECT_TRUE(tree->Expanded(drive));
    EXPECT_TRUE(expanded.empty());

    const HWND control = HandleOf(*tree);
    ::SendMessageW(control, TVM_SELECTITEM, TVGN_CARET, static_cast<LPARAM>(windows));
    ::SetFocus(control);
    ::SendMessageW(control, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_TRUE(tree->Expanded(windows));
    EXPECT_EQ(expanded, std::vector<ui::NodeId>{windows});
}

TEST_F(Win32Widgets, TabStripShowsOnlyTheActivePage) {
    const auto tabs = factory.CreateTabStrip(*window, At("TabMain", "", 8, 8, 500, 300));
    for (const char* title : {"Path Scan", "Scanning", "Malware"}) tabs->AddTab(title);
    // A button placed on page 3 is shown only while that page is active.
    const auto onPage3 = factory.CreateButton(tabs->Page(3), At("cmdOnPage3", "x", 4, 4, 60, 24));
    std::vector<int> changes;
    tabs->onTabChange = [&](int tab) { changes.push_back(tab); };
    const HWND control = HandleOf(*tabs);
    // Pages are numbered like tabs, from 1.
    const auto pageVisible = [&](int tab) { return ::IsWindowVisible(HandleOf(tabs->Page(tab))) != 0; };

    EXPECT_EQ(tabs->AktifTab(), 1);
    EXPECT_TRUE(pageVisible(1));
    // Tab 2 is native selection 1. Switching by code hides the other pages and does not run
    // onTabChange.
    tabs->AktifTab(2);
    EXPECT_EQ(::SendMessageW(control, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(!pageVisible(1) && pageVisible(2) && !pageVisible(3));
    EXPECT_TRUE(changes.empty());

    RECT third{};
    ::SendMessageW(control, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&third));
    ClickAt(control, (third.left + third.right) / 2, (third.top + third.bottom) / 2);
    EXPECT_EQ(changes, std::vector<int>{3});
    EXPECT_EQ(tabs->AktifTab(), 3);
    EXPECT_TRUE(!pageVisible(2) && pageVisible(3));
    EXPECT_TRUE(::IsWindowVisible(HandleOf(*onPage3)));

    tabs->GantiJudul(3, "Malware : 12");
    EXPECT_EQ(tabs->TabTitle(3), "Malware : 12");
}

TEST_F(Win32Widgets, TimerNeverTicksInsideItsOwnTick) {
    // A 10 ms interval, so several ticks fall due while the first tick is waiting.
    const auto timer = factory.CreateTimer(*window, "tmAwal", 10);
    int ticks = 0, depth = 0, deepest = 0;
    timer->onTick = [&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        // Pumps for 80 ms inside the first tick. A tick dispatched during that wait would push
        // depth to 2.
        if (ticks == 1) loop.Wait(80);  // keeps pumping for several intervals
        --depth;
        // The third tick stops the timer, which ends the wait below.
        if (ticks == 3) timer->SetEnabled(false);
    };
    timer->SetEnabled(true);
    EXPECT_TRUE(test_support::PumpUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(Win32Widgets, MenuBarItemsRunTheirHandlers) {
    // The menu bar belongs to the window. Its first submenu is native position 0, and the item is
    // position 0 within it.
    ui::Menu& bar = factory.MenuBar(*window);
    ui::Menu& feature = bar.AddSubmenu("mnFeature", "Velnor Feature");
    ui::MenuItem& guardian = feature.AddItem("mnGuardian", "Create Guardian");
    int clicks = 0;
    guardian.onClick = [&] { ++clicks; };

    const HMENU menu = ::GetMenu(hwnd);
    ASSERT_NE(menu, nullptr);
    const HMENU sub = ::GetSubMenu(menu, 0);
    wchar_t caption[64] = {};
    ::GetMenuStringW(sub, 0, caption, 64, MF_BYPOSITION);
    EXPECT_STREQ(caption, L"Create Guardian");
    RECT client;
    ::GetClientRect(hwnd, &client);
    // The client height stays at 426 even after the menu bar was added.
    EXPECT_EQ(client.bottom, 426) << "the menu bar does not eat the client area";

    // WM_COMMAND with this item's id is exactly what choosing it from the menu sends.
    const UINT id = ::GetMenuItemID(sub, 0);
    ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(clicks, 1);
    // A disabled item's command is ignored, so the count stays at 1.
    guardian.SetEnabled(false);
    ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(clicks, 1);
    guardian.SetChecked(true);
    EXPECT_TRUE(guardian.Checked());
}

TEST_F(Win32Widgets, PopupMenuRunsTheChosenItemAndShowsItsDefault) {
    const auto menu = factory.CreatePopupMenu(*window, "mnSystray");
    ui::MenuItem& scanner = menu->AddItem("mnCScan", "Hide Scanner");
    // The separator takes native position 1, leaving "&Exit" at position 2.
    menu->AddSeparator();
    ui::MenuItem& exit = menu->AddItem("mnExit", "&Exit");
    std::vector<std::string> ran;
    scanner.onClick = [&] { ran.push_back("mnCScan"); };
    exit.onClick = [&] { ran.push_back("mnExit"); };

    // The keys wait in the queue and the menu's own loop reads them: up to the last item, choose.
    for (const WPARAM key : {VK_UP, VK_RETURN}) ::PostMessageW(hwnd, WM_KEYDOWN, key, 0);
    // The argument names the default item, which must end up at position 0 with the matching id.
    menu->Popup("mnCScan");
    EXPECT_EQ(ran, std::vector<std::string>{"mnExit"});
    const auto handle = dynamic_cast<platform::win32::Win32Menu&>(*menu).Handle();
    EXPECT_EQ(::GetMenuDefaultItem(handle, FALSE, 0), static_cast<UINT>(::GetMenuItemID(handle, 0)));
}

// Answers the message boxes of the binding's exception barrier from inside their own loop (a
// timer of this thread ticks there) and keeps their texts.
class BarrierBoxes {
public:
    // A thread timer with no window. Its callback runs from whatever loop dispatches it, including
    // a message box's modal loop.
    BarrierBoxes() { timer_ = ::SetTimer(nullptr, 0, 20, &BarrierBoxes::Tick); }
    // Stops the timer so no tick comes after the object is gone.
    ~BarrierBoxes() { ::KillTimer(nullptr, timer_); }
    // One list shared by all instances, kept across ticks. Callers clear it before each case.
    static std::vector<std::string>& Texts() {
        static std::vector<std::string> texts;
        return texts;
    }

private:
    // Each tick that finds a visible box with this caption records its text and closes it with OK.
    // Without a box, the tick does nothing.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        const HWND box = test_support::FindOwnWindow("Velnor DireDuvuz");
        if (box == nullptr || !::IsWindowVisible(box)) return;
        Texts().push_back(platform::win32::WindowText(::GetDlgItem(box, 0xFFFF)));  // the box's text control
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    // The id SetTimer returned. KillTimer needs it.
    UINT_PTR timer_ = 0;
};

TEST_F(Win32Widgets, AnExceptionEscapingAHandlerIsShownAndTheProgramGoesOn) {
    const auto button = factory.CreateButton(*window, At("cmdStartScan", "Scan", 8, 8, 100, 30));
    const auto lv = factory.CreateListView(*window, At("lvMalware", "", 8, 50, 400, 200));
    lv->AddColumn("Malware Name", ui::Align::Left, 150);
    const auto timer = factory.CreateTimer(*window, "tmAwal", 10);
    platform::win32::ShowPendingChanges();
    const HWND header = reinterpret_cast<HWND>(::SendMessageW(HandleOf(*lv), LVM_GETHEADER, 0, 0));
    RECT first{};
    ::SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));

    int ran = 0;
    // Counts every attempt before throwing, so a handler that never ran shows up as a missing
    // count.
    const auto fail = [&ran](const char* what) {
        ++ran;
        throw std::runtime_error(what);
    };
    button->onClick = [&] { fail("button failed"); };
    lv->onColumnClick = [&](int) { fail("header failed"); };
    // Disables itself before throwing, so the timer stops after one failure and the case below can
    // wait for that.
    timer->onTick = [&] {
        timer->SetEnabled(false);
        fail("tick failed");
    };
    window->onTrayEvent = [&](int) { fail("tray failed"); };
    // The handler throws before it could answer, so whether the window closes is left to the
    // barrier.
    window->onQueryClose = [&]() -> bool { fail("close failed"); return true; };

    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"button failed", [&] { ::SendMessageW(HandleOf(*button), BM_CLICK, 0, 0); }},
        {"header failed", [&] { ClickAt(header, (first.left + first.right) / 2, (first.top + first.bottom) / 2); }},
        {"tick failed", [&] {
             timer->SetEnabled(true);
             // Waits until the failing tick has disabled the timer.
             test_support::PumpUntil([&] { return !timer->Enabled(); });
         }},
        {"tray failed", [&] { ::SendMessageW(hwnd, platform::win32::kTrayCallbackMessage, 0, WM_RBUTTONUP); }},
        {"close failed", [&] { ::SendMessageW(hwnd, WM_CLOSE, 0, 0); }},
    };
    // Answers the boxes for every case below. It lives until the test ends.
    BarrierBoxes boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BarrierBoxes::Texts().clear();
        const int before = ran;
        c.act();
        // Gives the barrier's box time to appear and be answered by the timer.
        test_support::PumpFor(30);
        EXPECT_EQ(ran, before + 1);
        // Exactly one box per failure. A wrong count stops the test at that case.
        ASSERT_EQ(BarrierBoxes::Texts().size(), 1u);
        // The box's text must contain the exception's message.
        EXPECT_NE(BarrierBoxes::Texts()[0].find(c.what), std::string::npos) << BarrierBoxes::Texts()[0];
    }
    EXPECT_TRUE(::IsWindow(hwnd)) << "a close handler that throws keeps the window";
    EXPECT_FALSE(window->Closed());

    // The same handlers run again, and a handler that does not throw runs as ever.
    BarrierBoxes::Texts().clear();
    ::SendMessageW(HandleOf(*button), BM_CLICK, 0, 0);
    // The same throwing handler, run again, is shown again.
    EXPECT_EQ(BarrierBoxes::Texts().size(), 1u);
    int clicks = 0;
    button->onClick = [&] { ++clicks; };
    ::SendMessageW(HandleOf(*button), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
    // Removes the throwing close handler, so nothing throws when the window is destroyed with the
    // fixture.
    window->onQueryClose = nullptr;
}

TEST_F(Win32Widgets, ASecondHeaderClickReversesTheSort) {
    // The sort order lives in the list's header handler between the clicks.
    const auto lv = factory.CreateListView(*window, At("lvMalware", "", 8, 8, 600, 300));
    lv->AddColumn("Malware Name", ui::Align::Left, 150);
    lv->AddColumn("Object Path", ui::Align::Left, 300);
    for (const char* name : {"beta", "alpha", "gamma"}) lv->AddRow(name, 0);
    // Hands header clicks to the shared sorting handler. The rows are flushed afterwards so the
    // clicks work on real items.
    EnableHeaderSort(*lv);
    platform::win32::ShowPendingChanges();
    const HWND list = HandleOf(*lv);
    const HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT first{};
    ::SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    // Reads column 0 straight from the control, as the user sees it.
    const auto names = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < 3; ++row) shown.push_back(test_support::ListItemText(list, row, 0));
        return shown;
    };
    const auto arrow = [&] {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        ::SendMessageW(header, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    };
    const std::vector<std::string> up = {"alpha", "beta", "gamma"};
    const std::vector<std::string> down = {"gamma", "beta", "alpha"};
    // The first click sorts ascending, the second reverses it, and a third goes back to ascending.
    // The arrow always shows the current direction.
    for (const auto& [order, fmt] : {std::pair{up, HDF_SORTUP}, std::pair{down, HDF_SORTDOWN}, std::pair{up, HDF_SORTUP}}) {
        ClickAt(header, (first.left + first.right) / 2, (first.top + first.bottom) / 2);
        EXPECT_EQ(names(), order);
        EXPECT_EQ(arrow(), fmt);
    }
}

TEST_F(Win32Widgets, PathLabelKeepsOneLineWithTheMiddleElided) {
    // Only the path label gets the path-ellipsis style. The plain label is created alongside it
    // for comparison.
    const auto path = factory.CreatePathLabel(*window, At("lbObject", "N/A", 8, 8, 200, 18));
    const auto plain = factory.CreateLabel(*window, At("lbStatus", "N/A", 8, 40, 200, 18));
    const LONG_PTR style = ::GetWindowLongPtrW(HandleOf(*path), GWL_STYLE);
    EXPECT_EQ(style & SS_PATHELLIPSIS, SS_PATHELLIPSIS);
    // SS_TYPEMASK isolates the static control's type, which must be the single-line, non-wrapping
    // one.
    EXPECT_EQ(style & SS_TYPEMASK, SS_LEFTNOWORDWRAP) << "never wrapped";
    EXPECT_EQ(::GetWindowLongPtrW(HandleOf(*plain), GWL_STYLE) & (SS_PATHELLIPSIS | SS_ENDELLIPSIS | SS_WORDELLIPSIS), 0);
    const std::string longPath = "C:\\Documents and Settings\\user\\Local Settings\\Temporary Internet Files\\"
                                 "Content.IE5\\ABCDEFGH\\a-rather-long-file-name.exe";
    path->SetCaption(longPath);
    platform::win32::ShowPendingChanges();
    // Elision only affects drawing: both the object and the native text hold the full path.
    EXPECT_EQ(path->Caption(), longPath) << "the label keeps the whole path; only its picture is elided";
    EXPECT_EQ(platform::win32::WindowText(HandleOf(*path)), longPath);
}

TEST_F(Win32Widgets, YieldPumpsOnlyEveryFewMilliseconds) {
    int delivered = 0;
    window->onTrayEvent = [&](int) { ++delivered; };
    // A first Yield before counting, so the count below starts from a settled state.
    loop.Yield();
    const std::uint64_t before = loop.Pumps();
    for (int i = 0; i < 200000; ++i) loop.Yield();
    // 200000 calls must pump fewer than 20000 times, that is at most one call in ten.
    EXPECT_LT(loop.Pumps() - before, 20000u);

    ::PostMessageW(hwnd, platform::win32::kTrayCallbackMessage, platform::win32::kTrayIconId, WM_LBUTTONUP);
    ::Sleep(2 * Win32MessageLoop::kYieldPumpIntervalMs);
    loop.Yield();
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace velnor
