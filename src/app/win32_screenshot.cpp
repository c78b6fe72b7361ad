/*
 * Drives the dialog through an unattended run that photographs it and checks its layout.
 * Win32_RunScreenshots clicks a button on each page, saves pictures, fills the fields with their
 * longest values, checks fields and group frames, and saves the pages again. Message boxes met on
 * the way are answered by a timer, since each one blocks the run until it closes. Output and the
 * failure count collect in one Win32ScreenshotRun, which decides the exit code, while a separate
 * thread ends a run that hangs.
 */
#include "app/win32_screenshot.h"

#include <wincodec.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/win32_field_fit.h"
#include "app/win32_page_view.h"
#include "pages/page_ids.h"
#include "pages/page_templates.h"
#include "pages/shell_text.h"

namespace vorn::app {

namespace {

// Lets the window paint what changed before it is photographed.
void Settle(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const ULONGLONG until = GetTickCount64() + 300;
    MSG message;
    // Keeps handling messages for about 300 ms, so that posted work and timers are done as well as
    // the painting.
    while (GetTickCount64() < until) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
}

std::string Narrow(const std::wstring& text) {
    std::u16string u(text.begin(), text.end());
    return Utf16ToUtf8(u);
}

// Expects four bytes per pixel with no gap between rows, and COM initialised on the calling
// thread. The first step that fails skips the rest of the chain, so later pointers stay null and
// only what was created is released.
bool WritePng(const std::vector<std::uint8_t>& bgra, int width, int height, const std::wstring& path) {
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&factory))) &&
              SUCCEEDED(factory->CreateStream(&stream)) &&
              SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)));
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // SetPixelFormat may replace the format by the nearest one the encoder supports; the pixels
    // are written only if it stayed BGRA. The stride is width * 4, so 1600 bytes for 400 pixels.
    // The frame has to be committed before the encoder.
    ok = ok && SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
         SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width * 4),
                                      static_cast<UINT>(bgra.size()), const_cast<BYTE*>(bgra.data()))) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    if (frame != nullptr) frame->Release();
    if (encoder != nullptr) encoder->Release();
    if (stream != nullptr) stream->Release();
    if (factory != nullptr) factory->Release();
    return ok;
}

// The page of a control ID, and its template.
HWND PageOf(Win32Window& window, int id, const DialogTemplate** tmpl) {
    // An ID that the basic template does not have is taken to be on the extended page.
    if (FindControl(BasicPageTemplate(), id) != nullptr) {
        *tmpl = &BasicPageTemplate();
        return window.basicPage;
    }
    *tmpl = &ExtendedPageTemplate();
    return window.extendedPage;
}

// Every longest value fits its field's text rectangle in the field's font:
// the widest one is left in the field for the pictures.
void CheckLongestValues(Win32Window& window, Win32ScreenshotRun& run) {
    // Checks the finished controls, where Win32_HorizontalScale only calculated from template
    // units. A failure is counted and the loop goes on, so one run reports all fields that are too
    // narrow.
    for (const Win32LongestValue& value : Win32_LongestValues()) {
        const DialogTemplate* tmpl = nullptr;
        const HWND page = PageOf(window, value.id, &tmpl);
        const HWND field = GetDlgItem(page, value.id);
        RECT text{};
        SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
        HDC dc = GetDC(field);
        // A fresh device context has the system's default font, so the field's own font must be
        // selected for the widths to be right.
        const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(field, WM_GETFONT, 0, 0)));
        LONG widest = 0;
        std::wstring widestText;
        for (const std::wstring& candidate : value.texts) {
            SIZE size{};
            GetTextExtentPoint32W(dc, candidate.c_str(), static_cast<int>(candidate.size()), &size);
            // On equal widths the first candidate stays.
            if (size.cx > widest) {
                widest = size.cx;
                widestText = candidate;
            }
        }
        SelectObject(dc, previous);
        ReleaseDC(field, dc);
        // Setting text from the program is not bound by the field's typing limit.
        SetWindowTextW(field, widestText.c_str());
        const LONG room = text.right - text.left;
        // An exact fit passes: 72 pixels of text in a room of 72 are fine, 73 are a failure.
        if (widest > room) {
            std::fprintf(run.out, "check failed: field %d: \"%s\" needs %ld pixels, the field shows %ld\n", value.id,
                         Narrow(widestText).c_str(), widest, room);
            ++run.failures;
        }
    }
}

