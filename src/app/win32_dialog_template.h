// Real Win32 dialog templates (DLGTEMPLATEEX in memory) built from the
// toolkit-neutral template tables, so that the system lays the dialog out in
// its own dialog units of the template's font.
#pragma once

#include <windows.h>

#include <vector>

#include "pages/page_templates.h"

namespace vorn::app {

enum class Win32DialogRole {
    kMain, // pop-up with title bar, close box and dialog frame, centred, in the task bar
    kPage, // child without border or title, hidden, part of the parent's keyboard navigation
};

// The template in DWORD-aligned memory, ready for CreateDialogIndirectParamW.
// horizontalScale (1 or more) multiplies every x and width, so that the
// fields take their longest values (win32_field_fit.h).
std::vector<DWORD> Win32_BuildDialogTemplate(const DialogTemplate& dialog, Win32DialogRole role,
                                             double horizontalScale = 1.0);

// The window style of a control row (what the template carries).
DWORD Win32_ControlStyle(const ControlTemplate& control);

} // namespace vorn::app
