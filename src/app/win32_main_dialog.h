// The main dialog of the Win32 window: the tab control with the two pages
// built from their templates, the tab switch, and closing. The pages' logic
// is the toolkit-neutral one of src/pages.
#pragma once

#include <windows.h>

#include <memory>

#include "app/win32_page_view.h"
#include "pages/basic_page.h"
#include "pages/extended_page.h"

namespace vorn::app {

struct Win32Window {
    HWND main = nullptr;
    HWND tab = nullptr;
    HWND basicPage = nullptr;
    HWND extendedPage = nullptr;
    BasicPage basic;
    ExtendedPage extended;
    std::unique_ptr<Win32PageView> basicView;
    std::unique_ptr<Win32PageView> extendedView;
    // Posted to the main dialog when it is shown: the screenshot run starts.
    double horizontalScale = 1.0; // of every template, so that the longest values fit
    UINT startMessage = 0;
    void (*onStart)(Win32Window& window) = nullptr;
};

// Creates and shows the main dialog; false when the system refused it.
bool Win32_CreateMainDialog(HINSTANCE instance, Win32Window* window);

// Shows the page of a tab index, as a completed tab change does.
void Win32_SelectTab(Win32Window& window, int index);

// Sends a page the click of one of its buttons, as the user's click does.
void Win32_Click(HWND page, int id);

} // namespace vorn::app