// Shared edges count as inside.
bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Every control whose template rectangle lies in a group box's lies inside
// that box's frame as the system placed them, below the box's caption.
void CheckGroupFrames(HWND page, const DialogTemplate& tmpl, Win32ScreenshotRun& run) {
    // The system creates the controls in template order and the sibling walk returns them in that
    // order, so children[i] belongs to tmpl.controls[i].
    std::vector<HWND> children;
    for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    // With different counts the pairing by index would compare the wrong controls, so the page is
    // given up after one failure.
    if (children.size() != tmpl.controls.size()) {
        std::fprintf(run.out, "check failed: page %d has %zu controls, its template %zu\n", tmpl.templateId,
                     children.size(), tmpl.controls.size());
        ++run.failures;
        return;
    }
    for (std::size_t g = 0; g < tmpl.controls.size(); ++g) {
        const ControlTemplate& group = tmpl.controls[g];
        if (group.kind != ControlKind::kGroupBox) continue;
        RECT frame;
        GetWindowRect(children[g], &frame);
        // The caption sits on the frame's top line: controls start below it.
        TEXTMETRICW metrics{};
        HDC dc = GetDC(children[g]);
        const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(children[g], WM_GETFONT, 0, 0)));
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, previous);
        ReleaseDC(children[g], dc);
        // The frame line runs through the middle of the caption, so the usable area starts half a
        // text height down: 8 pixels for a height of 16.
        frame.top += metrics.tmHeight / 2;
        for (std::size_t c = 0; c < tmpl.controls.size(); ++c) {
            const DialogRect& r = tmpl.controls[c].rect;
            const DialogRect& b = group.rect;
            // Membership is decided in template units, before any scaling. A control from x 12
            // with width 40 lies in a box from x 7 with width 100, as 12 >= 7 and 52 <= 107. The
            // box itself is left out, since it would always contain itself.
            const bool inGroup = c != g && r.x >= b.x && r.y >= b.y && r.x + r.width <= b.x + b.width &&
                                 r.y + r.height <= b.y + b.height;
            if (!inGroup) continue;
            RECT placed;
            GetWindowRect(children[c], &placed);
            // Both rectangles are in screen coordinates, so they compare directly.
            if (!Inside(placed, frame)) {
                std::fprintf(run.out, "check failed: \"%s\" (%d) is not inside the frame of \"%s\"\n",
                             tmpl.controls[c].text, tmpl.controls[c].id, group.text);
                ++run.failures;
            }
        }
    }
}

// The picture is copied from the screen, so the window has to finish painting first. A failed
// picture counts as a failure but does not stop the run.
void Photograph(HWND window, Win32ScreenshotRun& run, const wchar_t* name) {
    Settle(window);
    const std::wstring path = run.directory + L"\\" + name;
    if (Win32_SaveWindowPng(window, path)) {
        std::fprintf(run.out, "screenshot: %s\n", Narrow(path).c_str());
    } else {
        std::fprintf(run.out, "screenshot failed: %s\n", Narrow(path).c_str());
        ++run.failures;
    }
    std::fflush(run.out);
}

// Timer and hook callbacks carry no pointer to the run, so it is reached through this variable,
// which must be set before the watcher.
Win32ScreenshotRun* activeRun = nullptr;
int boxesSeen = 0;

// Runs inside the message loop of the box itself, while the code that opened it waits.
void CALLBACK AnswerBox(HWND box, UINT, UINT_PTR timer, DWORD) {
    // A window timer repeats until it is killed; stopping it first keeps the box from being
    // answered twice.
    KillTimer(box, timer);
    Win32ScreenshotRun& run = *activeRun;
    // Only the first box of the process is photographed; the later ones are just logged and
    // answered.
    if (++boxesSeen == 1) {
        RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const std::wstring path = run.directory + L"\\message.png";
        if (Win32_SaveWindowPng(box, path)) {
            std::fprintf(run.out, "screenshot: %s\n", Narrow(path).c_str());
        } else {
            std::fprintf(run.out, "screenshot failed: %s\n", Narrow(path).c_str());
            ++run.failures;
        }
    }
    std::fprintf(run.out, "message box answered: %s\n", Narrow(Win32_MessageText()).c_str());
    std::fflush(run.out);
    // OK, or No for the write confirmation.
    PostMessageW(box, WM_COMMAND, GetDlgItem(box, IDNO) != nullptr ? IDNO : IDOK, 0);
}

// Works on a thread of its own, so it still fires when the main thread is stuck in a box or a
// call. Exit code 3 sets this apart from 1 for failed checks and 2 for a bad command line. A run
// that ends in time takes this thread with it.
DWORD WINAPI EndStuckRun(void* context) {
    Sleep(kScreenshotRunLimitSeconds * 1000);
    const Win32ScreenshotRun& run = *static_cast<const Win32ScreenshotRun*>(context);
    std::fprintf(run.out, "screenshot run: stopped, not done after %u s\n", kScreenshotRunLimitSeconds);
    std::fflush(run.out);
    ExitProcess(3);
}

} // namespace

// Copies the screen at the window's place instead of asking the window to draw itself, so anything
// lying over it would be in the picture. The window has to be visible and in front.
bool Win32_SaveWindowPng(HWND window, const std::wstring& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    // With 32 bits per pixel the rows need no padding, which matches the stride of width * 4 in
    // WritePng.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr;
    std::vector<std::uint8_t> pixels;
    if (ok) {
        const HGDIOBJ previous = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != 0;
        // GDI may batch its drawing; the flush makes sure the copy has reached the bitmap before
        // its memory is read directly.
        GdiFlush();
        SelectObject(memory, previous);
        if (ok) {
            const auto* p = static_cast<const std::uint8_t*>(bits);
            // The memory belongs to the bitmap and goes with it, so the pixels are copied before
            // DeleteObject. The cast makes the product be computed in size_t.
            pixels.assign(p, p + static_cast<std::size_t>(width) * height * 4);
            // The screen copy leaves no usable alpha in bytes 3, 7, 11 and so on, and a PNG with
            // alpha could come out transparent.
            for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF; // opaque
        }
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok && WritePng(pixels, width, height, path);
}

void Win32_LimitScreenshotRun(Win32ScreenshotRun& run) {
    // The thread keeps the pointer, so the run must live until the process ends. Closing the
    // handle does not stop the thread; if it could not be created, the run simply has no time
    // limit.
    const HANDLE watchdog = CreateThread(nullptr, 0, EndStuckRun, &run, 0, nullptr);
    if (watchdog != nullptr) CloseHandle(watchdog);
}

void Win32_AnswerMessageBoxes(Win32ScreenshotRun& run) {
    activeRun = &run;
    // The watcher is called before the box is visible, so it only starts a timer; 400 ms later the
    // box is on the screen and can be photographed. Another activation restarts the same timer
    // instead of adding one.
    Win32_SetMessageBoxWatcher([](HWND box) { SetTimer(box, 1, 400, AnswerBox); });
}

void Win32_RunScreenshots(Win32Window& window, Win32ScreenshotRun& run) {
    // WritePng creates its imaging objects through COM, so this comes before the first picture.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetForegroundWindow(window.main);
    Win32_AnswerMessageBoxes(run);
    Win32_SelectTab(window, kBasicTabIndex);
    // Returns only when the page is done with the click, so the picture below shows the result.
    Win32_Click(window.basicPage, kIdSerialButton);
    Photograph(window.main, run, L"basic.png");
    Win32_SelectTab(window, kExtendedTabIndex);
    Win32_Click(window.extendedPage, kIdGetTime);
    Photograph(window.main, run, L"extended.png");

    // An error box as every page shows them.
    ShowErrorMessage(*window.basicView, u"GUSN取得エラー", -99);

    // This overwrites the fields, so it comes after the first two pictures and before the
    // "longest" ones.
    CheckLongestValues(window, run);
    CheckGroupFrames(window.basicPage, BasicPageTemplate(), run);
    CheckGroupFrames(window.extendedPage, ExtendedPageTemplate(), run);
    Win32_SelectTab(window, kBasicTabIndex);
    Photograph(window.main, run, L"basic-longest.png");
    Win32_SelectTab(window, kExtendedTabIndex);
    Photograph(window.main, run, L"extended-longest.png");

    // From here on no box is answered automatically.
    Win32_SetMessageBoxWatcher({});
    std::fprintf(run.out, "horizontal scale of the templates: %.3f\n", window.horizontalScale);
    std::fprintf(run.out, "screenshot run: %d failure(s)\n", run.failures);
    std::fflush(run.out);
    DestroyWindow(window.main);
    // The number of failures becomes the exit code of the process: 0 for none, otherwise 1.
    PostQuitMessage(run.failures == 0 ? 0 : 1);
}

} // namespace vorn::app
